// Edge accuracy and cost of --samples (bench_edges [RUNS] [POSES]). For POSES varied poses
// (default 50) at 630 x 439 it renders the shot as veltrano-render does with 4, 8, 16 and 64
// samples a pixel (the view rendered 2 x 1, 2 x 2 or 4 x 4 times larger and filtered down, the
// pixels on the box's outline then given their exact coverage), the larger renders alone as they
// were before the outline was made exact, and 16 samples from four renders at the output size
// moved by sub-pixel offsets. It compares each pixel's alpha with the box's true coverage of that
// pixel: the exact area of the pixel inside the box's projected outline (the convex hull of its
// projected mesh, clipped to the pixel square). Reported, in 1/255 steps: per pose the mean of
// |alpha - coverage| over the pixels an edge crosses, and of those the worst pose and the mean over
// poses; the largest error of any edge pixel; the median time to render and encode the shot over
// three poses; and the same time for a shot with a reflection and a shadow beneath the outline,
// which renders the box a second time.
#include "BuiltinImages.h"
#include "Decode.h"
#include "HeadlessContext.h"
#include "Png.h"
#include "Renderer.h"
#include "Shot.h"

#include "BoxMesh.h"
#include "Downsample.h"
#include "Silhouette.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using scene::Vec2;

// The box's exact coverage of each pixel of a width x height view of the shot.
std::vector<double> exactCoverage(const engine::Shot& shot, int width, int height) {
    const scene::Scene s = engine::sceneFor(shot);
    std::vector<double> c(static_cast<std::size_t>(width) * height, -1);
    for (const scene::EdgePixel& e : scene::edgeCoverage(
             scene::outlineInView(s, static_cast<float>(width), static_cast<float>(height)), width,
             height))
        c[static_cast<std::size_t>(e.y) * width + e.x] = e.coverage;
    return c;
}

// Which 4-sample pattern the renderer takes in image pixels (y down): the standard listing,
// (0.375, 0.125) (0.875, 0.375) (0.125, 0.625) (0.625, 0.875), taken as it stands, or its
// mirror image, which is the listing taken with y up as GL means it. A pixel at a corner of the
// box's outline covers the samples inside the outline, seen as the view moves in 1/32 steps.
// Returns how many of the 4096 moves each fails to explain (a sample within a rounding of an edge
// aside, 0 for the pattern taken).
std::pair<int, int> patternMismatches(render::Renderer& renderer) {
    const int W = 64, H = 48;
    engine::Shot shot;
    shot.view.y = 0;
    shot.radius = 0;
    const scene::Scene s = engine::sceneFor(shot);
    const std::vector<Vec2> hull = scene::outlineInView(s, W, H);
    const auto inside = [&hull](double x, double y) {
        for (std::size_t i = 0; i < hull.size(); ++i) {
            const Vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
            if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
        }
        return true;
    };
    Vec2 corner = hull[0];
    for (Vec2 v : hull)
        if (v.x + v.y < corner.x + corner.y) corner = v;
    const int cx = static_cast<int>(std::floor(corner.x)),
              cy = static_cast<int>(std::floor(corner.y));
    const double listed[4][2] = {{0.375, 0.125}, {0.875, 0.375}, {0.125, 0.625}, {0.625, 0.875}};
    int wrong[2] = {0, 0};
    constexpr int kSteps = 32;
    for (int j = -kSteps; j < kSteps; ++j) {
        for (int i = -kSteps; i < kSteps; ++i) {
            const double dx = (i + 0.5) / kSteps, dy = (j + 0.5) / kSteps;
            renderer.setSubpixelOffset(static_cast<float>(dx), static_cast<float>(dy));
            const render::RgbaImage img = renderer.renderImage(s, W, H);
            const int seen = (img.pixel(cx, cy)[3] * 4 + 127) / 255;
            for (int mirrored = 0; mirrored < 2; ++mirrored) {
                int covered = 0;
                for (const auto& p : listed)
                    covered += inside(cx + (mirrored ? 1 - p[0] : p[0]) - dx, cy + p[1] - dy);
                wrong[mirrored] += covered != seen;
            }
        }
    }
    renderer.setSubpixelOffset(0, 0);
    return {wrong[0], wrong[1]};
}

// 16 samples from four renders at the output size, the view moved by these fractions of a
// pixel: each adds the 4-sample pattern, (0.625, 0.125) (0.125, 0.375) (0.875, 0.625)
// (0.375, 0.875) in image pixels, moved the other way. Of the sets that sum to zero (the
// picture stays where it is), keep every sample inside its pixel and give the 16 samples a row
// and a column each, the one with the least worst error against exact half-plane coverage over
// every edge angle and position. Every such set leaves the 16 samples in four clusters a
// quarter pixel wide, one about each of the four, which is why it loses to the 2 x 2 larger
// render.
constexpr float kOffsets[4][2] = {{-3 / 32.0f, 1 / 32.0f},
                                  {-1 / 32.0f, -3 / 32.0f},
                                  {1 / 32.0f, 3 / 32.0f},
                                  {3 / 32.0f, -1 / 32.0f}};

render::RgbaImage renderFourOffsets(render::Renderer& renderer, const engine::Shot& shot, int width,
                                    int height) {
    scene::Scene s = engine::sceneFor(shot);
    s.studio.background = {};
    std::vector<render::RgbaImage> frames;
    for (const auto& d : kOffsets) {
        renderer.setSubpixelOffset(d[0], d[1]);
        frames.push_back(renderer.renderImage(s, width, height));
    }
    renderer.setSubpixelOffset(0, 0);
    return render::averageLinear(frames);
}

struct Way {
    const char* name;
    int samples;              // 0: four renders at sub-pixel offsets
    bool samplesOnly = false; // the larger render filtered down, its outline left as sampled
};

render::RgbaImage renderWay(render::Renderer& renderer, engine::Shot shot, const Way& way,
                            int width, int height) {
    if (way.samples == 0) return renderFourOffsets(renderer, shot, width, height);
    if (way.samplesOnly) {
        const int f = way.samples == 64 ? 4 : 2;
        scene::Scene s = engine::sceneFor(shot);
        s.studio.background = {};
        renderer.setPixelGrid(f, f);
        const render::RgbaImage large = renderer.renderImage(s, width * f, height * f);
        renderer.setPixelGrid(1, 1);
        return render::downsampleLinear(large, f, f);
    }
    shot.view.samples = way.samples;
    return engine::renderShot(renderer, shot, width, height);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int poseCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const int W = 630, H = 439;
    render::HeadlessContext context;
    render::Renderer renderer(render::HeadlessContext::getProcAddress);
    renderer.setPicture(render::Material::Main, image::pixelView(builtinMainPictureImage()));
    renderer.setPicture(render::Material::Side, image::pixelView(builtinSidePictureImage()));

    const auto [asListed, mirrored] = patternMismatches(renderer);
    std::printf("4-sample pattern in image pixels: %d of 4096 sub-pixel moves unexplained by GL's "
                "standard listing read with y down, %d by that listing read with y up\n",
                asListed, mirrored);

    // The three poses measured before, then poses spread over every angle, corner radius and
    // distance by a fixed sequence, so that every run measures the same ones.
    std::vector<engine::Shot> poses;
    const struct {
        double x, y, z;
        int radius;
    } fixed[] = {{0, 20, 0, 2}, {35, 40, 10, 30}, {300, 75, 20, 60}};
    for (const auto& f : fixed) {
        engine::Shot shot;
        shot.view.x = f.x;
        shot.view.y = f.y;
        shot.view.z = f.z;
        shot.radius = f.radius;
        poses.push_back(shot);
    }
    unsigned state = 12345;
    const auto next = [&state](double range) {
        state = state * 1664525u + 1013904223u;
        return range * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    while (static_cast<int>(poses.size()) < poseCount) {
        engine::Shot shot;
        shot.view.x = next(360);
        shot.view.y = next(360);
        shot.view.z = next(360);
        shot.radius = static_cast<int>(next(100));
        shot.view.distance = 30 + next(40);
        poses.push_back(shot);
    }
    poses.resize(static_cast<std::size_t>(poseCount));

    const Way ways[] = {{"4", 4},
                        {"8", 8},
                        {"16 (2 x 2, samples only)", 16, true},
                        {"16 (four offset renders)", 0},
                        {"16", 16},
                        {"64 (samples only)", 64, true},
                        {"64", 64}};
    constexpr std::size_t kWays = std::size(ways);
    struct Result {
        double worstPose = 0, poseSum = 0, worstPixel = 0;
        std::size_t worstIndex = 0;
        std::vector<double> ms;
    } results[kWays];
    for (std::size_t p = 0; p < poses.size(); ++p) {
        const std::vector<double> exact = exactCoverage(poses[p], W, H);
        for (std::size_t w = 0; w < kWays; ++w) {
            const render::RgbaImage img = renderWay(renderer, poses[p], ways[w], W, H);
            double sum = 0;
            long long edgePixels = 0;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const double c = exact[static_cast<std::size_t>(y) * W + x];
                    if (c <= 1e-9 || c >= 1 - 1e-9) continue;
                    const double e = std::abs(img.pixel(x, y)[3] / 255.0 - c);
                    sum += e;
                    results[w].worstPixel = std::max(results[w].worstPixel, e);
                    ++edgePixels;
                }
            }
            const double poseError = edgePixels ? sum / double(edgePixels) : 0;
            results[w].poseSum += poseError;
            if (poseError > results[w].worstPose) {
                results[w].worstPose = poseError;
                results[w].worstIndex = p;
            }
            if (p >= 3) continue;
            for (int r = 0; r < runs / 3 + 1; ++r) {
                const auto t = std::chrono::steady_clock::now();
                const render::RgbaImage frame = renderWay(renderer, poses[p], ways[w], W, H);
                const std::size_t bytes = image::encodePng(frame).size();
                results[w].ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                        .count() +
                    0 * static_cast<double>(bytes));
            }
        }
    }
    std::printf("%zu poses; edge error in 1/255 (per pose: mean over its edge pixels)\n",
                poses.size());
    std::printf("%-27s %11s %17s %12s %14s\n", "samples", "worst pose", "(x, y, z, r, d)",
                "pose mean", "worst pixel");
    for (std::size_t w = 0; w < kWays; ++w) {
        const Result& r = results[w];
        const engine::Shot& s = poses[r.worstIndex];
        std::printf("%-27s %11.2f  (%3.0f,%3.0f,%3.0f,%2d,%2.0f) %12.2f %14.1f\n", ways[w].name,
                    255 * r.worstPose, s.view.x, s.view.y, s.view.z, s.radius, s.view.distance,
                    255 * r.poseSum / double(poses.size()), 255 * r.worstPixel);
    }
    std::printf("\n%-27s %s\n", "samples", "render+encode ms (median, 3 poses)");
    for (std::size_t w = 0; w < kWays; ++w) {
        std::vector<double> ms = results[w].ms;
        std::sort(ms.begin(), ms.end());
        std::printf("%-27s %.1f\n", ways[w].name, ms[ms.size() / 2]);
    }

    // With a reflection and a shadow the box is rendered again alone, to tell its samples from
    // theirs on the outline.
    engine::Shot effects = poses[1];
    effects.studio.reflection = 60;
    effects.studio.shadow = 70;
    effects.studio.frame = scene::Frame::Studio;
    std::printf("\n%-27s %s\n", "reflection and shadow", "render+encode ms (median of RUNS)");
    for (const Way& way : {Way{"16 (2 x 2, samples only)", 16, true}, Way{"16", 16}}) {
        std::vector<double> ms;
        for (int r = 0; r < std::max(3, runs); ++r) {
            const auto t = std::chrono::steady_clock::now();
            const render::RgbaImage frame = renderWay(renderer, effects, way, W, H);
            const std::size_t bytes = image::encodePng(frame).size();
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                    .count() +
                0 * static_cast<double>(bytes));
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-27s %.1f\n", way.name, ms[ms.size() / 2]);
    }
}
