// The engine as its front ends drive it: which decoded pictures it keeps while shots are queued,
// and that an engine left idle holds nothing of the shots it drew.
#include "BatchEngine.h"
#include "Floor.h"
#include "HeadlessContext.h"
#include "ImageError.h"
#include "Outline.h"
#include "PictureCache.h"
#include "Renderer.h"
#include "Shot.h"
#include "ShotSettings.h"
#include "Silhouette.h"
#include "TempDir.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

engine::PicturePtr pictureOf(int side) {
    auto p = std::make_shared<engine::Picture>();
    p->image = QImage(side, side, QImage::Format_RGBA8888_Premultiplied);
    p->image.fill(Qt::red);
    return p;
}

// The process's resident memory, in bytes.
long long residentBytes() {
    long long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Waits until the engine has given back what its past shots held, which it does after 2 s
// without work; the bound only stops a broken engine from hanging the suite.
engine::BatchEngine::Usage idleUsage(const engine::BatchEngine& e) {
    engine::BatchEngine::Usage u = e.usage();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((u.pictureBytes > 0 || u.rendererBytes >= 1024) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        u = e.usage();
    }
    return u;
}

engine::ShotResult renderAndWait(engine::BatchEngine& e, engine::PictureBytesPtr main) {
    std::promise<engine::ShotResult> result;
    e.render({}, std::move(main), nullptr, nullptr,
             [&result](engine::ShotResult r) { result.set_value(std::move(r)); });
    return result.get_future().get();
}

using Outlines = std::vector<std::vector<scene::Vec2>>;

// The share of pixel (x, y) inside the union of convex outlines, counted on a 64 x 64 grid of
// points: slow, and independent of how the program measures it. Good to 1/64 for a straight
// edge.
double gridCoverage(const Outlines& outlines, int x, int y) {
    constexpr int n = 64;
    int inside = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double px = x + (i + 0.5) / n, py = y + (j + 0.5) / n;
            for (const std::vector<scene::Vec2>& outline : outlines) {
                const std::size_t m = outline.size();
                int sides = 0;
                for (std::size_t k = 0; k < m; ++k) {
                    const scene::Vec2 a = outline[k], b = outline[(k + 1) % m];
                    const double c = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
                    sides += c > 0 ? 1 : (c < 0 ? -1 : 0);
                }
                if (static_cast<std::size_t>(std::abs(sides)) == m) {
                    ++inside;
                    break;
                }
            }
        }
    }
    return double(inside) / (n * n);
}

// Whether an edge of an outline passes within a pixel's half diagonal of (px, py).
bool nearOutline(const Outlines& outlines, double px, double py) {
    for (const std::vector<scene::Vec2>& outline : outlines) {
        for (std::size_t k = 0; k < outline.size(); ++k) {
            const scene::Vec2 a = outline[k], b = outline[(k + 1) % outline.size()];
            const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
            const double t =
                len > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len, 0.0, 1.0) : 0;
            const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
            if (ex * ex + ey * ey <= 0.5) return true;
        }
    }
    return false;
}

// How far the image's coverage is from the exact union of the outlines, in 255ths: the mean
// over the pixels an edge comes near, and the worst; and how many there were.
struct CoverageError {
    double mean = 0, worst = 0;
    int pixels = 0;
};
CoverageError coverageError(const render::RgbaImage& img, const Outlines& outlines) {
    CoverageError e;
    double sum = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const int a = img.pixel(x, y)[3];
            // A pixel no edge comes near is all in or all out; the grid tells the rest.
            const double c = nearOutline(outlines, x + 0.5, y + 0.5) ? gridCoverage(outlines, x, y)
                                                                     : (a > 127 ? 1.0 : 0.0);
            if ((a == 0 || a == 255) && (c == 0 || c == 1)) continue;
            const double d = std::abs(a / 255.0 - c);
            sum += d, e.worst = std::max(e.worst, 255 * d), ++e.pixels;
        }
    }
    e.mean = e.pixels ? 255 * sum / e.pixels : 0;
    return e;
}

// A renderer whose box has one flat colour on every face.
struct FlatBox {
    render::HeadlessContext context;
    render::Renderer renderer{render::HeadlessContext::getProcAddress};

    FlatBox(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::vector<std::uint8_t> flat(32 * 32 * 4);
        for (std::size_t i = 0; i < flat.size(); i += 4)
            flat[i] = r, flat[i + 1] = g, flat[i + 2] = b, flat[i + 3] = 255;
        renderer.setPicture(render::Material::Main, {32, 32, 128, flat.data()});
        renderer.setPicture(render::Material::Side, {32, 32, 128, flat.data()});
    }
};

} // namespace

TEST(Shot, MoreSamplesGiveThePixelsOnTheOutlineTheirExactCoverage) {
    FlatBox box(200, 120, 40);
    render::Renderer& renderer = box.renderer;
    const int W = 320, H = 224;
    const struct {
        double x, y, z;
        int radius;
        double distance;
    } poses[] = {{0, 35, 0, 20, 45}, {35, 40, 10, 30, 45}, {74, 165, 242, 52, 65}};
    for (const auto& pose : poses) {
        engine::Shot shot;
        shot.view.x = pose.x, shot.view.y = pose.y, shot.view.z = pose.z;
        shot.radius = pose.radius, shot.view.distance = pose.distance;
        const std::vector<scene::Vec2> outline =
            scene::outlineInView(engine::sceneFor(shot), float(W), float(H));
        ASSERT_GE(outline.size(), 4u);
        for (const int samples : {8, 16, 64}) {
            shot.view.samples = samples;
            const CoverageError e =
                coverageError(engine::renderShot(renderer, shot, W, H), {outline});
            ASSERT_GT(e.pixels, 150);
            // A 2 x 2 larger render alone misses by about 6/255 on average and over 20/255 at
            // worst.
            EXPECT_LT(e.mean, 1.5) << pose.x << " " << samples;
            EXPECT_LT(e.worst, 4.5) << pose.x << " " << samples;
        }
    }
}

TEST(Shot, ARoundCornerOfALongBoxStaysRound) {
    // At most half the shorter side, and as far across as down: a long box's corner is not
    // stretched into a sweep along its long side.
    engine::Shot shot;
    shot.radius = 100;
    for (const auto& [w, h] : {std::pair{9.0, 1.0}, std::pair{1.0, 9.0}}) {
        shot.proportions = {false, w, h, 2};
        const scene::Box box = engine::sceneFor(shot).box;
        const std::vector<scene::Vec2> outline = scene::flattenedOutline(box);
        // The top right corner runs from the top edge's last point down to the right edge's
        // first.
        float topEnd = 0, rightStart = box.Height;
        for (const scene::Vec2 p : outline) {
            if (p.y == 0 && p.x < box.Width) topEnd = std::max(topEnd, p.x);
            if (p.x == box.Width && p.y > 0) rightStart = std::min(rightStart, p.y);
        }
        EXPECT_NEAR(box.Width - topEnd, rightStart, 1e-4) << w << ":" << h;
        EXPECT_NEAR(rightStart, std::min(box.Width, box.Height) / 2, 1e-4) << w << ":" << h;
    }
}

// A product that reaches the camera of the box frame is refused as a setting, at every pose the
// default box takes none is, and numbers too small to scale by are the same box as their ratio.
TEST(Shot, NoProductReachesTheCameraAndTinyNumbersKeepTheirRatio) {
    const auto shotOf = [](std::initializer_list<std::pair<const char*, const char*>> settings) {
        engine::Shot shot;
        for (const auto& [key, value] : settings)
            engine::setShotSetting(shot, key, value, key);
        return shot;
    };
    const auto refused = [](const engine::Shot& shot) {
        try {
            engine::framingOf(shot, 630, 439, 16384, 32768);
            return false;
        } catch (const engine::ViewSettingsError&) {
            return true;
        }
    };
    for (int x = 0; x < 360; x += 30)
        for (int y = 0; y < 360; y += 30)
            for (int z = 0; z < 360; z += 45)
                for (const char* radius : {"0", "100"}) {
                    engine::Shot shot;
                    shot.view.x = x;
                    shot.view.y = y;
                    shot.view.z = z;
                    engine::setShotSetting(shot, "radius", radius, "radius");
                    EXPECT_FALSE(refused(shot)) << x << " " << y << " " << z << " " << radius;
                }
    // Products far deeper than their fronts are scaled by their depth: they stand clear of the
    // box frame's camera in every pose.
    for (int x = 0; x < 360; x += 45)
        for (int y = 0; y < 360; y += 45)
            for (const char* box : {"1:1:1000", "1:1:10", "1:3:10"}) {
                engine::Shot shot = shotOf({{"box", box}, {"shape", "book"}});
                shot.view.x = x;
                shot.view.y = y;
                EXPECT_FALSE(refused(shot)) << box << " " << x << " " << y;
            }
    EXPECT_FALSE(refused(shotOf({{"box", "1:1:10"}, {"frame", "studio"}})));

    const scene::Box tiny = engine::sceneFor(shotOf({{"box", "1e-308:2e-308:1e-308"}})).box;
    const scene::Box plain = engine::sceneFor(shotOf({{"box", "1:2:1"}})).box;
    EXPECT_EQ(tiny.Width, plain.Width);
    EXPECT_EQ(tiny.Height, plain.Height);
    EXPECT_EQ(tiny.Depth, plain.Depth);
}

// Boxes far from the default one, and books, whose outline is no longer convex: the exact
// outline at every sample count, bands that make the whole frame's bytes, a trim and a studio
// frame that holds them whole.
TEST(Shot, FarBoxesAndBooksKeepTheirExactOutlineBandsAndStudioFrame) {
    FlatBox flat(200, 120, 40);
    render::Renderer& renderer = flat.renderer;
    renderer.setBandsInPlace(true);
    const int W = 240, H = 168;
    using scene::Shape;
    const struct {
        double w, h, d;
        Shape shape;
        double x, y;
    } cases[] = {
        {1, 9, 0.05, Shape::Box, 20, 35}, {9, 1, 9, Shape::Box, 20, 35},
        {1, 1, 1, Shape::Box, 20, 35},    {1, 1, 0.2, Shape::Box, 20, 35},
        {9, 1, 9, Shape::Book, 20, 35},   {6, 9, 0.75, Shape::Book, 20, 35},
        {6, 9, 2, Shape::Book, 40, 60},   {1, 9, 0.05, Shape::Book, 20, 35},
    };
    for (const auto& c : cases) {
        engine::Shot shot;
        shot.proportions = {false, c.w, c.h, c.d};
        shot.product.shape = c.shape;
        shot.view.x = c.x, shot.view.y = c.y, shot.radius = 30;
        char what[64];
        std::snprintf(what, sizeof what, "%g:%g:%g %s", c.w, c.h, c.d, scene::shapeText(c.shape));
        const Outlines outlines = scene::outlinesInView(engine::sceneFor(shot), float(W), float(H));
        ASSERT_FALSE(outlines.empty()) << what;
        for (const int samples : {8, 16, 64}) {
            shot.view.samples = samples;
            const CoverageError e =
                coverageError(engine::renderShot(renderer, shot, W, H), outlines);
            ASSERT_GT(e.pixels, 40) << what;
            EXPECT_LT(e.mean, 1.5) << what << ", " << samples;
            EXPECT_LT(e.worst, 4.5) << what << ", " << samples;
        }

        engine::Shot studio = shot;
        studio.studio.light = 60, studio.studio.reflection = 40, studio.studio.shadow = 70;
        studio.studio.frame = scene::Frame::Studio;
        for (const int samples : {4, 16}) {
            studio.view.samples = samples;
            const render::RgbaImage whole = engine::renderShot(renderer, studio, W, H);
            EXPECT_EQ(engine::renderShotInBands(renderer, studio, W, H, 7).rgba, whole.rgba)
                << what << ", " << samples;
        }
        // The studio frame holds the product whole and fills the view with it.
        const Outlines framed = scene::outlinesInView(
            scene::studioFramed(engine::sceneFor(studio), float(W), float(H)), float(W), float(H));
        float left = float(W), right = 0, top = float(H), bottom = 0;
        for (const auto& outline : framed) {
            for (const scene::Vec2 v : outline) {
                left = std::min(left, v.x), right = std::max(right, v.x);
                top = std::min(top, v.y), bottom = std::max(bottom, v.y);
            }
        }
        EXPECT_TRUE(left > 1 && top > 1 && right < W - 1 && bottom < H - 1) << what;
        EXPECT_TRUE(right - left > W / 4 || bottom - top > H / 4) << what;
        shot.view.samples = 4, shot.output.trim = 2;
        const engine::ShotFile file =
            engine::encodeShot(shot, engine::renderShot(renderer, shot, W, H), 4096);
        ASSERT_TRUE(file.crop) << what;
        EXPECT_TRUE(file.crop->width > 4 && file.crop->height > 4) << what;
    }
}

TEST(Shot, AReflectionAndAShadowBeneathKeepTheOutlineOfTheBoxAlone) {
    FlatBox box(40, 120, 200);
    render::Renderer& renderer = box.renderer;
    const int W = 320, H = 224;
    engine::Shot plain;
    plain.view.y = 35, plain.view.x = 20, plain.radius = 30, plain.view.samples = 16;
    plain.studio.frame = scene::Frame::Studio;
    engine::Shot effects = plain;
    effects.studio.reflection = 60;
    effects.studio.shadow = 80;
    const render::RgbaImage a = engine::renderShot(renderer, plain, W, H);
    const render::RgbaImage b = engine::renderShot(renderer, effects, W, H);
    const std::vector<scene::Vec2> outline = scene::outlineInView(
        scene::studioFramed(engine::sceneFor(plain), float(W), float(H)), float(W), float(H));
    float top = float(H), bottom = 0;
    for (const scene::Vec2 v : outline)
        top = std::min(top, v.y), bottom = std::max(bottom, v.y);
    int upper = 0, lower = 0;
    for (const scene::EdgePixel& e : scene::edgeCoverage(outline, W, H)) {
        const std::uint8_t *p = a.pixel(e.x, e.y), *q = b.pixel(e.x, e.y);
        if (e.y < (top + bottom) / 2) {
            // Nothing lies beneath the upper half: the box alone.
            EXPECT_TRUE(std::equal(p, p + 4, q)) << e.x << "," << e.y;
            ++upper;
        } else {
            // Beneath the lower half the shadow adds its own coverage to the box's.
            EXPECT_GE(q[3] + 1, p[3]) << e.x << "," << e.y;
            lower += q[3] > p[3];
        }
    }
    EXPECT_GT(upper, 100);
    EXPECT_GT(lower, 20);
}

TEST(Shot, TheWindowsExportIsTheShotAtSizesDrawnInBands) {
    // The window exports the renderer's image of its scene; the command line the engine's shot.
    render::HeadlessContext context;
    render::Renderer renderer{render::HeadlessContext::getProcAddress};
    engine::Shot shot;
    shot.view.y = 35, shot.radius = 20;
    shot.studio.light = 60, shot.studio.shadow = 50, shot.studio.frame = scene::Frame::Studio;
    shot.studio.background = {true, {255, 255, 255}, {200, 210, 230}};
    for (const auto& [width, height] : {std::pair{3000, 2100}, std::pair{1200, 900}}) {
        const render::RgbaImage window =
            renderer.renderImage(engine::sceneFor(shot), width, height);
        const render::RgbaImage command = engine::renderShot(renderer, shot, width, height);
        EXPECT_TRUE(window.rgba == command.rgba) << width << " x " << height;
    }
}

TEST(Shot, BandsMakeTheWholeFramesBytesAtEverySampleCountAndEffect) {
    render::HeadlessContext context;
    render::Renderer renderer{render::HeadlessContext::getProcAddress};
    // Noise, so that a texel sampled a hair away shows.
    std::vector<std::uint8_t> noise(96 * 64 * 4);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
    renderer.setPicture(render::Material::Main, {96, 64, 96 * 4, noise.data()});
    renderer.setPicture(render::Material::Side, {96, 64, 96 * 4, noise.data()});
    // Bands drawn into a target of the whole view: any difference is the engine's.
    renderer.setBandsInPlace(true);
    engine::Shot plain;
    plain.view.x = 12, plain.view.y = 35, plain.view.z = 4, plain.radius = 30;
    engine::Shot studio = plain;
    studio.studio.light = 70, studio.studio.gloss = 60, studio.studio.reflection = 45;
    studio.studio.shadow = 80, studio.studio.frame = scene::Frame::Studio;
    studio.studio.background = {true, {255, 255, 255}, {200, 210, 230}};
    engine::Shot shadowOnly = plain;
    shadowOnly.studio.shadow = 90, shadowOnly.studio.frame = scene::Frame::Studio;
    const struct {
        engine::Shot shot;
        int samples, width, height, bandRows, trim;
    } cases[] = {
        {plain, 4, 301, 207, 7, -1},       {studio, 4, 301, 207, 1, -1},
        {plain, 8, 301, 207, 5, -1},       {studio, 8, 160, 331, 64, -1},
        {plain, 16, 160, 331, 1, -1},      {studio, 16, 301, 207, 9, -1},
        {shadowOnly, 16, 301, 207, 2, -1}, {plain, 64, 160, 121, 3, -1},
        {studio, 64, 160, 121, 20, -1},    {studio, 16, 301, 207, 11, 3},
        {shadowOnly, 8, 160, 331, 4, 0},
    };
    for (const auto& c : cases) {
        engine::Shot shot = c.shot;
        shot.view.samples = c.samples;
        shot.output.trim = c.trim;
        const std::string what = std::to_string(c.samples) + " samples, " +
                                 std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 ", bands of " + std::to_string(c.bandRows) + ", trim " +
                                 std::to_string(c.trim);
        const render::RgbaImage whole = engine::renderShot(renderer, shot, c.width, c.height);
        ASSERT_EQ(engine::renderShotInBands(renderer, shot, c.width, c.height, c.bandRows).rgba,
                  whole.rgba)
            << what;
        if (c.trim < 0) continue;
        // Trimmed straight into the file: a first pass finds the crop, a second sends it.
        const engine::ShotFile file = engine::encodeShot(shot, whole, render::kMaxViewEdge);
        std::string streamed;
        const std::optional<image::Crop> crop = engine::renderShotToPng(
            renderer, shot, c.width, c.height,
            [&streamed](const std::uint8_t* data, std::size_t n) {
                streamed.append(reinterpret_cast<const char*>(data), n);
            },
            {}, nullptr, render::kMaxViewEdge, c.bandRows);
        EXPECT_EQ(crop, file.crop) << what;
        const QImage a = QImage::fromData(file.bytes.data(), int(file.bytes.size()), "PNG");
        const QImage b = QImage::fromData(reinterpret_cast<const std::uint8_t*>(streamed.data()),
                                          int(streamed.size()), "PNG");
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a.convertToFormat(QImage::Format_RGBA8888),
                  b.convertToFormat(QImage::Format_RGBA8888))
            << what;
    }
}

TEST(Shot, LargeShotsOfAnySampleCountOrEffectAreDrawnInBands) {
    const int edge = 16384, maxEdge = 32768;
    engine::Shot effects;
    effects.studio.reflection = 45, effects.studio.shadow = 80;
    const auto framing = [&](engine::Shot shot, int samples, int trim, const char* output, int w,
                             int h) {
        shot.view.samples = samples, shot.output.trim = trim, shot.output.file = output;
        return engine::framingOf(shot, w, h, edge, maxEdge);
    };
    using engine::Framing;
    // Drawn whole as they always were.
    EXPECT_EQ(framing({}, 4, -1, "a.png", 630, 439), Framing::Whole);
    EXPECT_EQ(framing(effects, 16, -1, "a.png", 1200, 1200), Framing::Whole);
    EXPECT_EQ(framing(effects, 4, 5, "a.webp", 2000, 2000), Framing::Whole);
    // Whole, these took 0.7 to 1.9 GB: now in bands straight into the file.
    EXPECT_EQ(framing(effects, 4, -1, "a.png", 4096, 3000), Framing::Bands);
    EXPECT_EQ(framing(effects, 16, -1, "a.png", 4096, 3000), Framing::Bands);
    EXPECT_EQ(framing({}, 64, -1, "a.png", 4096, 4096), Framing::Bands);
    EXPECT_EQ(framing(effects, 16, 10, "a.png", 8192, 8192), Framing::Bands);
    // Gathered from bands for their encoder.
    EXPECT_EQ(framing(effects, 16, -1, "a.webp", 2000, 1500), Framing::Whole);
    EXPECT_EQ(framing(effects, 16, 10, "a.png", 2048, 2048), Framing::Whole);
    // Past the limits: refused before anything is drawn.
    EXPECT_THROW(framing({}, 4, -1, "a.webp", 16383, 16383), image::BitmapSavingFailed);
    EXPECT_THROW(framing({}, 4, -1, "a.webp", 3000, 2001), image::BitmapSavingFailed);
    EXPECT_THROW(framing({}, 64, -1, "a.png", 8193, 100), engine::ShotError);
    EXPECT_THROW(framing({}, 16, -1, "a.png", 100, 16385), engine::ShotError);
}

TEST(PictureCache, AClaimedPictureIsDecodedOnceAndLeavesWithItsLastClaim) {
    engine::PictureCache cache(1 << 30);
    int makes = 0;
    const auto make = [&makes] {
        ++makes;
        return pictureOf(64);
    };
    cache.claim("a.png"); // two lines ahead name a.png
    cache.claim("a.png");
    const engine::PicturePtr first = cache.get("a.png\n1", "a.png", make);
    cache.release("a.png"); // the first has rendered
    EXPECT_EQ(cache.get("a.png\n1", "a.png", make), first);
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(cache.bytesHeld(), first->bytes());
    cache.release("a.png");
    EXPECT_EQ(cache.bytesHeld(), 0u);

    // Named by no queued shot (its shots have ended): handed out, not kept.
    cache.get("b.png\n1", "b.png", make);
    EXPECT_EQ(cache.bytesHeld(), 0u);
    EXPECT_EQ(makes, 2);
    EXPECT_EQ(cache.makes(), 2);
}

TEST(PictureCache, RecentPicturesStayUntilIdleWhileClaimedOnesStayWhileClaimed) {
    engine::PictureCache cache(1 << 30);
    int makes = 0;
    const auto make = [&makes] {
        ++makes;
        return pictureOf(64);
    };
    cache.claim("a.png");
    const std::size_t one = cache.get("\nupload\n1", {}, make)->bytes();
    cache.get("a.png\n1", "a.png", make);
    cache.get("\nupload\n1", {}, make);
    EXPECT_EQ(makes, 2);
    EXPECT_EQ(cache.bytesHeld(), 2 * one);

    cache.dropUnclaimed(); // the engine went idle with a line still queued
    EXPECT_EQ(cache.bytesHeld(), one);
    cache.get("a.png\n1", "a.png", make);
    EXPECT_EQ(makes, 2);
    cache.release("a.png");
    EXPECT_EQ(cache.bytesHeld(), 0u);

    // The bound still holds: the least recently used recent picture goes first.
    engine::PictureCache small(2 * one);
    for (const char* key : {"\nupload\n1", "\nupload\n2", "\nupload\n1", "\nupload\n3"})
        small.get(key, {}, make);
    EXPECT_EQ(small.bytesHeld(), 2 * one);
    const int before = makes;
    small.get("\nupload\n1", {}, make);
    EXPECT_EQ(makes, before);
    small.get("\nupload\n2", {}, make);
    EXPECT_EQ(makes, before + 1);
}

TEST(BatchEngine, ABatchDecodesEachFileOnceAndKeepsNoneOnceItsLinesHaveRendered) {
    TempDir dir;
    for (int i = 0; i < 6; ++i) {
        QImage cover(160, 240, QImage::Format_RGB32);
        cover.fill(QColor::fromHsv(i * 50, 200, 200));
        ASSERT_TRUE(cover.save(dir.path(QString("c%1.png").arg(i))));
    }
    ASSERT_TRUE(QImage(24, 240, QImage::Format_RGB32).save(dir.path("spine.png")));
    const struct {
        const char* name;
        std::vector<int> covers; // a line each
        long long decodes;       // the spine's included
        int back = -1;           // the cover every line has as its back picture
    } rows[] = {
        {"every line its own cover", {0, 1, 2, 3, 4, 5}, 7},
        {"one cover on every line", {0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"covers that come back three lines on", {0, 1, 2, 0, 1, 2, 0}, 4},
        {"one back picture on every line", {0, 1, 0, 1, 0, 1}, 4, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int ok = 0;
        engine::BatchEngine e(2, std::size_t(1) << 30,
                              [&ok](const engine::ShotResult& r) { ok += r.ok; });
        // A request whose picture is missing fails on the render thread, and its handler holds
        // that thread until every line is queued: no line renders before the next is submitted,
        // however slowly this thread runs.
        std::promise<void> queued;
        engine::Shot gate;
        gate.mainPicture = gate.sidePicture = dir.str("missing.png");
        e.render(gate, nullptr, nullptr, nullptr,
                 [held = queued.get_future().share()](engine::ShotResult) { held.wait(); });
        long long line = 0;
        for (const int c : row.covers) {
            engine::Shot shot;
            shot.mainPicture = dir.str(QString("c%1.png").arg(c));
            shot.sidePicture = dir.str("spine.png");
            if (row.back >= 0) shot.backPicture = dir.str(QString("c%1.png").arg(row.back));
            shot.view.width = 120;
            shot.view.height = 90;
            shot.view.y = 10.0 * static_cast<double>(line);
            shot.output.file = dir.str(QString("out%1.png").arg(++line));
            e.submit(line, shot);
        }
        queued.set_value();
        e.finish();
        EXPECT_EQ(ok, static_cast<int>(row.covers.size()));
        const engine::BatchEngine::Usage u = e.usage();
        EXPECT_EQ(u.decodes, row.decodes);
        EXPECT_EQ(u.pictureBytes, 0u);
    }
}

TEST(BatchEngine, AnIdleEngineHoldsNothingOfALargePictureItDrew) {
    engine::BatchEngine e(2, std::size_t(1) << 30, nullptr);
    // The figure to come back to: a fresh engine that drew one shot with the built-in pictures.
    ASSERT_TRUE(renderAndWait(e, nullptr).ok);
    ASSERT_LT(idleUsage(e).rendererBytes, 1024u);
    const long long fresh = residentBytes();

    auto upload = std::make_shared<engine::PictureBytes>();
    upload->name = "main";
    {
        QImage large(8192, 8192, QImage::Format_RGB32);
        large.fill(QColor(30, 90, 200));
        QBuffer buffer(&upload->bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(large.save(&buffer, "PNG"));
    }
    const engine::PictureBytesPtr bytes = std::move(upload);
    ASSERT_TRUE(renderAndWait(e, bytes).ok);
    const long long decodes = e.usage().decodes;

    const engine::BatchEngine::Usage idle = idleUsage(e);
    EXPECT_EQ(idle.pictureBytes, 0u);
    EXPECT_LT(idle.rendererBytes, 1024u); // the 1 x 1 stand-ins
#ifndef __SANITIZE_ADDRESS__              // whose allocator holds freed memory back on purpose
    // The picture took about 700 MB decoded and as a texture; a wide margin for the rest.
    EXPECT_LT(residentBytes(), fresh + (64ll << 20))
        << "fresh " << (fresh >> 20) << " MiB, now " << (residentBytes() >> 20) << " MiB";
#else
    (void)fresh;
#endif

    // Given back, not merely forgotten: the next request decodes its pictures (the upload and
    // the built-in spine) again, and draws.
    ASSERT_TRUE(renderAndWait(e, bytes).ok);
    EXPECT_EQ(e.usage().decodes, decodes + 2);
}

TEST(BatchEngine, AStoppedBatchBeginsNoShotItHasNotBegun) {
    TempDir dir;
    std::vector<engine::ShotResult> results;
    engine::BatchEngine e(1, std::size_t(1) << 30,
                          [&results](const engine::ShotResult& r) { results.push_back(r); });
    // As above: the renderer is held until the lines are queued, so the pipeline's room (four
    // shots with one worker, the holding request's included) is taken, and the renderer has
    // begun none of the lines.
    std::promise<void> queued;
    engine::Shot gate;
    gate.mainPicture = dir.str("missing.png");
    e.render(gate, nullptr, nullptr, nullptr,
             [held = queued.get_future().share()](engine::ShotResult) { held.wait(); });
    for (long long line = 1; line <= 20; ++line) {
        engine::Shot shot;
        shot.view.width = 120;
        shot.view.height = 90;
        shot.output.file = dir.str(QString("out%1.png").arg(line));
        e.submit(line, shot);
    }
    // Those in the pipeline whose pictures are decoding are not begun either.
    EXPECT_EQ(e.stopTaking(), 20u);
    engine::Shot late;
    late.output.file = dir.str("late.png");
    e.submit(21, late);
    queued.set_value();
    e.finish();
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(dir.entries().isEmpty());
}
