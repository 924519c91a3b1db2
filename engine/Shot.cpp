#include "Shot.h"

#include "Background.h"
#include "Downsample.h"
#include "Floor.h"
#include "Png.h"
#include "PngStream.h"
#include "Thumbnail.h"
#include "WebP.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace engine {

scene::Scene sceneFor(const Shot& o) {
    scene::Scene s;
    s.box.setRotationAngleX(static_cast<float>(o.x));
    s.box.setRotationAngleY(static_cast<float>(o.y));
    s.box.setRotationAngleZ(static_cast<float>(o.z));
    s.box.XRadius = static_cast<float>(o.radius / 10.0);
    s.box.YRadius = static_cast<float>(o.radius / 10.0);
    s.box.Corners = o.roundLeft ? scene::TopLeft : scene::TopRight;
    s.cameraZ.setAngleOfView(static_cast<float>(o.distance));
    s.studio = o.studio;
    return s;
}

namespace {

// The view rendered fx x fy times larger, each pixel then the mean of its block.
render::RgbaImage renderFiltered(render::Renderer& renderer, const scene::Scene& scene, int width,
                                 int height, int fx, int fy) {
    renderer.setPixelGrid(fx, fy);
    render::RgbaImage large;
    try {
        large = renderer.renderImage(scene, width * fx, height * fy);
    } catch (...) {
        renderer.setPixelGrid(1, 1);
        throw;
    }
    renderer.setPixelGrid(1, 1);
    return render::downsampleLinear(large, fx, fy);
}

// Samples only estimate how much of a pixel the box covers; its outline is known exactly, so
// the pixels it crosses are given their true coverage. Where a reflection or a shadow lies
// beneath, the box is rendered again alone to tell its samples from theirs.
void exactOutline(render::Renderer& renderer, const scene::Scene& scene, render::RgbaImage& out,
                  int fx, int fy) {
    const scene::Scene framed = scene.studio.frame == scene::Frame::Studio
                                    ? scene::studioFramed(scene, static_cast<float>(out.width),
                                                          static_cast<float>(out.height))
                                    : scene;
    const std::vector<scene::EdgePixel> edges = scene::edgeCoverage(
        scene::outlineInView(framed, static_cast<float>(out.width), static_cast<float>(out.height)),
        out.width, out.height);
    if (edges.empty()) return;
    if (scene.studio.reflection == 0 && scene.studio.shadow == 0) {
        render::setEdgeCoverage(out, nullptr, edges);
        return;
    }
    scene::Scene alone = scene;
    alone.studio.reflection = 0;
    alone.studio.shadow = 0;
    const render::RgbaImage box = renderFiltered(renderer, alone, out.width, out.height, fx, fy);
    render::setEdgeCoverage(out, &box, edges);
}

} // namespace

render::RgbaImage renderShot(render::Renderer& renderer, const Shot& shot, int width, int height) {
    scene::Scene scene = sceneFor(shot);
    // A trimmed file finds the box by its coverage, so its background is laid after the cut;
    // a shot of more samples lays it after filtering down.
    if (shot.trim >= 0) scene.studio.background = {};
    if (shot.samples <= 4) return renderer.renderImage(scene, width, height);
    scene.studio.background = {};
    const int fx = shot.samples == 64 ? 4 : 2;
    const int fy = shot.samples == 8 ? 1 : fx;
    const long long w = static_cast<long long>(width) * fx, h = static_cast<long long>(height) * fy;
    if (w > renderer.maxBitmapSize() || h > renderer.maxBitmapSize()) {
        throw ShotError(std::to_string(shot.samples) + " samples a pixel need a render of " +
                        std::to_string(w) + " x " + std::to_string(h) +
                        " pixels; the renderer makes at most " +
                        std::to_string(renderer.maxBitmapSize()) + " a side");
    }
    render::RgbaImage out = renderFiltered(renderer, scene, width, height, fx, fy);
    exactOutline(renderer, scene, out, fx, fy);
    if (shot.trim < 0) render::layBackground(out, shot.studio.background);
    return out;
}

void checkStudioFrame(const scene::Scene& scene, int width, int height) {
    if (scene.studio.frame != scene::Frame::Studio) return;
    const float own = scene.cameraZ.angleOfView();
    const float widest =
        scene::studioFrameAngle(scene, static_cast<float>(width), static_cast<float>(height));
    if (widest >= own) return;
    char text[96];
    std::snprintf(text, sizeof text, "up to a distance of %g degrees, not %g", double(widest),
                  double(own));
    throw ShotError(std::string("the studio frame fills the view in this pose and view shape ") +
                    text + "; wider, the camera would have to stand on the box");
}

Framing framingOf(const Shot& shot, int width, int height, int maxBitmapSize, int maxEdge) {
    checkStudioFrame(sceneFor(shot), width, height);
    // Margins alone wider than the largest file: refused before anything is rendered.
    if (shot.trim >= 0 && 2LL * shot.trim + 1 > maxEdge) {
        const std::string least = std::to_string(2LL * shot.trim + 1);
        throw ShotError("trim gives an image of at least " + least + " x " + least +
                        " pixels; the largest is " + std::to_string(maxEdge) + " pixels a side");
    }
    const bool fits = width <= maxBitmapSize && height <= maxBitmapSize;
    const bool needsWhole = formatOf(shot) != Format::Png || shot.trim >= 0 || shot.samples > 4;
    if (!needsWhole) {
        return fits && static_cast<long long>(width) * height <= kStreamedPixels ? Framing::Whole
                                                                                 : Framing::Bands;
    }
    if (!fits && formatOf(shot) == Format::Webp) image::checkWebpSize(width, height);
    if (!fits && shot.trim >= 0) {
        throw ShotError("trimming needs the whole view of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels at once; the renderer makes at most " +
                        std::to_string(maxBitmapSize) + " a side");
    }
    return Framing::Whole;
}

void renderShotToPng(render::Renderer& renderer, const Shot& shot, int width, int height,
                     const image::ByteSink& sink, const std::function<void(double done)>& progress,
                     render::RgbaImage* thumbnail) {
    image::PngStream png(width, height, sink);
    std::optional<image::Thumbnail> thumb;
    if (thumbnail && shot.thumbnailEdge > 0) thumb.emplace(width, height, shot.thumbnailEdge);
    // Bands of about 4 Mpixel (the multisampled buffers of one take 128 MiB), each no taller
    // than the renderer draws.
    const int bandRows = static_cast<int>(
        std::clamp((4LL << 20) / width, 1LL, static_cast<long long>(renderer.maxBitmapSize())));
    renderer.renderBands(
        sceneFor(shot), width, height,
        [&](const std::uint8_t* rows, int first, int count) {
            png.addRows(rows, count);
            if (thumb) thumb->addRows(rows, count);
            if (progress) progress(static_cast<double>(first + count) / height);
        },
        bandRows);
    png.finish();
    if (thumb) *thumbnail = thumb->finish();
}

Format formatOf(const Shot& shot) {
    if (shot.format) return *shot.format;
    std::string ext = shot.output.size() >= 5 ? shot.output.substr(shot.output.size() - 5) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".webp" ? Format::Webp : Format::Png;
}

ShotFile encodeShot(const Shot& shot, const render::RgbaImage& frame, int maxEdge) {
    ShotFile file;
    const render::RgbaImage* image = &frame;
    render::RgbaImage trimmed;
    if (shot.trim >= 0) {
        file.crop = image::coveredBounds(frame, shot.trim);
        if (!file.crop) throw ShotError("the box is not in the view: there is nothing to trim to");
        // The margins reach beyond the view: a wide one can make the file larger than the
        // view, which the size limit bounds.
        if (file.crop->width > maxEdge || file.crop->height > maxEdge) {
            throw ShotError("trim gives an image of " + std::to_string(file.crop->width) + " x " +
                            std::to_string(file.crop->height) + " pixels; the largest is " +
                            std::to_string(maxEdge) + " pixels a side");
        }
        trimmed = image::cropped(frame, *file.crop);
        render::layBackground(trimmed, shot.studio.background);
        image = &trimmed;
    }
    if (shot.thumbnailEdge > 0) file.thumbnail = image::Thumbnail::of(*image, shot.thumbnailEdge);
    file.bytes = formatOf(shot) == Format::Webp ? image::encodeWebp(*image, shot.quality)
                                                : image::encodePng(*image);
    return file;
}

} // namespace engine
