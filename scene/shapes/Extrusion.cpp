/*
 * Extrudes a flat outline, given from the box's top left corner, into faces and walls centred on
 * the origin. face and walls send their triangles and quads to the shared Parts and also gather
 * their points in solid_, so closeSolid has to follow the last of the calls that make up one
 * solid. alongOutline supplies the distances that walls needs for a picture wrapped around, and
 * clipX cuts an outline in two before it is extruded.
 */
#include "Extrusion.h"

#include "Outline.h"
#include "PortableMath.h"

namespace scene::shapes {

Extrusion::Extrusion(const Box& box, Parts& parts, float pageLine)
    : parts_(parts), w_(box.Width), h_(box.Height), front_(-box.Depth / 2), back_(box.Depth / 2),
      pageLine_(pageLine), side_(box.product.spine) {}

void Extrusion::face(Skin skin, const std::vector<Vec2>& poly, float z, bool fromBehind) {
    // The facing follows the sign of z: negative is the front, while zero counts as the back.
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
    for (size_t i = 1; i + 1 < poly.size(); ++i)
        parts_.triangle(skin, vertex(poly[0]), vertex(poly[i]), vertex(poly[i + 1]));
    addToSolid(poly, z, z);
}

void Extrusion::walls(const std::vector<Vec2>& poly, const std::vector<float>& along,
                      float perimeter, float front, float back, const Dress& dress, bool shell) {
    const size_t n = poly.size();
    // Such an outline adds nothing to the solid either.
    if (n < 3) return;
    std::vector<Vec2> local(n);
    for (size_t i = 0; i < n; ++i)
        local[i] = {poly[i].x - w_ / 2, poly[i].y - h_ / 2};
    const EdgeNormals normals(local);
    std::vector<Vec2> drawn;
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % n];
        const Vec2 na = normals.at(i, (i + n - 1) % n), nb = normals.at(i, (i + 1) % n);
        // The choice is made on the edge's own flat normal and uncentred ends, not on the corner
        // normals the vertices carry.
        const WallDress d = dress(normals.edge[i], a, b);
        if (d.lay == Lay::Hidden) continue;
        // For a shell, hidden edges stay out of the solid; otherwise the whole outline goes in,
        // hidden edges included.
        if (shell) drawn.insert(drawn.end(), {a, b});
        const auto vertex = [&](Vec2 p, float z, float distance, Vec2 nv) {
            Vertex v{p.x - w_ / 2, p.y - h_ / 2, z, 0.5f, 0.5f, nv.x, nv.y, 0};
            switch (d.lay) {
            case Lay::Around:
                // The exact comparison holds because z is passed on unchanged from front or back.
                v.u = z == back ? 0.0f : 1.0f;
                v.v = distance / perimeter;
                break;
            // Measured over the box's full depth, not this wall's, so a wall of part depth shows
            // its own share of the picture: on a box 4 deep with a left spine, z from -2 to -1
            // takes u from 1 to 0.75.
            case Lay::Upright:
                // Read from outside, the front lies to the right of a left spine and to the
                // left of a right one.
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
        // An empty along serves lays that don't use distance; otherwise it needs one entry more
        // than poly, as the last edge reads along[n].
        const float da = along.empty() ? 0 : along[i], db = along.empty() ? 0 : along[i + 1];
        const Vertex aBack = vertex(a, back, da, na), aFront = vertex(a, front, da, na);
        const Vertex bBack = vertex(b, back, db, nb), bFront = vertex(b, front, db, nb);
        parts_.quad(d.skin, aBack, aFront, bFront, bBack);
    }
    addToSolid(shell ? drawn : poly, front, back);
}

bool Extrusion::towardSpine(Vec2 normal) const {
    // The margin keeps edges that run straight across, whose normal has an x near zero, from
    // counting as spine.
    constexpr float kAcross = 1e-3f;
    return side_ == SpineSide::Left ? normal.x < -kAcross : normal.x > kAcross;
}

void Extrusion::closeSolid() {
    parts_.solid(std::move(solid_));
    // A moved-from vector has no guaranteed contents, so clearing it lets the next solid start
    // empty.
    solid_.clear();
}

void Extrusion::addToSolid(const std::vector<Vec2>& poly, float z0, float z1) {
    for (const Vec2 p : poly) {
        solid_.push_back({p.x - w_ / 2, p.y - h_ / 2, z0});
        // A flat face has one depth, so its points go in once.
        if (z1 != z0) solid_.push_back({p.x - w_ / 2, p.y - h_ / 2, z1});
    }
}

// The extra last entry is the perimeter, so the closing edge ends there and not back at 0: a
// square of side 2 gives 0, 2, 4, 6, 8.
std::vector<float> alongOutline(const std::vector<Vec2>& poly) {
    const size_t n = poly.size();
    std::vector<float> along(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % n];
        along[i + 1] = along[i] + portable::hypot(b.x - a.x, b.y - a.y);
    }
    return along;
}

std::vector<Vec2> clipX(const std::vector<Vec2>& poly, float at, bool keepRight) {
    std::vector<Vec2> out;
    // Points exactly on the cut belong to both halves, so the two pieces meet without a gap.
    const auto inside = [&](Vec2 p) { return keepRight ? p.x >= at : p.x <= at; };
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        if (inside(a) && (out.empty() || !(out.back() == a))) out.push_back(a);
        if (inside(a) != inside(b)) {
            // The ends lie on different sides, so b.x - a.x can't be zero. Cutting (0, 0) to (4,
            // 2) at 1 gives t = 0.25 and the point (1, 0.5).
            const float t = (at - a.x) / (b.x - a.x);
            const Vec2 c{at, a.y + t * (b.y - a.y)};
            if (out.empty() || !(out.back() == c)) out.push_back(c);
        }
    }
    // The loop compares neighbours as they are added, so a repeat across the seam is dropped here.
    if (out.size() > 1 && out.back() == out.front()) out.pop_back();
    // Fewer than three points enclose no area; the empty result makes face and walls draw nothing.
    return out.size() < 3 ? std::vector<Vec2>{} : out;
}

} // namespace scene::shapes
