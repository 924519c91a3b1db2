#include "Floor.h"

#include "BoxMesh.h"
#include "PortableMath.h"
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace scene {
namespace {

float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalised(Vec3 a) {
    const float n = std::sqrt(dot(a, a));
    return n > 0 ? a * (1 / n) : a;
}

// The box's corners and outline points in the world, as drawn.
// A book's are its box's, whose outline and depth it fills but for the small overhang of its
// covers: the floor, the frame and the shadow's blur take no account of that, and a box has the
// fewest triangles to rasterise into the shadow.
std::vector<Vec3> worldPoints(const Scene& s, std::vector<Vec3>* triangles = nullptr) {
    const BoxMesh mesh = meshOf(s, true);
    const Mat4 m = s.box.absoluteMatrix();
    std::vector<Vec3> all;
    all.reserve(mesh.triangles.size());
    for (const Vertex& v : mesh.triangles)
        all.push_back(transformPoint({v.x, v.y, v.z}, m));
    if (triangles) *triangles = all;
    return all;
}

// Spreads darkness by a box filter of the given radius along rows, then along columns; three
// rounds of it come close to a Gaussian.
void boxBlur(std::vector<float>& v, int w, int h, int radius) {
    if (radius < 1) return;
    std::vector<float> line(static_cast<size_t>(std::max(w, h)));
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    const auto pass = [&](int count, int length, auto at) {
        for (int c = 0; c < count; ++c) {
            float sum = 0;
            for (int i = -radius; i <= radius; ++i) {
                if (i >= 0 && i < length) sum += at(c, i);
            }
            for (int i = 0; i < length; ++i) {
                line[static_cast<size_t>(i)] = sum * scale;
                const int out = i - radius, in = i + radius + 1;
                if (out >= 0) sum -= at(c, out);
                if (in < length) sum += at(c, in);
            }
            for (int i = 0; i < length; ++i)
                at(c, i) = line[static_cast<size_t>(i)];
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) -> float& { return v[static_cast<size_t>(y) * w + x]; });
        pass(w, h, [&](int x, int y) -> float& { return v[static_cast<size_t>(y) * w + x]; });
    }
}

} // namespace

Floor floorUnder(const Scene& s) {
    Floor f;
    const Mat4 camera = s.cameraZ.absoluteMatrix();
    // The world's +Y runs down the screen, and the camera's pivot tilts it about its X axis
    // only, so the world's -Y is up for the camera as well.
    f.up = {0, -1, 0};
    f.across = normalised(camera.row(0) - f.up * dot(camera.row(0), f.up));
    f.depth = cross(f.up, f.across);
    if (dot(f.depth, camera.row(2)) < 0) f.depth = f.depth * -1;
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (const Vec3& p : worldPoints(s)) {
        lo = std::min(lo, dot(p, f.up));
        hi = std::max(hi, dot(p, f.up));
    }
    if (lo > hi) lo = hi = 0;
    f.level = lo;
    f.boxHeight = hi - lo;
    return f;
}

Mat4 mirrorIn(const Floor& f) {
    // p - 2 (dot(up, p) - level) up, as a row-vector matrix.
    Mat4 m = Mat4::identity();
    const float n[3] = {f.up.x, f.up.y, f.up.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m.m[r][c] -= 2 * n[r] * n[c];
        m.m[3][r] = 2 * f.level * n[r];
    }
    return m;
}

float reflectionDepth(const Floor& f) {
    return 0.5f * f.boxHeight;
}

ShadowMap contactShadow(const Scene& s, const Floor& f, bool darkness) {
    ShadowMap map;
    std::vector<Vec3> tris;
    worldPoints(s, &tris);
    if (tris.empty()) return map;

    // The footprint in floor coordinates (a across, b in depth) with the height above the floor.
    struct P {
        float a, b, h;
    };
    std::vector<P> pts;
    pts.reserve(tris.size());
    float a0 = std::numeric_limits<float>::max(), a1 = std::numeric_limits<float>::lowest();
    float b0 = a0, b1 = a1;
    for (const Vec3& p : tris) {
        const P q{dot(p, f.across), dot(p, f.depth), dot(p, f.up) - f.level};
        a0 = std::min(a0, q.a), a1 = std::max(a1, q.a);
        b0 = std::min(b0, q.b), b1 = std::max(b1, q.b);
        pts.push_back(q);
    }
    // Darkness falls with the height of the box above a point of the floor; it spreads by a
    // tight blur at the contact and a wide one around it.
    const float size = std::max({a1 - a0, b1 - b0, f.boxHeight, 1e-3f});
    const float falloff = 0.25f * size;
    const float tight = 0.03f * size, wide = 0.12f * size;
    const float margin = 3 * wide;
    a0 -= margin, a1 += margin, b0 -= margin, b1 += margin;
    constexpr int kLongSide = 128;
    const float texel = std::max(a1 - a0, b1 - b0) / kLongSide;
    map.width = std::max(1, static_cast<int>(std::ceil((a1 - a0) / texel)));
    map.height = std::max(1, static_cast<int>(std::ceil((b1 - b0) / texel)));
    const int w = map.width, h = map.height;
    map.margin = margin;
    map.origin = f.across * a0 + f.depth * b0 + f.up * f.level;
    map.spanAcross = f.across * (texel * static_cast<float>(w));
    map.spanDepth = f.depth * (texel * static_cast<float>(h));
    if (!darkness) return map;
    std::vector<float> lowest(static_cast<size_t>(w) * h, std::numeric_limits<float>::max());

    for (size_t t = 0; t + 2 < pts.size(); t += 3) {
        const P& p0 = pts[t];
        const P& p1 = pts[t + 1];
        const P& p2 = pts[t + 2];
        const float area = (p1.a - p0.a) * (p2.b - p0.b) - (p2.a - p0.a) * (p1.b - p0.b);
        if (std::abs(area) < 1e-12f) continue; // seen edge-on from above: its edges carry it
        const auto cell = [&](float v, float lo) { return (v - lo) / texel - 0.5f; };
        const int i0 =
            std::max(0, static_cast<int>(std::floor(cell(std::min({p0.a, p1.a, p2.a}), a0))));
        const int i1 =
            std::min(w - 1, static_cast<int>(std::ceil(cell(std::max({p0.a, p1.a, p2.a}), a0))));
        const int j0 =
            std::max(0, static_cast<int>(std::floor(cell(std::min({p0.b, p1.b, p2.b}), b0))));
        const int j1 =
            std::min(h - 1, static_cast<int>(std::ceil(cell(std::max({p0.b, p1.b, p2.b}), b0))));
        for (int j = j0; j <= j1; ++j) {
            const float b = b0 + (static_cast<float>(j) + 0.5f) * texel;
            for (int i = i0; i <= i1; ++i) {
                const float a = a0 + (static_cast<float>(i) + 0.5f) * texel;
                const float l1 = ((p1.a - a) * (p2.b - b) - (p2.a - a) * (p1.b - b)) / area;
                const float l2 = ((p2.a - a) * (p0.b - b) - (p0.a - a) * (p2.b - b)) / area;
                const float l3 = 1 - l1 - l2;
                if (l1 < 0 || l2 < 0 || l3 < 0) continue;
                float& low = lowest[static_cast<size_t>(j) * w + i];
                low = std::min(low, l1 * p0.h + l2 * p1.h + l3 * p2.h);
            }
        }
    }
    std::vector<float> near(lowest.size()), spread(lowest.size());
    for (size_t i = 0; i < lowest.size(); ++i) {
        const float closeness = std::max(0.0f, 1 - lowest[i] / falloff);
        near[i] = closeness * closeness;
    }
    spread = near;
    boxBlur(near, w, h, static_cast<int>(std::lround(tight / texel)));
    boxBlur(spread, w, h, static_cast<int>(std::lround(wide / texel)));
    map.darkness.resize(lowest.size());
    for (size_t i = 0; i < lowest.size(); ++i) {
        map.darkness[i] = std::min(1.0f, 1.5f * (0.65f * near[i] + 0.35f * spread[i]));
    }
    return map;
}

namespace {

// What the studio frame must hold: the box (the first boxPoints of points), its reflection as
// far as it shows, and its shadow's rectangle less the outer half of its margin, where it has
// all but faded.
struct Framed {
    std::vector<Vec3> points;
    size_t boxPoints = 0;
};

Framed framedPoints(const Scene& s) {
    const Floor f = floorUnder(s);
    Framed framed{worldPoints(s), 0};
    std::vector<Vec3>& points = framed.points;
    const size_t boxPoints = framed.boxPoints = points.size();
    if (boxPoints == 0) return framed;
    const float fade = reflectionDepth(f);
    for (size_t i = 0; i < boxPoints; ++i) {
        const float above = dot(points[i], f.up) - f.level;
        points.push_back(points[i] - f.up * (above + std::min(above, fade)));
    }
    const ShadowMap shadow = contactShadow(s, f, false);
    const float across = std::sqrt(dot(shadow.spanAcross, shadow.spanAcross));
    const float deep = std::sqrt(dot(shadow.spanDepth, shadow.spanDepth));
    const float inset = shadow.margin / 2;
    if (across > 2 * inset && deep > 2 * inset) {
        const Vec3 ua = shadow.spanAcross * (1 / across), ud = shadow.spanDepth * (1 / deep);
        const Vec3 o = shadow.origin + ua * inset + ud * inset;
        const Vec3 sa = ua * (across - 2 * inset), sd = ud * (deep - 2 * inset);
        for (const Vec3& corner : {o, o + sa, o + sd, o + sa + sd})
            points.push_back(corner);
    }
    return framed;
}

// The view less its margin on every side, as tangents of the half angles from the camera's axis.
constexpr float kInside = 0.85f;

struct Framing {
    Vec3 move;               // where the camera goes, in its own axes
    float nearest, farthest; // the depths of the points seen from there
    Vec2 boxSpan;            // the box's width and height drawn, as parts of the view's inside
};

// Where the camera must stand, in its own axes, for the points to fill the view less a margin on
// every side at the given angle of view: each pair of opposite sides of the view fixes the
// position across and how far back; the farther back of the two keeps both.
Framing fit(const Scene& s, const Framed& framed, float angle, float aspect) {
    const Mat4 view = s.cameraZ.viewMatrix();
    const float tanY = portable::tan(degToRad(angle) / 2) * kInside;
    const float tanX = tanY * aspect;
    float ax = std::numeric_limits<float>::lowest(), bx = std::numeric_limits<float>::max();
    float ay = ax, by = bx;
    for (const Vec3& p : framed.points) {
        const Vec3 q = transformPoint(p, view);
        ax = std::max(ax, q.x - tanX * q.z), bx = std::min(bx, q.x + tanX * q.z);
        ay = std::max(ay, q.y - tanY * q.z), by = std::min(by, q.y + tanY * q.z);
    }
    Framing f{
        {(ax + bx) / 2, (ay + by) / 2, std::min((bx - ax) / (2 * tanX), (by - ay) / (2 * tanY))},
        std::numeric_limits<float>::max(),
        0,
        {}};
    // The camera turns with its pivot only, so its own axes are its pivot's: the move adds to
    // its position there.
    Camera moved = s.cameraZ;
    moved.Position = moved.Position + f.move;
    const Mat4 framedView = moved.viewMatrix();
    float x0 = std::numeric_limits<float>::max(), x1 = std::numeric_limits<float>::lowest();
    float y0 = x0, y1 = x1;
    for (size_t i = 0; i < framed.points.size(); ++i) {
        const Vec3 q = transformPoint(framed.points[i], framedView);
        f.nearest = std::min(f.nearest, q.z);
        f.farthest = std::max(f.farthest, q.z);
        if (i >= framed.boxPoints || q.z <= 0) continue;
        x0 = std::min(x0, q.x / (q.z * tanX)), x1 = std::max(x1, q.x / (q.z * tanX));
        y0 = std::min(y0, q.y / (q.z * tanY)), y1 = std::max(y1, q.y / (q.z * tanY));
    }
    if (x1 >= x0) f.boxSpan = {(x1 - x0) / 2, (y1 - y0) / 2};
    return f;
}

// How near the camera may come to what it frames, as a part of its extent. Past the widest angle
// a pose allows, the tightest frame stands the camera on the box itself, where the projection
// has no depth left to draw it and the box shrinks to the point it touches.
constexpr float kClearance = 1e-3f;

// How much smaller, across and up, a wide angle may draw the box than a long lens frames it. The
// camera nears a face of the box, or the floor before it that the reflection and shadow need,
// only as the angle nears 180 degrees, never standing on it: meanwhile that face is seen ever
// more edge-on, or the floor before the box fills the view and the box shrinks towards its
// middle, down to a few pixels.
constexpr float kLeastScale = 1.0f / 3;

float extentOf(const std::vector<Vec3>& points) {
    Vec3 lo = points.front(), hi = points.front();
    for (const Vec3& p : points) {
        for (int i = 0; i < 3; ++i)
            lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
    }
    const Vec3 d = hi - lo;
    return std::sqrt(dot(d, d));
}

float aspectOf(float viewWidth, float viewHeight) {
    return viewHeight > 0 ? viewWidth / viewHeight : 1;
}

// The widest angle up to the camera's own whose frame fills the view: the camera clear of what
// it frames, and the box drawn at least kLeastScale as wide and as high as at 1 degree, where
// the view is all but free of perspective. Answers that angle and its frame.
std::pair<float, Framing> widestFillingFrame(const Scene& s, const Framed& framed, float aspect) {
    const float extent = extentOf(framed.points);
    const Vec2 longLens = fit(s, framed, 1, aspect).boxSpan;
    const auto fills = [&](const Framing& f) {
        return f.nearest >= kClearance * extent && f.boxSpan.x >= kLeastScale * longLens.x &&
               f.boxSpan.y >= kLeastScale * longLens.y;
    };
    const float own = s.cameraZ.angleOfView();
    Framing f = fit(s, framed, own, aspect);
    if (fills(f)) return {own, f};
    for (float angle = std::ceil(own) - 1; angle > 1; --angle) {
        f = fit(s, framed, angle, aspect);
        if (fills(f)) return {angle, f};
    }
    return {1.0f, fit(s, framed, 1, aspect)};
}

} // namespace

float studioFrameAngle(const Scene& s, float viewWidth, float viewHeight) {
    const Framed framed = framedPoints(s);
    if (framed.points.empty()) return s.cameraZ.angleOfView();
    return widestFillingFrame(s, framed, aspectOf(viewWidth, viewHeight)).first;
}

Scene studioFramed(const Scene& s, float viewWidth, float viewHeight) {
    const Framed framed = framedPoints(s);
    if (framed.points.empty()) return s;
    const Framing f = widestFillingFrame(s, framed, aspectOf(viewWidth, viewHeight)).second;
    Scene out = s;
    out.cameraZ.Position = out.cameraZ.Position + f.move;
    // A narrow view stands far back and a wide one close up: the depths drawn follow, so that
    // the box is never cut by the planes that bound them.
    out.cameraZ.setDepthRange(f.nearest / 2, std::max(f.farthest * 2, f.nearest));
    return out;
}

} // namespace scene
