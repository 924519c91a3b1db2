#include "Moulding.h"

#include <algorithm>
#include <cmath>

namespace scene::shapes {
namespace {

using namespace moulding;

// A case's measures in millimetres, on a case of its one size.
constexpr float kCorner = 3;           // in the front plane
constexpr float kFilm = 0.12f;         // the clear film's lift off the sleeve
constexpr float kBand = 9;             // the Blu-ray case's band across its top
constexpr float kRidgeAt[2] = {8, 11}; // the hinge ridges' middles, from the spine's outside
constexpr float kRidgeWidth = 1.2f, kRidgeHeight = 0.4f;

// A hinge ridge running down a face from top to bottom at x: a low ridge with sloping sides,
// the sleeve bent over it, raised off the face at z towards the outside (out: -1 on the front,
// +1 on the back).
void ridge(Parts& parts, Skin skin, float x, float top, float bottom, float z, float out,
           float width, float height, const Mapping& map, std::vector<std::vector<Vec3>>& solids) {
    const float hw = width / 2, ht = 0.4f * hw;
    // Across the ridge, from its one foot over its top to the other.
    const Vec2 across[4] = {
        {x - hw, z}, {x - ht, z + out * height}, {x + ht, z + out * height}, {x + hw, z}};
    for (int i = 0; i < 3; ++i) {
        const Vec2 a = across[i], b = across[i + 1];
        float nx = b.y - a.y, nz = a.x - b.x;
        const float len = std::hypot(nx, nz);
        nx /= len, nz /= len;
        // Outward is away from the face.
        if (nz * out < 0) nx = -nx, nz = -nz;
        const std::vector<Vec3> n{{nx, 0, nz}, {nx, 0, nz}};
        strip(parts, skin, {{a.x, top, a.y}, {b.x, top, b.y}},
              {{a.x, bottom, a.y}, {b.x, bottom, b.y}}, n, map);
    }
    std::vector<Vec3> points;
    for (const float y : {top, bottom}) {
        const float ny = y == top ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i)
            points.push_back({across[i].x, y, across[i].y});
        // The ends, flat.
        const std::vector<Vec3> n(2, Vec3{0, ny, 0});
        strip(parts, skin, {points.end()[-4], points.end()[-1]},
              {points.end()[-3], points.end()[-2]}, n, map);
    }
    solids.push_back(std::move(points));
}

} // namespace

// A DVD or a Blu-ray case: a moulded shell, rounded across its edges and a little at its
// corners, in its plastic; the sleeve printed on its front, spine and back under a clear film;
// beside the spine the hinge's two ridges on the front and the back. A Blu-ray case's shell
// shows as a band across its top, the sleeve below it.
BoxMesh buildCase(const Box& box) {
    const bool bluray = box.product.shape == Shape::BlurayCase;
    const float w = std::abs(box.Width), h = std::abs(box.Height), d = std::abs(box.Depth);
    const float mm = millimetreOf(box, bluray ? 148.0f : 190.0f);
    const bool left = box.product.spine == SpineSide::Left;
    const Along spineSide = left ? Along::Left : Along::Right;

    // The film and the ridges on it are of the case's size: the shell lies within them.
    const float film = std::min({kFilm * mm, d / 50, w / 50});
    const float ridgeWidth = kRidgeWidth * mm, ridgeHeight = std::min(kRidgeHeight * mm, d / 20);
    RoundedSlab shell;
    shell.left = -w / 2 + (left ? film : 0), shell.right = w / 2 - (left ? 0 : film);
    shell.top = -h / 2, shell.bottom = h / 2;
    shell.front = -d / 2 + film + ridgeHeight, shell.back = d / 2 - film - ridgeHeight;
    const float depth = shell.back - shell.front;
    shell.corner = std::min(kCorner * mm, std::min(w, h) / 4);
    shell.edge = std::min({(bluray ? 2.0f : 2.5f) * mm, shell.corner, depth / 3});
    shell.cornerSteps = 3;
    shell.edgeSteps = 4;
    const float band = bluray ? std::min(kBand * mm, h / 4) : 0;
    const bool banded = band > shell.corner;
    const float cut = shell.top + band;
    if (banded) shell.partAt = cut;

    // The sleeve: the front picture across the flat front, the back's across the back, the
    // spine picture round the spine from the front's edge to the back's.
    const float fx0 = shell.left + shell.edge, fx1 = shell.right - shell.edge;
    const float fy0 = banded ? cut : shell.top + shell.edge, fy1 = shell.bottom - shell.edge;
    const float sy0 = banded ? cut : shell.top + shell.corner, sy1 = shell.bottom - shell.corner;
    const Mapping map = [&](Skin skin, Vertex& v) {
        switch (skin) {
        case Skin::Front:
        case Skin::Back:
            v.u = (v.x - fx0) / (fx1 - fx0);
            if (skin == Skin::Back) v.u = 1 - v.u;
            v.v = (v.y - fy0) / (fy1 - fy0);
            break;
        case Skin::Spine:
            // Read from outside, the front lies to the right of a left spine.
            v.u = left ? (shell.back - v.z) / depth : (v.z - shell.front) / depth;
            v.v = (v.y - sy0) / (sy1 - sy0);
            break;
        case Skin::Clear:
            v.u = kClearFilm;
            break;
        default:
            break;
        }
    };
    const auto sleeved = [&](Along along, float y) {
        return along == spineSide && (!banded || y > cut);
    };
    const Skin backSkin = box.product.ownBack ? Skin::Back : Skin::Wall;

    Parts parts;
    std::vector<std::vector<Vec3>> solids;
    const Dress shellDress = [&](Along along, Across, float y) -> std::optional<Skin> {
        return sleeved(along, y) ? Skin::Spine : Skin::Wall;
    };
    slabWalls(parts, shell, 0, shellDress, map);
    solids.push_back(slabPoints(shell, 0, shellDress));
    const std::vector<Vec2> face = slabOutline(shell, shell.edge).points;
    const std::vector<Vec2> sleeve = banded ? clipAtY(face, cut, true) : face;
    flatFace(parts, Skin::Front, sleeve, shell.front, true, map);
    flatFace(parts, backSkin, sleeve, shell.back, false, map);
    if (banded) {
        const std::vector<Vec2> top = clipAtY(face, cut, false);
        flatFace(parts, Skin::Wall, top, shell.front, true, map);
        flatFace(parts, Skin::Wall, top, shell.back, false, map);
    }

    // The film over the front and the back, each a thin sheet closed at its edges but where it
    // runs on round the spine.
    Vec2 middle{};
    for (const Vec2 p : sleeve)
        middle = {middle.x + p.x / static_cast<float>(sleeve.size()),
                  middle.y + p.y / static_cast<float>(sleeve.size())};
    const float spineX = left ? fx0 : fx1;
    for (const bool front : {true, false}) {
        const float z = front ? shell.front : shell.back, out = front ? -film : film;
        flatFace(parts, Skin::Clear, sleeve, z + out, front, map);
        std::vector<Vec3> points;
        for (std::size_t i = 0; i < sleeve.size(); ++i) {
            const Vec2 a = sleeve[i], b = sleeve[(i + 1) % sleeve.size()];
            points.insert(points.end(), {{a.x, a.y, z}, {a.x, a.y, z + out}});
            const float tolerance = 1e-4f * w;
            if (std::abs(a.x - spineX) < tolerance && std::abs(b.x - spineX) < tolerance) continue;
            Vec3 n{b.y - a.y, a.x - b.x, 0};
            if (n.x * ((a.x + b.x) / 2 - middle.x) + n.y * ((a.y + b.y) / 2 - middle.y) < 0)
                n = {-n.x, -n.y, 0};
            const float len = std::hypot(n.x, n.y);
            if (!(len > 0)) continue;
            n = {n.x / len, n.y / len, 0};
            strip(parts, Skin::Clear, {{a.x, a.y, z + out}, {b.x, b.y, z + out}},
                  {{a.x, a.y, z}, {b.x, b.y, z}}, {n, n}, map);
        }
        solids.push_back(std::move(points));
    }
    // Round the spine, closed at its top and its bottom.
    const Dress filmDress = [&](Along along, Across, float y) -> std::optional<Skin> {
        if (sleeved(along, y)) return Skin::Clear;
        return std::nullopt;
    };
    slabWalls(parts, shell, film, filmDress, map);
    std::vector<Vec3> spineFilm = slabPoints(shell, film, filmDress);
    const std::vector<Vec3> under = slabPoints(shell, 0, filmDress);
    spineFilm.insert(spineFilm.end(), under.begin(), under.end());
    solids.push_back(std::move(spineFilm));
    const Outline outline = slabOutline(shell, 0);
    const std::size_t n = outline.points.size();
    const auto filmed = [&](std::size_t i) {
        const Vec2 a = outline.points[i], b = outline.points[(i + 1) % n];
        return sleeved(outline.along[i], (a.y + b.y) / 2);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const bool startsHere = filmed(i) && !filmed((i + n - 1) % n);
        const bool endsHere = filmed((i + n - 1) % n) && !filmed(i);
        if (!startsHere && !endsHere) continue;
        // The outline runs up a left spine, down a right one.
        const bool atTop = startsHere != left;
        const std::vector<Vec3> lifted = slabProfileAt(shell, i, film);
        const std::vector<Vec3> normals(lifted.size(), Vec3{0, atTop ? -1.0f : 1.0f, 0});
        strip(parts, Skin::Clear, lifted, slabProfileAt(shell, i, 0), normals, map);
    }

    // The hinge: two ridges down the front and the back beside the spine, over the film.
    for (const float at : kRidgeAt) {
        const float x = left ? -w / 2 + at * mm : w / 2 - at * mm;
        if (!(at * mm > shell.corner && std::abs(x) + ridgeWidth < w / 2)) continue;
        ridge(parts, Skin::Front, x, fy0, fy1, shell.front - film, -1, ridgeWidth, ridgeHeight, map,
              solids);
        ridge(parts, backSkin, x, fy0, fy1, shell.back + film, 1, ridgeWidth, ridgeHeight, map,
              solids);
    }

    for (std::vector<Vec3>& s : solids)
        parts.solid(std::move(s));
    return parts.take();
}

} // namespace scene::shapes
