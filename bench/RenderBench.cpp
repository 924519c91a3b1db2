// Frame and off-screen render costs on the headless context (llvmpipe on these machines).
#include "BuiltinImages.h"
#include "Decode.h"
#include "HeadlessContext.h"
#include "Png.h"
#include "Renderer.h"
#include "Scene.h"
#include "Shot.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

struct Fixture {
    render::HeadlessContext context;
    render::Renderer renderer{render::HeadlessContext::getProcAddress};
    Fixture() {
        renderer.setPicture(render::Material::Main, image::pixelView(builtinMainPictureImage()));
        renderer.setPicture(render::Material::Side, image::pixelView(builtinSidePictureImage()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One slider step and the redraw it causes, read back so the frame is complete.
void BM_SliderFrame(benchmark::State& state) {
    auto& f = fixture();
    scene::Scene s;
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    float y = 20;
    for (auto _ : state) {
        y = y >= 359 ? 0 : y + 1;
        s.box.setRotationAngleY(y);
        benchmark::DoNotOptimize(f.renderer.renderImage(s, w, h));
    }
}
BENCHMARK(BM_SliderFrame)->Args({630, 439})->Args({4096, 2854})->Unit(benchmark::kMillisecond);

// Small slider steps around the start view, where the front face fills most of the box.
void BM_SliderFrameNearStart(benchmark::State& state) {
    auto& f = fixture();
    scene::Scene s;
    int step = 0;
    for (auto _ : state) {
        s.box.setRotationAngleY(20.0f + static_cast<float>(step++ % 10));
        benchmark::DoNotOptimize(f.renderer.renderImage(s, 630, 439));
    }
}
BENCHMARK(BM_SliderFrameNearStart)->Unit(benchmark::kMillisecond);

// The same shot of a box and of a book (range 0: 0 box, 1 book) at the window's start pose and
// 630 x 439, at 4 or 16 samples (range 1), plain or in the studio with light, reflection,
// shadow and its frame (range 2): the book's extra parts and its outline of several solids
// against the box's one.
void BM_ProductShot(benchmark::State& state) {
    auto& f = fixture();
    engine::Shot shot;
    shot.product.shape = state.range(0) ? scene::Shape::Book : scene::Shape::Box;
    shot.view.samples = static_cast<int>(state.range(1));
    if (state.range(2)) {
        shot.studio.light = 60, shot.studio.gloss = 40, shot.studio.reflection = 40;
        shot.studio.shadow = 60, shot.studio.frame = scene::Frame::Studio;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::renderShot(f.renderer, shot, 630, 439));
}
BENCHMARK(BM_ProductShot)
    ->ArgNames({"book", "samples", "studio"})
    ->ArgsProduct({{0, 1}, {4, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_DecodeBuiltinMain(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(builtinMainPictureImage());
}
BENCHMARK(BM_DecodeBuiltinMain)->Unit(benchmark::kMillisecond);

void BM_UploadMainPicture(benchmark::State& state) {
    auto& f = fixture();
    const QImage main = builtinMainPictureImage();
    for (auto _ : state) {
        f.renderer.setPicture(render::Material::Main, image::pixelView(main));
        // Drawing makes the driver finish the upload.
        benchmark::DoNotOptimize(f.renderer.renderImage(scene::Scene(), 1, 1));
    }
}
BENCHMARK(BM_UploadMainPicture)->Unit(benchmark::kMillisecond);

// The PNG encoder that files get, against the libpng encoder (zlib level 6, libpng's adaptive
// filters) that wrote them before, on the same rendered shots; "bytes" is the file's size.
void BM_EncodePng(benchmark::State& state) {
    auto& f = fixture();
    const render::RgbaImage img = f.renderer.renderImage(
        scene::Scene(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = image::encodePng(img).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)->Args({630, 439})->Args({4096, 2854})->Unit(benchmark::kMillisecond);

void BM_EncodePngLibpng(benchmark::State& state) {
    auto& f = fixture();
    const render::RgbaImage img = f.renderer.renderImage(
        scene::Scene(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        image::encodePng(img, 6, -1, [&bytes](const std::uint8_t*, std::size_t n) { bytes += n; });
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePngLibpng)->Args({630, 439})->Args({4096, 2854})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
