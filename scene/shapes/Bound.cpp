/*
 * Lays out parts of a spine-bound box in (a, d, z), with a measured from the spine, and leaves the
 * mirroring for a right-hand spine to FromSpine, whose point and vertex turn those terms into
 * scene positions. An outline from foreOutline feeds foreWalls for its side quads and addPrism for
 * the points of its solid. The points and normals of spineArc are in (a, z), the terms sweep and
 * cap take. Parts and solid points are appended to what the caller passes in.
 */
#include "Bound.h"

#include "Outline.h"
#include "PortableMath.h"

#include <algorithm>
#include <cmath>

namespace scene::shapes {

float unitsAMillimetre(const Box& box) {
    if (box.millimetre > 0) return box.millimetre;
    // Without a known size the larger side counts as 228.6 mm: a box 2 wide and 3 high gives 3 /
    // 228.6, about 0.0131 units a millimetre.
    return std::max(std::abs(box.Width), std::abs(box.Height)) / 228.6f;
}

// sign_ is set from left, so left must stay declared before it in the class.
FromSpine::FromSpine(const Box& box)
    : width(box.Width), height(box.Height), depth(box.Depth),
      left(box.product.spine == SpineSide::Left), sign_(left ? 1.0f : -1.0f) {}

Vec3 FromSpine::point(float a, float d, float z) const {
    // With a width of 2, a = 0 lands at x = -1 for a left spine and at x = 1 for a right one.
    return {sign_ * (a - width / 2), d - height / 2, z};
}

Vertex FromSpine::vertex(float a, float d, float z, Vec2 uv, Vec3 normal) const {
    const Vec3 p = point(a, d, z);
    return {p.x, p.y, p.z, uv.x, uv.y, sign_ * normal.x, normal.y, normal.z};
}

// Needs from to differ from width, or the division has no finite answer. With width 10 and from 2,
// a = 4 is 0.25 of the way across: u is 0.25 with a left spine and 0.75 with a right one, whose
// fore edge is on the viewer's left.
float FromSpine::frontU(float a, float from) const {
    const float across = (a - from) / (width - from);
    return left ? across : 1 - across;
}

float FromSpine::backU(float a, float from) const {
    return 1 - frontU(a, from);
}

void FromSpine::sweep(Parts& parts, Skin skin, Vec2 p0, Vec2 p1, Vec2 n0, Vec2 n1, float u0,
                      float u1) const {
    const auto at = [&](Vec2 p, float d, Vec2 n, float u) {
        // The second component of p and n is a depth along z, not a height.
        return vertex(p.x, d, p.y, {u, d / height}, {n.x, 0, n.y});
    };
    parts.quad(skin, at(p0, 0, n0, u0), at(p1, 0, n1, u1), at(p1, height, n1, u1),
               at(p0, height, n0, u0));
}

void FromSpine::cap(Parts& parts, Skin skin, const std::vector<Vec2>& poly, float d, bool top,
                    const std::function<Vec2(Vec2)>& uv) const {
    // Scene y grows downwards, so a cap facing up has a normal of -1.
    const Vec3 n{0, top ? -1.0f : 1.0f, 0};
    const auto at = [&](Vec2 p) { return vertex(p.x, d, p.y, uv(p), n); };
    for (size_t i = 1; i + 1 < poly.size(); ++i)
        parts.triangle(skin, at(poly[0]), at(poly[i]), at(poly[i + 1]));
}

void FromSpine::face(Parts& parts, Skin skin, const std::vector<Vec2>& poly, float z,
                     bool towardFront, const std::function<Vec2(float, float)>& uv) const {
    const Vec3 n{0, 0, towardFront ? -1.0f : 1.0f};
    const auto at = [&](Vec2 p) { return vertex(p.x, p.y, z, uv(p.x, p.y), n); };
    // Every outline is convex: a fan from its first point fills it.
    for (size_t i = 1; i + 1 < poly.size(); ++i)
        parts.triangle(skin, at(poly[0]), at(poly[i]), at(poly[i + 1]));
}

std::vector<Vec2> foreOutline(const Box& box, const FromSpine& at, float from, float top,
                              float bottom, float inset, float narrowest) {
    // The corners the box names on the fore edge, as the outline's right-hand ones: a part joined
    // to the spine has no corner to round on its side.
    const CornerSet foreTop = at.left ? TopRight : TopLeft;
    const CornerSet foreBottom = at.left ? BottomRight : BottomLeft;
    Box part;
    part.Width = at.width - from - inset;
    part.Height = bottom - top;
    part.Flatness = box.Flatness;
    part.Corners = static_cast<CornerSet>(((box.Corners & foreTop) ? TopRight : 0) |
                                          ((box.Corners & foreBottom) ? BottomRight : 0));
    // The inset comes off after the limits, so an inset part's curve stays concentric with the
    // outer one: a radius of 10, a narrowest part of 30 and an inset of 2 give 8 on a tall box.
    const float rx = std::min({box.XRadius, narrowest / 2, at.height / 2}) - inset;
    const float ry = std::min(box.YRadius, at.height / 2) - inset;
    if (part.Corners != 0 && rx > 0 && ry > 0) {
        part.XRadius = rx;
        part.YRadius = ry;
    } else {
        // A corner needs both radii, so when either is used up by the inset both are cleared and
        // the corners are square.
        part.XRadius = part.YRadius = 0;
    }
    std::vector<Vec2> outline = flattenedOutline(part);
    // The outline starts at its own top left corner; this moves it to its place in (a, d).
    for (Vec2& p : outline)
        p = {from + p.x, top + p.y};
    return outline;
}

// Takes the same from that foreOutline was given, since the edge to leave out is found by its
// distance from it.
void foreWalls(Parts& parts, const FromSpine& at, const std::vector<Vec2>& outline, float from,
               const std::vector<Band>& bands, PageLines lines) {
    const size_t n = outline.size();
    if (n < 3) return;
    const EdgeNormals normals(outline);
    constexpr float kOnSpine = 1e-5f;
    for (size_t i = 0; i < n; ++i) {
        const Vec2 p = outline[i], q = outline[(i + 1) % n];
        // Both ends must lie on the spine's side; the top and bottom edges touch it with one end
        // and are still drawn.
        if (std::abs(p.x - from) < kOnSpine && std::abs(q.x - from) < kOnSpine) continue;
        const Vec2 np = normals.at(i, (i + n - 1) % n), nq = normals.at(i, (i + 1) % n);
        for (const Band& band : bands) {
            const auto vertex = [&](Vec2 o, float z, Vec2 m) {
                // On pages u counts lines: it grows by 1 for each kPageLinesATurn lines of depth,
                // starting at lines.from. Other skins take the middle of their texture.
                const float u = band.skin == Skin::Pages
                                    ? (z - lines.from) / (lines.every * kPageLinesATurn)
                                    : 0.5f;
                return at.vertex(o.x, o.y, z, {u, 0.5f}, {m.x, m.y, 0});
            };
            parts.quad(band.skin, vertex(p, band.z0, np), vertex(q, band.z0, nq),
                       vertex(q, band.z1, nq), vertex(p, band.z1, np));
        }
    }
}

void addPrism(std::vector<Vec3>& solid, const FromSpine& at, const std::vector<Vec2>& outline,
              float z0, float z1) {
    for (const Vec2 p : outline) {
        solid.push_back(at.point(p.x, p.y, z0));
        solid.push_back(at.point(p.x, p.y, z1));
    }
}

// Needs at least one segment, as t divides by the count. With centre equal to r, angle 0 gives the
// point (0, 0) with normal (-1, 0), and a quarter turn gives (r, r) with normal (0, 1).
Arc spineArc(float centre, float r, float from, float to, int segments) {
    Arc arc;
    for (int k = 0; k <= segments; ++k) {
        const float t = from + (to - from) * static_cast<float>(k) / static_cast<float>(segments);
        const float c = portable::cos(t), s = portable::sin(t);
        arc.points.push_back({centre - r * c, r * s});
        arc.normals.push_back({-c, s});
    }
    return arc;
}

} // namespace scene::shapes
