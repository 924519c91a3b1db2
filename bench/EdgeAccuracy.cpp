// Edge accuracy and cost of --samples (bench_edges [RUNS]). For three poses at 630 x 439 it
// renders the shot as veltrano-render does with 4, 8, 16 and 64 samples a pixel and compares
// each pixel's alpha with the box's true coverage of that pixel: the exact area of the pixel
// inside the box's projected outline (the convex hull of its projected corners, clipped to the
// pixel square). Reported: the mean of |alpha - coverage| over the pixels an edge crosses, in
// 1/255 steps, and the median time to render and encode the shot.
#include "BuiltinImages.h"
#include "Decode.h"
#include "HeadlessContext.h"
#include "Png.h"
#include "Renderer.h"
#include "Shot.h"

#include "BoxMesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using scene::Vec2;

double cross(Vec2 o, Vec2 a, Vec2 b) {
    return double(a.x - o.x) * (b.y - o.y) - double(a.y - o.y) * (b.x - o.x);
}

std::vector<Vec2> convexHull(std::vector<Vec2> p) {
    std::sort(p.begin(), p.end(),
              [](Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<Vec2> h(2 * p.size());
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
    return h;
}

struct P {
    double x, y;
};

// The polygon clipped to one side of an axis-aligned line (Sutherland-Hodgman).
std::vector<P> clip(const std::vector<P>& poly, int axis, double at, bool keepBelow) {
    std::vector<P> out;
    const auto inside = [&](P p) {
        return keepBelow ? (axis ? p.y : p.x) <= at : (axis ? p.y : p.x) >= at;
    };
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const P a = poly[i], b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
            const double va = axis ? a.y : a.x, vb = axis ? b.y : b.x;
            const double t = (at - va) / (vb - va);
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

double coverage(const std::vector<P>& hull, int x, int y) {
    std::vector<P> p = clip(hull, 0, x, false);
    p = clip(p, 0, x + 1, true);
    p = clip(p, 1, y, false);
    p = clip(p, 1, y + 1, true);
    return p.size() < 3 ? 0 : area(p);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int W = 630, H = 439;
    render::HeadlessContext context;
    render::Renderer renderer(render::HeadlessContext::getProcAddress);
    renderer.setPicture(render::Material::Main, image::pixelView(builtinMainPictureImage()));
    renderer.setPicture(render::Material::Side, image::pixelView(builtinSidePictureImage()));
    struct Pose {
        double x, y, z;
        int radius;
    };
    const Pose poses[] = {{0, 20, 0, 2}, {35, 40, 10, 30}, {300, 75, 20, 60}};
    std::printf("samples  edge error (1/255)  render+encode ms (median)\n");
    for (const int samples : {4, 8, 16, 64}) {
        double errorSum = 0;
        long long edgePixels = 0;
        std::vector<double> ms;
        for (const Pose& pose : poses) {
            engine::Shot shot;
            shot.x = pose.x;
            shot.y = pose.y;
            shot.z = pose.z;
            shot.radius = pose.radius;
            shot.samples = samples;
            const scene::Scene s = engine::sceneFor(shot);
            const render::RgbaImage img = engine::renderShot(renderer, shot, W, H);
            std::vector<Vec2> projected;
            const scene::BoxMesh mesh = scene::buildBoxMesh(s.box);
            for (const auto* list : {&mesh.faces, &mesh.walls})
                for (const scene::Vertex& v : *list)
                    projected.push_back(s.projectToView({v.x, v.y, v.z}, W, H));
            std::vector<P> hull;
            for (Vec2 v : convexHull(projected))
                hull.push_back({v.x, v.y});
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const double c = coverage(hull, x, y);
                    if (c <= 1e-9 || c >= 1 - 1e-9) continue;
                    errorSum += std::abs(img.pixel(x, y)[3] / 255.0 - c);
                    ++edgePixels;
                }
            }
            for (int r = 0; r < runs / 3 + 1; ++r) {
                const auto t = std::chrono::steady_clock::now();
                const render::RgbaImage frame = engine::renderShot(renderer, shot, W, H);
                const std::size_t bytes = image::encodePng(frame).size();
                ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                        .count() +
                    0 * static_cast<double>(bytes));
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%7d  %18.2f  %24.1f\n", samples, 255 * errorSum / double(edgePixels),
                    ms[ms.size() / 2]);
    }
}
