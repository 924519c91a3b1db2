/*
 * Turns a rounded slab and some simpler shapes into quads and triangles for a caller's Parts, or
 * into bare points. The slab's depth profile gives a row of rings, each ring gets its own outline,
 * and neighbouring rings are joined point by point into wall quads. Drawing the walls and
 * collecting their points share that one walk, so with the same slab, offset and dress they agree.
 * Point i must therefore mean the same place round the slab in every ring. Nothing is kept between
 * calls.
 */
#include "Moulding.h"

#include "PortableMath.h"

#include <algorithm>
#include <cmath>

namespace scene::shapes::moulding {
namespace {

// The slab's profile across its depth: how far its outline is drawn in at each step, where the
// step lies and its normal there (radial outward in the front plane, nz along the depth).
struct Ring {
    float inset, z, radial, nz;
    // What kind of surface joins this ring to the next one; the last ring's value is not read.
    Across toNext;
};

std::vector<Ring> profileOf(const RoundedSlab& s) {
    if (!(s.edge > 0) || s.edgeSteps < 1) {
        return {{0, s.front, 1, 0, Across::Wall}, {0, s.back, 1, 0, Across::Wall}};
    }
    std::vector<Ring> rings;
    const int n = s.edgeSteps;
    const auto at = [&](int j, bool front) {
        // The ends of the curve exactly: the faces' flat normal, the walls' straight one.
        const float a = 0.5f * kPi * static_cast<float>(j) / static_cast<float>(n);
        const float sin = j == n ? 1.0f : j == 0 ? 0.0f : portable::sin(a);
        const float cos = j == n ? 0.0f : j == 0 ? 1.0f : portable::cos(a);
        const float dz = s.edge * (1 - cos);
        return Ring{s.edge * (1 - sin), front ? s.front + dz : s.back - dz, sin, front ? -cos : cos,
                    front ? Across::FrontCurve : Across::BackCurve};
    };
    for (int j = 0; j <= n; ++j)
        rings.push_back(at(j, true));
    // The last front ring stands at full width, so what follows it is the straight wall, not more
    // of the curve.
    rings.back().toNext = Across::Wall;
    // Counting down carries the profile on from the wall to the back face, keeping the rings in
    // depth order.
    for (int j = n; j >= 0; --j)
        rings.push_back(at(j, false));
    return rings;
}

// The texture coordinates start at the picture's middle, which stays when map is empty or leaves
// that skin alone. The map sees the final position and normal.
Vertex vertexAt(Vec3 p, Vec3 n, Skin skin, const Mapping& map) {
    Vertex v{p.x, p.y, p.z, 0.5f, 0.5f, n.x, n.y, n.z};
    if (map) map(skin, v);
    return v;
}

// Each drawn quad of the slab's walls, as its four corners' points and normals.
template <class Each>
void eachWallQuad(const RoundedSlab& slab, float offset, const Dress& dress, Each each) {
    const std::vector<Ring> rings = profileOf(slab);
    std::vector<Outline> outlines;
    for (const Ring& r : rings)
        outlines.push_back(slabOutline(slab, r.inset));
    // One count serves for all rings: the inset changes neither the corner steps nor whether
    // slabOutline adds the parting points.
    const std::size_t n = outlines.front().points.size();
    const auto point = [&](std::size_t k, std::size_t i, Vec3& p, Vec3& nv) {
        const Vec2 q = outlines[k].points[i], d = outlines[k].normals[i];
        nv = {d.x * rings[k].radial, d.y * rings[k].radial, rings[k].nz};
        // The offset follows the normal: a wall moves outward, while the first ring of a rounded
        // edge moves only forward, its outline unchanged.
        p = {q.x + offset * nv.x, q.y + offset * nv.y, rings[k].z + offset * nv.z};
    };
    for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            const Vec2 a = outlines[k].points[i], b = outlines[k].points[j];
            // The dress is asked once a quad, by the side its first point starts, the kind of ring
            // step and the middle height of its edge; no skin leaves a gap.
            const std::optional<Skin> skin =
                dress(outlines[k].along[i], rings[k].toNext, (a.y + b.y) / 2);
            if (!skin) continue;
            Vec3 p[4], nv[4];
            point(k, i, p[0], nv[0]);
            point(k, j, p[1], nv[1]);
            point(k + 1, j, p[2], nv[2]);
            point(k + 1, i, p[3], nv[3]);
            each(*skin, p, nv);
        }
    }
}

} // namespace

// Without a known scale, larger is the real length in millimetres of the longer side: 1.42 units
// against 142 makes a millimetre 0.01.
float millimetreOf(const Box& box, float larger) {
    if (box.millimetre > 0) return box.millimetre;
    return std::max(std::abs(box.Width), std::abs(box.Height)) / larger;
}

// Gives 4 * (steps + 1) points even at radius 0, where each corner's points coincide but keep
// their turning normals. Callers that pair outlines by index rely on that count.
Outline roundedRectangle(float left, float top, float right, float bottom, float r, int steps) {
    steps = std::max(steps, 1);
    r = std::max(r, 0.0f);
    // The corners clockwise from the top left, each from the direction it starts in to the one
    // it ends in, and the side that follows it.
    const struct {
        Vec2 centre, from, to;
        float start; // the angle of from, y down
        Along next;
    } corners[4] = {
        {{left + r, top + r}, {-1, 0}, {0, -1}, kPi, Along::Top},
        {{right - r, top + r}, {0, -1}, {1, 0}, 1.5f * kPi, Along::Right},
        {{right - r, bottom - r}, {1, 0}, {0, 1}, 0, Along::Bottom},
        {{left + r, bottom - r}, {0, 1}, {-1, 0}, 0.5f * kPi, Along::Left},
    };
    Outline out;
    for (const auto& c : corners) {
        for (int j = 0; j <= steps; ++j) {
            Vec2 d = j == 0 ? c.from : c.to;
            if (j > 0 && j < steps) {
                // Turning a quarter clockwise as seen from the front, y down.
                const float a =
                    c.start + 0.5f * kPi * static_cast<float>(j) / static_cast<float>(steps);
                d = {portable::cos(a), portable::sin(a)};
            }
            out.points.push_back({c.centre.x + r * d.x, c.centre.y + r * d.y});
            out.normals.push_back(d);
            // A label belongs to the edge leaving the point, so a corner's last point already
            // carries the side after it.
            out.along.push_back(j < steps ? Along::Corner : c.next);
        }
    }
    return out;
}

// The corner radius shrinks with the inset, down to 0, so insets stay parallel. The parting height
// is tested against the uninset corner so that every ring decides alike.
Outline slabOutline(const RoundedSlab& s, float inset) {
    Outline out = roundedRectangle(s.left + inset, s.top + inset, s.right - inset, s.bottom - inset,
                                   s.corner - inset, s.cornerSteps);
    // A parting height splits the left and right sides in two, so a dress can treat the parts
    // above and below it differently; it must lie strictly between the corners.
    if (!s.partAt || !(*s.partAt > s.top + s.corner && *s.partAt < s.bottom - s.corner)) return out;
    // The right side follows the second corner, the left closes the outline.
    const std::size_t afterTopRight = 2 * static_cast<std::size_t>(std::max(s.cornerSteps, 1) + 1);
    out.points.insert(out.points.begin() + static_cast<std::ptrdiff_t>(afterTopRight),
                      {s.right - inset, *s.partAt});
    out.normals.insert(out.normals.begin() + static_cast<std::ptrdiff_t>(afterTopRight), {1, 0});
    out.along.insert(out.along.begin() + static_cast<std::ptrdiff_t>(afterTopRight), Along::Right);
    out.points.push_back({s.left + inset, *s.partAt});
    out.normals.push_back({-1, 0});
    out.along.push_back(Along::Left);
    return out;
}

void slabWalls(Parts& parts, const RoundedSlab& slab, float offset, const Dress& dress,
               const Mapping& map) {
    eachWallQuad(slab, offset, dress, [&](Skin skin, const Vec3* p, const Vec3* nv) {
        parts.quad(skin, vertexAt(p[0], nv[0], skin, map), vertexAt(p[1], nv[1], skin, map),
                   vertexAt(p[2], nv[2], skin, map), vertexAt(p[3], nv[3], skin, map));
    });
}

// Neighbouring quads repeat their shared corners here, and quads without a skin add nothing.
std::vector<Vec3> slabPoints(const RoundedSlab& slab, float offset, const Dress& dress) {
    std::vector<Vec3> points;
    eachWallQuad(slab, offset, dress,
                 [&](Skin, const Vec3* p, const Vec3*) { points.insert(points.end(), p, p + 4); });
    return points;
}

// The index i counts as in slabOutline, parting points included, and must be within it. The result
// has one point a ring, front to back, whatever the dress.
std::vector<Vec3> slabProfileAt(const RoundedSlab& slab, std::size_t i, float offset) {
    std::vector<Vec3> out;
    for (const Ring& r : profileOf(slab)) {
        const Outline o = slabOutline(slab, r.inset);
        const Vec2 q = o.points[i], d = o.normals[i];
        const Vec3 nv{d.x * r.radial, d.y * r.radial, r.nz};
        out.push_back({q.x + offset * nv.x, q.y + offset * nv.y, r.z + offset * nv.z});
    }
    return out;
}

void flatFace(Parts& parts, Skin skin, const std::vector<Vec2>& poly, float z, bool towardFront,
              const Mapping& map) {
    if (poly.size() < 3) return;
    const Vec3 n{0, 0, towardFront ? -1.0f : 1.0f};
    // A fan from the middle: the long thin triangles of one from a corner would shade no
    // differently, but sample the picture less evenly at its edges.
    Vec2 mid{};
    // This is the mean of the corners, so the fan suits convex outlines, whose mean lies inside.
    for (const Vec2 p : poly)
        mid = {mid.x + p.x / static_cast<float>(poly.size()),
               mid.y + p.y / static_cast<float>(poly.size())};
    const Vertex c = vertexAt({mid.x, mid.y, z}, n, skin, map);
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        // Corners go along ring k, then back along ring k + 1.
        if (a == b) continue;
        parts.triangle(skin, c, vertexAt({a.x, a.y, z}, n, skin, map),
                       vertexAt({b.x, b.y, z}, n, skin, map));
    }
}

// Stops at the shorter of a and b; normals serves both edges and must be at least as long as that.
void strip(Parts& parts, Skin skin, const std::vector<Vec3>& a, const std::vector<Vec3>& b,
           const std::vector<Vec3>& normals, const Mapping& map) {
    for (std::size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); ++i) {
        parts.quad(skin, vertexAt(a[i], normals[i], skin, map),
                   vertexAt(a[i + 1], normals[i + 1], skin, map),
                   vertexAt(b[i + 1], normals[i + 1], skin, map),
                   vertexAt(b[i], normals[i], skin, map));
    }
}

// With y down, keeping below means keeping the larger y. Points on the line count as inside. Meant
// for a convex outline; fewer than three points left gives an empty one, which flatFace ignores.
std::vector<Vec2> clipAtY(const std::vector<Vec2>& poly, float y, bool keepBelow) {
    std::vector<Vec2> out;
    const auto inside = [&](Vec2 p) { return keepBelow ? p.y >= y : p.y <= y; };
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        if (inside(a) && (out.empty() || !(out.back() == a))) out.push_back(a);
        if (inside(a) != inside(b)) {
            // The ends lie on different sides, so their heights differ and the division holds.
            // From (0, 0) to (4, 8) cut at y = 2, t is 0.25 and the point (1, 2).
            const float t = (y - a.y) / (b.y - a.y);
            const Vec2 c{a.x + t * (b.x - a.x), y};
            if (out.empty() || !(out.back() == c)) out.push_back(c);
        }
    }
    // The outline closes by itself, so a last point equal to the first is dropped.
    if (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out.size() < 3 ? std::vector<Vec2>{} : out;
}

std::vector<Vec3> boxPoints(Vec3 lo, Vec3 hi) {
    std::vector<Vec3> out;
    // Bits 0, 1 and 2 of i choose the high x, y and z: 5 gives high x, low y, high z.
    for (int i = 0; i < 8; ++i)
        out.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    return out;
}

} // namespace scene::shapes::moulding
