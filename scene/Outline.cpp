/*
 * Turns a box's rectangle, radii and choice of rounded corners into a closed polygon, and derives
 * wall normals from such a polygon. flattenedOutline walks the rectangle clockwise and feeds
 * points to a Polygon, which drops consecutive repeats and samples the corner curves. The sample
 * count is a rough curve length divided by the flatness; the two corner functions give the same
 * figures without building an outline. EdgeNormals then works on a finished outline, one normal
 * per edge.
 */
#include "Outline.h"
#include "PortableMath.h"

#include <cmath>

namespace scene {
namespace {

Vec2 bezier(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, float t) {
    const float s = 1 - t;
    const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    return {a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y};
}

float distance(Vec2 a, Vec2 b) {
    return portable::hypot(b.x - a.x, b.y - a.y);
}

// The floor of 0.05 keeps zero and negative values out of the division in sampleCount. A flatness
// of 0 thus counts as 0.05, and a chord length of 0.3 gives 6 points.
float effectiveFlatness(float flatness) {
    return flatness <= 0.05f ? 0.05f : flatness;
}

float chordLength(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3) {
    float l6 = 0;
    Vec2 prev = p0;
    for (int k = 1; k <= 5; ++k) {
        const Vec2 cur = bezier(p0, c1, c2, p3, static_cast<float>(k) / 5);
        l6 += distance(prev, cur);
        prev = cur;
    }
    return l6;
}

int sampleCount(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, float flatness) {
    const float l6 = chordLength(p0, c1, c2, p3);
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(l6 / effectiveFlatness(flatness)));
}

class Polygon {
public:
    void add(Vec2 p) {
        if (points_.empty() || !(points_.back() == p)) points_.push_back(p);
    }
    // Needs a point already in the polygon, since the curve starts at the last one. n counts that
    // start too: n = 4 adds t = 1/3, 2/3 and 1. The last t is exactly 1, where the other weights
    // vanish, so the curve ends on `end` to the bit and a repeat of it is dropped.
    void curve(Vec2 c1, Vec2 c2, Vec2 end, float flatness) {
        const Vec2 start = points_.back();
        const int n = sampleCount(start, c1, c2, end, flatness);
        if (n <= 1) {
            add(end);
            return;
        }
        for (int k = 1; k < n; ++k) {
            add(bezier(start, c1, c2, end, static_cast<float>(k) / static_cast<float>(n - 1)));
        }
    }
    std::vector<Vec2> take() {
        // With ry at half the height the walk ends where it began, as B - ry equals T + ry;
        // keeping that repeat would make a closing edge of zero length.
        if (points_.size() > 1 && points_.back() == points_.front()) points_.pop_back();
        return std::move(points_);
    }

private:
    std::vector<Vec2> points_;
};

} // namespace

float cornerChordLength(float rx, float ry) {
    return chordLength({0, ry}, {0, ry / 2}, {rx / 2, 0}, {rx, 0});
}

int cornerSampleCount(float rx, float ry, float flatness) {
    return sampleCount({0, ry}, {0, ry / 2}, {rx / 2, 0}, {rx, 0}, flatness);
}

std::vector<Vec2> flattenedOutline(const Box& box) {
    const float L = 0, T = 0, R = box.Width, B = box.Height;
    constexpr float eps = 0.0001f;
    Polygon poly;
    if (std::abs(box.XRadius) < eps || std::abs(box.YRadius) < eps) {
        poly.add({L, T});
        poly.add({R, T});
        poly.add({R, B});
        poly.add({L, B});
        return poly.take();
    }
    float rx = box.XRadius, ry = box.YRadius;
    // At most half a side, so that two corners on one side meet in the middle instead of
    // overlapping: a width of 4 turns a radius of 3 into 2.
    if (2 * rx > box.Width) rx = box.Width / 2;
    if (2 * ry > box.Height) ry = box.Height / 2;
    const float f = box.Flatness;
    const auto has = [&](Corner c) { return (box.Corners & c) != 0; };

    poly.add({L, T + ry});
    if (has(TopLeft)) {
        poly.curve({L, T + ry / 2}, {L + rx / 2, T}, {L + rx, T}, f);
    } else {
        poly.add({L, T});
        poly.add({L + rx, T});
    }
    poly.add({R - rx, T});
    if (has(TopRight)) {
        poly.curve({R - rx / 2, T}, {R, T + ry / 2}, {R, T + ry}, f);
    } else {
        poly.add({R, T});
        poly.add({R, T + ry});
    }
    poly.add({R, B - ry});
    if (has(BottomRight)) {
        poly.curve({R, B - ry / 2}, {R - rx / 2, B}, {R - rx, B}, f);
    } else {
        poly.add({R, B});
        poly.add({R - rx, B});
    }
    poly.add({L + rx, B});
    if (has(BottomLeft)) {
        poly.curve({L + rx / 2, B}, {L, B - ry / 2}, {L, B - ry}, f);
    } else {
        poly.add({L, B});
        poly.add({L, B - ry});
    }
    return poly.take();
}

EdgeNormals::EdgeNormals(const std::vector<Vec2>& outline) : edge(outline.size()) {
    const size_t n = outline.size();
    Vec2 centre{};
    for (const Vec2 p : outline) {
        centre.x += p.x / static_cast<float>(n);
        centre.y += p.y / static_cast<float>(n);
    }
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = outline[i], b = outline[(i + 1) % n];
        Vec2 nv{b.y - a.y, a.x - b.x};
        // Compares the normal with the way from the centre to the edge's midpoint (both doubled)
        // and flips it if it points inwards. This works for either winding, but relies on the mean
        // of the points lying on the inner side of the edge, as it does in a convex outline.
        if (nv.x * (a.x + b.x - 2 * centre.x) + nv.y * (a.y + b.y - 2 * centre.y) < 0) {
            nv = {-nv.x, -nv.y};
        }
        const float len = portable::hypot(nv.x, nv.y);
        edge[i] = len > 0 ? Vec2{nv.x / len, nv.y / len} : Vec2{};
    }
}

Vec2 EdgeNormals::at(size_t wall, size_t neighbour) const {
    // Where two walls meet at less than this turn, they are parts of one curve.
    constexpr float kSmoothCos = 0.82f;
    const Vec2 m = edge[wall], o = edge[neighbour];
    // A cosine of 0.82 is a turn of about 35 degrees. A corner cut by a single chord with equal
    // radii meets its sides at 45 degrees, cosine 0.71, and stays sharp.
    if (m.x * o.x + m.y * o.y < kSmoothCos) return m;
    const float len = portable::hypot(m.x + o.x, m.y + o.y);
    return len > 0 ? Vec2{(m.x + o.x) / len, (m.y + o.y) / len} : m;
}

} // namespace scene
