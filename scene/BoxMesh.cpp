#include "BoxMesh.h"

#include "Outline.h"
#include "PortableMath.h"
#include "shapes/Shapes.h"

#include <algorithm>
#include <cmath>

namespace scene {
namespace {

constexpr int kSkins = 7;

// How a wall's picture lies on it.
enum class Lay : std::uint8_t {
    Around,  // the spine picture once around the outline, u across the depth (1 at the front)
    Upright, // the spine picture whole on the spine wall, its top at the top
    Plain,   // a single colour
    Lines,   // page lines across the depth
    Hidden,  // inside the product, never seen: not drawn
};

struct WallDress {
    Skin skin;
    Lay lay;
};

// The product's parts as they are made: triangles by skin, and the solids they form.
class Builder {
public:
    explicit Builder(const Box& box)
        : w_(box.Width), h_(box.Height), front_(-box.Depth / 2), back_(box.Depth / 2),
          pageLine_(bookMeasures(box).pageLine), side_(box.product.spine) {}

    // A face of the outline poly (in the W x H plane, y down) at depth z: the picture as seen
    // from the front, or unmirrored as seen from behind.
    void face(Skin skin, const std::vector<Vec2>& poly, float z, bool fromBehind) {
        std::vector<Vertex>& out = bySkin_[static_cast<int>(skin)];
        const float nz = z < 0 ? -1.0f : 1.0f;
        const auto vertex = [&](Vec2 p) {
            return Vertex{p.x - w_ / 2,
                          p.y - h_ / 2,
                          z,
                          fromBehind ? 1 - p.x / w_ : p.x / w_,
                          p.y / h_,
                          0,
                          0,
                          nz};
        };
        // The outline is convex, so a fan from its first point fills it exactly.
        for (size_t i = 1; i + 1 < poly.size(); ++i) {
            out.push_back(vertex(poly[0]));
            out.push_back(vertex(poly[i]));
            out.push_back(vertex(poly[i + 1]));
        }
        addToSolid(poly, z, z);
    }

    // The walls of poly extruded from depth front to back, each dressed by dress(its outward
    // normal in the plane, its ends); along[i] is how far round the outline point i lies (for
    // Around). A shell is only its drawn walls, and only they join the solid.
    template <class Dress>
    void walls(const std::vector<Vec2>& poly, const std::vector<float>& along, float perimeter,
               float front, float back, Dress dress, bool shell = false) {
        const size_t n = poly.size();
        if (n < 3) return;
        std::vector<Vec2> local(n);
        for (size_t i = 0; i < n; ++i)
            local[i] = {poly[i].x - w_ / 2, poly[i].y - h_ / 2};
        const EdgeNormals normals(local);
        std::vector<Vec2> drawn;
        for (size_t i = 0; i < n; ++i) {
            const Vec2 a = poly[i], b = poly[(i + 1) % n];
            const Vec2 na = normals.at(i, (i + n - 1) % n), nb = normals.at(i, (i + 1) % n);
            const WallDress d = dress(normals.edge[i], a, b);
            if (d.lay == Lay::Hidden) continue;
            if (shell) drawn.insert(drawn.end(), {a, b});
            const auto vertex = [&](Vec2 p, float z, float distance, Vec2 nv) {
                Vertex v{p.x - w_ / 2, p.y - h_ / 2, z, 0.5f, 0.5f, nv.x, nv.y, 0};
                switch (d.lay) {
                case Lay::Around:
                    v.u = z == back ? 0.0f : 1.0f;
                    v.v = distance / perimeter;
                    break;
                case Lay::Upright:
                    // Read from outside, the front lies to the right of a left spine and to
                    // the left of a right one.
                    v.u = side_ == SpineSide::Left ? (back_ - z) / (back_ - front_)
                                                   : (z - front_) / (back_ - front_);
                    v.v = p.y / h_;
                    break;
                case Lay::Lines:
                    v.u = (z - front) / (pageLine_ * kPageLinesATurn);
                    break;
                case Lay::Plain:
                case Lay::Hidden:
                    break;
                }
                return v;
            };
            const float da = along.empty() ? 0 : along[i], db = along.empty() ? 0 : along[i + 1];
            const Vertex aBack = vertex(a, back, da, na), aFront = vertex(a, front, da, na);
            const Vertex bBack = vertex(b, back, db, nb), bFront = vertex(b, front, db, nb);
            bySkin_[static_cast<int>(d.skin)].insert(bySkin_[static_cast<int>(d.skin)].end(),
                                                     {aBack, aFront, bFront, aBack, bFront, bBack});
        }
        addToSolid(shell ? drawn : poly, front, back);
    }

    // Whether an outward normal faces the spine's side.
    bool towardSpine(Vec2 normal) const {
        constexpr float kAcross = 1e-3f;
        return side_ == SpineSide::Left ? normal.x < -kAcross : normal.x > kAcross;
    }

    void closeSolid() {
        if (!solid_.empty()) solids_.push_back(std::move(solid_));
        solid_.clear();
    }

    BoxMesh take(float perimeter) {
        closeSolid();
        BoxMesh mesh;
        mesh.perimeter = perimeter;
        mesh.solids = std::move(solids_);
        for (int s = 0; s < kSkins; ++s) {
            if (bySkin_[s].empty()) continue;
            mesh.runs.push_back({static_cast<Skin>(s), mesh.triangles.size(), bySkin_[s].size()});
            mesh.triangles.insert(mesh.triangles.end(), bySkin_[s].begin(), bySkin_[s].end());
        }
        return mesh;
    }

private:
    void addToSolid(const std::vector<Vec2>& poly, float z0, float z1) {
        for (const Vec2 p : poly) {
            solid_.push_back({p.x - w_ / 2, p.y - h_ / 2, z0});
            if (z1 != z0) solid_.push_back({p.x - w_ / 2, p.y - h_ / 2, z1});
        }
    }

    float w_, h_, front_, back_, pageLine_;
    SpineSide side_;
    std::vector<Vertex> bySkin_[kSkins];
    std::vector<Vec3> solid_;
    std::vector<std::vector<Vec3>> solids_;
};

std::vector<float> alongOutline(const std::vector<Vec2>& poly) {
    const size_t n = poly.size();
    std::vector<float> along(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % n];
        along[i + 1] = along[i] + portable::hypot(b.x - a.x, b.y - a.y);
    }
    return along;
}

// The part of a convex polygon on one side of the line x = at.
std::vector<Vec2> clipX(const std::vector<Vec2>& poly, float at, bool keepRight) {
    std::vector<Vec2> out;
    const auto inside = [&](Vec2 p) { return keepRight ? p.x >= at : p.x <= at; };
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        if (inside(a) && (out.empty() || !(out.back() == a))) out.push_back(a);
        if (inside(a) != inside(b)) {
            const float t = (at - a.x) / (b.x - a.x);
            const Vec2 c{at, a.y + t * (b.y - a.y)};
            if (out.empty() || !(out.back() == c)) out.push_back(c);
        }
    }
    if (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out.size() < 3 ? std::vector<Vec2>{} : out;
}

void buildBox(Builder& b, const Box& box, const std::vector<Vec2>& poly,
              const std::vector<float>& along, float perimeter) {
    const float front = -box.Depth / 2, back = box.Depth / 2;
    const bool ownBack = box.product.ownBack;
    if (box.Sides & Front) b.face(Skin::Front, poly, front, false);
    if (box.Sides & Back) b.face(ownBack ? Skin::Back : Skin::Front, poly, back, ownBack);
    if (!(box.Sides & Shaft) || perimeter <= 0) return;
    if (box.product.spineFit == SpineFit::Around) {
        b.walls(poly, along, perimeter, front, back, [](Vec2, Vec2, Vec2) {
            return WallDress{Skin::Spine, Lay::Around};
        });
    } else {
        b.walls(poly, along, perimeter, front, back, [&b](Vec2 n, Vec2, Vec2) {
            return b.towardSpine(n) ? WallDress{Skin::Spine, Lay::Upright}
                                    : WallDress{Skin::Wall, Lay::Plain};
        });
    }
}

// A paperback: the spine's strip of the outline the full depth, the covers beside it, and the
// page block between them, flush with the covers' other edges as a paperback is trimmed.
void buildBook(Builder& b, const Box& box, const std::vector<Vec2>& poly) {
    const BookMeasures m = bookMeasures(box);
    const float W = box.Width;
    const float front = -box.Depth / 2, back = box.Depth / 2;
    const bool left = box.product.spine == SpineSide::Left;
    const float cut = left ? m.board : W - m.board;
    const std::vector<Vec2> spine = clipX(poly, cut, !left), covers = clipX(poly, cut, left);
    const bool ownBack = box.product.ownBack;
    // A paperback's back is printed or plain, never the front seen through the book.
    const Skin backSkin = ownBack ? Skin::Back : Skin::Wall;
    // The covers' edges against the spine lie inside it.
    const auto coverEdge = [&b](Vec2 n, Vec2, Vec2) {
        return WallDress{Skin::Wall, b.towardSpine(n) ? Lay::Hidden : Lay::Plain};
    };

    b.face(Skin::Front, spine, front, false);
    b.face(backSkin, spine, back, ownBack);
    b.walls(spine, {}, 0, front, back, [&b](Vec2 n, Vec2, Vec2) {
        if (b.towardSpine(n)) return WallDress{Skin::Spine, Lay::Upright};
        // Its side towards the pages lies against them.
        return WallDress{Skin::Wall, std::abs(n.x) > 0.999f ? Lay::Hidden : Lay::Plain};
    });
    // A corner rounded on the spine's side curves on past the spine's strip, over the covers'
    // edges there and the page block between them: the spine wraps round it the full depth.
    b.walls(
        covers, {}, 0, front, back,
        [&b, cut](Vec2 n, Vec2 p, Vec2 q) {
            const bool curve = b.towardSpine(n) && !(p.x == cut && q.x == cut);
            return curve ? WallDress{Skin::Spine, Lay::Upright}
                         : WallDress{Skin::Wall, Lay::Hidden};
        },
        true);
    b.closeSolid();

    b.face(Skin::Front, covers, front, false);
    b.walls(covers, {}, 0, front, front + m.board, coverEdge);
    b.closeSolid();

    b.face(backSkin, covers, back, ownBack);
    b.walls(covers, {}, 0, back - m.board, back, coverEdge);
    b.closeSolid();

    // The block fills the covers' outline: what of it faces the spine is hidden in it, round a
    // rounded corner there too.
    b.walls(covers, {}, 0, front + m.board, back - m.board, [&b](Vec2 n, Vec2, Vec2) {
        return b.towardSpine(n) ? WallDress{Skin::Wall, Lay::Hidden}
                                : WallDress{Skin::Pages, Lay::Lines};
    });
    b.closeSolid();
}

} // namespace

std::vector<Vertex> BoxMesh::of(Skin skin) const {
    std::vector<Vertex> out;
    for (const Run& r : runs) {
        if (r.skin == skin) {
            out.insert(out.end(), triangles.begin() + static_cast<std::ptrdiff_t>(r.first),
                       triangles.begin() + static_cast<std::ptrdiff_t>(r.first + r.count));
        }
    }
    return out;
}

BookMeasures bookMeasures(const Box& box) {
    const float w = std::abs(box.Width), h = std::abs(box.Height), d = std::abs(box.Depth);
    // A paperback's cover is card about 0.28 mm thick on a book 9 in (228.6 mm) high, in
    // proportion to its larger side as it stands alone or beside others; less on a book too thin
    // or too narrow for it.
    BookMeasures m;
    m.board = std::min({std::max(w, h) * (0.28f / 228.6f), 0.08f * d, 0.2f * w});
    const float block = d - 2 * m.board;
    if (box.product.leaves > 0 && block > 0) m.pageLine = block / box.product.leaves;
    return m;
}

BoxMesh buildBoxMesh(const Box& box) {
    constexpr float eps = 0.001f;
    if (std::abs(box.Width) < eps || std::abs(box.Height) < eps) return {};

    const std::vector<Vec2> poly = flattenedOutline(box);
    const std::vector<float> along = alongOutline(poly);
    const float perimeter = along.back();
    if (box.product.shape != Shape::Box && box.product.shape != Shape::Book)
        return shapes::build(box);
    Builder b(box);
    if (box.product.shape == Shape::Book && box.Depth > 0 && perimeter > 0) {
        buildBook(b, box, poly);
    } else {
        buildBox(b, box, poly, along, perimeter);
    }
    return b.take(perimeter);
}

} // namespace scene
