#include "Silhouette.h"

#include "BoxMesh.h"
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace scene {
namespace {

struct P {
    double x, y;
};

double cross(P o, P a, P b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain; collinear points dropped.
std::vector<P> convexHull(std::vector<P> p) {
    std::sort(p.begin(), p.end(), [](P a, P b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end(), [](P a, P b) { return a.x == b.x && a.y == b.y; }),
            p.end());
    if (p.size() < 3) return {};
    std::vector<P> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h.size() < 3 ? std::vector<P>{} : h;
}

// The polygon's part on one side of an axis-aligned line (Sutherland-Hodgman).
std::vector<P> clip(const std::vector<P>& poly, bool alongY, double at, bool keepBelow) {
    std::vector<P> out;
    if (poly.empty()) return out;
    out.reserve(poly.size() + 2);
    const auto value = [alongY](P p) { return alongY ? p.y : p.x; };
    const auto inside = [&](P p) { return keepBelow ? value(p) <= at : value(p) >= at; };
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const P a = poly[i], b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
            const double t = (at - value(a)) / (value(b) - value(a));
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
    }
    return out;
}

double area(const std::vector<P>& poly) {
    double s = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const P a = poly[i], b = poly[(i + 1) % poly.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return std::abs(s) / 2;
}

} // namespace

std::vector<Vec2> outlineInView(const Scene& scene, float w, float h) {
    const Mat4 toClip = scene.boxToClip(w, h);
    const BoxMesh mesh = buildBoxMesh(scene.box);
    std::vector<P> projected;
    projected.reserve(mesh.faces.size() + mesh.walls.size());
    for (const auto* list : {&mesh.faces, &mesh.walls}) {
        for (const Vertex& v : *list) {
            const Vec4 c = Vec4{v.x, v.y, v.z, 1} * toClip;
            if (!(c.w > 1e-6f)) return {};
            // As the rasteriser places it: through normalised device coordinates to pixels.
            const double nx = double(c.x / c.w), ny = double(c.y / c.w);
            projected.push_back({(nx + 1) * w / 2, (1 - ny) * h / 2});
        }
    }
    std::vector<Vec2> outline;
    for (P p : convexHull(std::move(projected)))
        outline.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    return outline;
}

std::vector<EdgePixel> edgeCoverage(const std::vector<Vec2>& outline, int width, int height) {
    if (outline.size() < 3 || width < 1 || height < 1) return {};
    // The pixels each edge passes through: in each row it crosses, the span between its ends
    // within that row.
    std::vector<std::pair<int, int>> touched; // (y, x)
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const P a{outline[i].x, outline[i].y}, b{outline[(i + 1) % n].x, outline[(i + 1) % n].y};
        const double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        const int firstRow = std::max(0, static_cast<int>(std::floor(top)));
        const int lastRow = std::min(height - 1, static_cast<int>(std::floor(bottom)));
        for (int y = firstRow; y <= lastRow; ++y) {
            double x0 = a.x, x1 = b.x;
            if (bottom > top) {
                const double y0 = std::max<double>(y, top), y1 = std::min<double>(y + 1, bottom);
                x0 = a.x + (y0 - a.y) / (b.y - a.y) * (b.x - a.x);
                x1 = a.x + (y1 - a.y) / (b.y - a.y) * (b.x - a.x);
            }
            const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1))));
            const int right = std::min(width - 1, static_cast<int>(std::floor(std::max(x0, x1))));
            for (int x = left; x <= right; ++x)
                touched.emplace_back(y, x);
        }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

    std::vector<P> polygon;
    for (Vec2 v : outline)
        polygon.push_back({v.x, v.y});
    std::vector<EdgePixel> pixels;
    pixels.reserve(touched.size());
    int stripRow = -1;
    std::vector<P> strip;
    for (const auto& [y, x] : touched) {
        if (y != stripRow) {
            strip = clip(clip(polygon, true, y, false), true, y + 1.0, true);
            stripRow = y;
        }
        const double c = area(clip(clip(strip, false, x, false), false, x + 1.0, true));
        pixels.push_back({x, y, static_cast<float>(std::clamp(c, 0.0, 1.0))});
    }
    return pixels;
}

} // namespace scene
