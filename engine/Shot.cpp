#include "Shot.h"

#include "Background.h"
#include "BoxMesh.h"
#include "Downsample.h"
#include "ExportSize.h"
#include "Floor.h"
#include "Png.h"
#include "PngStream.h"
#include "Silhouette.h"
#include "Thumbnail.h"
#include "WebP.h"
#include "shapes/Shapes.h"

#include "ImageError.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace engine {

namespace {

// How much deeper than the larger of its width and height a product is drawn at the scale of
// its front: the box frame's camera shows a product of that depth whole in the start pose.
constexpr double kDeepest = 1.2;

// The proportions a product is drawn in: its own, else those of its shape's one size.
Proportions proportionsOf(const Shot& o) {
    if (o.proportions != Proportions{}) return o.proportions;
    if (const auto size = scene::shapes::defaultSize(o.product.shape))
        return {false, size->width, size->height, size->depth};
    return o.proportions;
}

// The plastic a case or a device is made in when no wall colour is named: the near-black most
// are, the blue a Blu-ray case is known by. The spine picture's average, every other product's
// walls, would colour a shell by its title.
std::optional<scene::Colour> mouldedIn(scene::Shape shape) {
    switch (shape) {
    case scene::Shape::DvdCase:
    case scene::Shape::JewelCase:
        return scene::Colour{0x17, 0x18, 0x1a};
    case scene::Shape::BlurayCase:
        return scene::Colour{0x1d, 0x4f, 0x9c};
    case scene::Shape::Ereader:
    case scene::Shape::Tablet:
    case scene::Shape::Phone:
        return scene::Colour{0x1f, 0x20, 0x23};
    case scene::Shape::Box:
    case scene::Shape::Book:
    case scene::Shape::Hardcover:
    case scene::Shape::Magazine:
        break;
    }
    return std::nullopt;
}

// The product's own settings on its box: corner and proportions scaled by k (none: the larger of
// width and height kProductExtent), pictures and dress.
void shapeBox(scene::Box& box, const Shot& o, std::optional<double> k = std::nullopt) {
    box.XRadius = static_cast<float>(o.radius / 10.0);
    box.YRadius = static_cast<float>(o.radius / 10.0);
    box.Corners = o.roundLeft ? scene::TopLeft : scene::TopRight;
    if (k) {
        const scene::Size3 size = realSizeOf(o);
        box.Width = static_cast<float>(size.width * *k);
        box.Height = static_cast<float>(size.height * *k);
        box.Depth = static_cast<float>(size.depth * *k);
        box.millimetre = static_cast<float>(*k);
    } else if (const Proportions p = proportionsOf(o); p != Proportions{}) {
        // Scaled so that the larger of width and height is the height the camera was made for.
        // A product much deeper than its front is scaled by its depth instead, so that the
        // camera of the box frame shows it whole as it shows the default box.
        const double larger = std::max({p.width, p.height, p.depth / kDeepest});
        const double scale = scene::kProductExtent / larger;
        if (std::isfinite(scale)) {
            box.Width = static_cast<float>(p.width * scale);
            box.Height = static_cast<float>(p.height * scale);
            box.Depth = static_cast<float>(p.depth * scale);
            // A shape's one size is in millimetres.
            if (o.proportions == Proportions{}) box.millimetre = static_cast<float>(scale);
        } else {
            // Numbers so small that the scale overflows: in proportion first.
            box.Width = static_cast<float>(p.width / larger * scene::kProductExtent);
            box.Height = static_cast<float>(p.height / larger * scene::kProductExtent);
            box.Depth = static_cast<float>(p.depth / larger * scene::kProductExtent);
        }
    }
    if (k || proportionsOf(o) != Proportions{}) {
        // A round corner, at most half the shorter side: clamped to each side alone, a radius
        // past the short side of a long box would stretch into a sweep along the long one. The
        // default box keeps its corners as they always were.
        const float most = std::min(box.Width, box.Height) / 2;
        box.XRadius = std::min(box.XRadius, most);
        box.YRadius = std::min(box.YRadius, most);
    }
    box.product = o.product;
    box.product.ownBack = o.product.ownBack || o.backPicture.has_value();
    if (!box.product.wall) box.product.wall = mouldedIn(o.product.shape);
}

// A slipcase's boards: a dark grey unless the scene names a colour.
constexpr scene::Colour kCaseColour{0x3b, 0x3f, 0x46};

} // namespace

scene::Size3 realSizeOf(const Shot& p) {
    if (p.dimensions) return *p.dimensions;
    const image::TrimSize& trim = p.coverLayout.trim;
    if (p.coverPicture && trim.unit != image::Unit::Pixel && p.proportions.width > 0) {
        const double mm = trim.unit == image::Unit::Inch ? 25.4 : 1.0;
        return {p.proportions.width * mm, p.proportions.height * mm, p.proportions.depth * mm};
    }
    if (p.proportions == Proportions{})
        if (const auto size = scene::shapes::defaultSize(p.product.shape)) return *size;
    const Proportions& q = p.proportions;
    const double larger = std::max(q.width, q.height);
    const double k = 9 * 25.4 / larger;
    return {q.width * k, q.height * k, q.depth * k};
}

scene::Scene sceneFor(const Shot& o) {
    scene::Scene s;
    s.box.setRotationAngleX(static_cast<float>(o.view.x));
    s.box.setRotationAngleY(static_cast<float>(o.view.y));
    s.box.setRotationAngleZ(static_cast<float>(o.view.z));
    if (o.view.orientation) s.box.setOrientation(*o.view.orientation);
    s.cameraZ.setAngleOfView(static_cast<float>(o.view.distance));
    s.studio = o.studio;
    if (o.products.empty()) {
        shapeBox(s.box, o);
        return s;
    }
    std::vector<scene::ToArrange> items;
    for (const Shot& p : o.products)
        items.push_back({realSizeOf(p), p.product.spine == scene::SpineSide::Right, p.place});
    const scene::ArrangedSet set = scene::arrange(items, o.arrangement);
    // The set is scaled as one product is: its largest extent the camera's.
    const double k =
        scene::kProductExtent / std::max({set.extent.width, set.extent.height, set.extent.depth});
    s.box.Width = static_cast<float>(set.extent.width * k);
    s.box.Height = static_cast<float>(set.extent.height * k);
    s.box.Depth = static_cast<float>(set.extent.depth * k);
    const auto place = [k](scene::Box& b, const scene::Placed& at) {
        b.Position = {static_cast<float>(at.centre.x * k), static_cast<float>(at.centre.y * k),
                      static_cast<float>(at.centre.z * k)};
        b.setOrientation(at.orientation);
    };
    for (std::size_t i = 0; i < o.products.size(); ++i) {
        scene::Box b;
        shapeBox(b, o.products[i], k);
        place(b, set.products[i]);
        s.members.push_back(std::move(b));
    }
    for (const scene::Placed& panel : set.panels) {
        scene::Box b;
        b.Width = static_cast<float>(panel.size.width * k);
        b.Height = static_cast<float>(panel.size.height * k);
        b.Depth = static_cast<float>(panel.size.depth * k);
        b.XRadius = b.YRadius = 0;
        b.product.wall = o.caseColour.value_or(kCaseColour);
        b.product.spineFit = scene::SpineFit::Wall;
        place(b, panel);
        s.members.push_back(std::move(b));
    }
    return s;
}

void checkProportions(double width, double height, double depth) {
    for (const double v : {width, height, depth}) {
        if (!(v > 0) || !std::isfinite(v))
            throw ShotError("the box's width, height and depth must be positive numbers");
    }
    const double most = std::max({width, height, depth}), least = std::min({width, height, depth});
    if (most > least * scene::kMostProportion) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "the box %g:%g:%g is further from a cube than 1:%g; no side may be more "
                      "than %g times another",
                      width, height, depth, scene::kMostProportion, scene::kMostProportion);
        throw ShotError(buf);
    }
}

void resolveAutoProportions(Shot& shot, int mainWidth, int mainHeight, int sideWidth,
                            int sideHeight) {
    if (!shot.proportions.fromPictures) return;
    const double height = 1.0;
    const double width = static_cast<double>(mainWidth) / mainHeight;
    const double depth = height * sideWidth / sideHeight;
    try {
        checkProportions(width, height, depth);
    } catch (const ShotError& e) {
        throw ShotError(std::string("box auto: the pictures give no box that can be drawn: ") +
                        e.what());
    }
    shot.proportions = Proportions{false, width, height, depth};
}

std::string takeFrontRatio(Shot& product, int width, int height) {
    const scene::Shape shape = product.product.shape;
    if (!scene::shapes::takesFrontRatio(shape) || width <= 0 || height <= 0) return {};
    product.product.frontRatio = static_cast<float>(width) / static_cast<float>(height);
    // Off square by more than a pixel in a hundred: a part visibly lost.
    if (!scene::shapes::cutsFrontToFit(shape) ||
        std::abs(width - height) * 100 <= std::max(width, height))
        return {};
    return "the front picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels: a jewel case's booklet is square and shows its middle";
}

namespace {

// The margins reach beyond the view: a wide one can make the file larger than the view, which
// the size limit bounds.
void checkTrimmedSize(const image::Crop& crop, int maxEdge) {
    if (crop.width > maxEdge || crop.height > maxEdge) {
        throw ShotError("trim gives an image of " + std::to_string(crop.width) + " x " +
                        std::to_string(crop.height) + " pixels; the largest is " +
                        std::to_string(maxEdge) + " pixels a side");
    }
}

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
    const std::vector<scene::EdgePixel> edges =
        scene::edgeCoverage(scene::outlinesInView(framed, static_cast<float>(out.width),
                                                  static_cast<float>(out.height)),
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

int factorX(int samples) {
    return samples == 64 ? 4 : samples > 4 ? 2 : 1;
}

int factorY(int samples) {
    return samples == 64 ? 4 : samples > 8 ? 2 : 1;
}

// Pixels of the larger render a band holds: 4 Mpixel, whose multisampled colour and depth take
// 128 MiB; the renderer's own bands, so that a shot of 4 samples is drawn as the window draws it.
constexpr long long kBandPixels = render::kBandViewPixels;

// The output rows of one band: as many as keep its larger render within kBandPixels, each no
// taller than the renderer draws.
int bandRowsOf(const Shot& shot, int width, int height, int maxBitmapSize) {
    const long long fx = factorX(shot.view.samples), fy = factorY(shot.view.samples);
    return static_cast<int>(std::clamp(kBandPixels / (width * fx * fy), 1LL,
                                       std::min<long long>(height, maxBitmapSize / fy)));
}

void checkSamples(const Shot& shot, int width, int height) {
    const long long w = static_cast<long long>(width) * factorX(shot.view.samples);
    const long long h = static_cast<long long>(height) * factorY(shot.view.samples);
    if (w > render::kMaxViewEdge || h > render::kMaxViewEdge) {
        throw ShotError(std::to_string(shot.view.samples) + " samples a pixel need a render of " +
                        std::to_string(w) + " x " + std::to_string(h) +
                        " pixels; the renderer makes at most " +
                        std::to_string(render::kMaxViewEdge) + " a side");
    }
}

bool drawnWhole(const Shot& shot, int width, int height, int maxBitmapSize) {
    const long long w = static_cast<long long>(width) * factorX(shot.view.samples);
    const long long h = static_cast<long long>(height) * factorY(shot.view.samples);
    return w <= maxBitmapSize && h <= maxBitmapSize && w * h <= kWholeRenderPixels;
}

// A trimmed PNG of at most this many pixels is gathered whole from bands (4 bytes a pixel, and
// as many for the crop) rather than rendered twice.
constexpr long long kGatheredTrimPixels = 8LL << 20;

// A WebP shot of more pixels than this gives back its render's buffers before it is encoded.
constexpr long long kWebpKeeps = 1LL << 20;

using RowSink = std::function<void(const std::uint8_t* rows, int first, int count)>;

// The pixels at and around the outline's that the exact coverage reads from the render of the
// box alone, kept while that render passes band by band: a few per pixel of the outline,
// whatever the view's size.
class OutlineNeighbourhood {
public:
    OutlineNeighbourhood(const std::vector<scene::EdgePixel>& edges, int width, int height)
        : width_(width) {
        for (const scene::EdgePixel& e : edges) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = e.x + dx, y = e.y + dy;
                    if (x >= 0 && y >= 0 && x < width && y < height) keys_.push_back(key(x, y));
                }
        }
        std::sort(keys_.begin(), keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
        values_.resize(keys_.size());
    }

    // Keeps the pixels it needs of rows [first, first + count), packed.
    void take(const std::uint8_t* rows, int first, int count) {
        for (auto i = lower(first); i < lower(first + count); ++i) {
            const std::uint64_t k = keys_[i];
            std::memcpy(values_[i].data(),
                        rows + (k - static_cast<std::uint64_t>(first) * width_) * 4, 4);
        }
    }

    // Writes what it kept of rows [first, first + count) into image, whose top row is first.
    void give(render::RgbaImage& image, int first, int count) const {
        for (auto i = lower(first); i < lower(first + count); ++i) {
            std::memcpy(image.rgba.data() +
                            (keys_[i] - static_cast<std::uint64_t>(first) * width_) * 4,
                        values_[i].data(), 4);
        }
    }

private:
    std::uint64_t key(int x, int y) const { return static_cast<std::uint64_t>(y) * width_ + x; }
    std::size_t lower(int row) const {
        return static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key(0, row)) -
                                        keys_.begin());
    }

    int width_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::array<std::uint8_t, 4>> values_;
};

// The shot's pixels band by band, top first, as renderShot makes them but for the samples
// along band edges that land the other way (background laid unless trimmed). Memory stays at
// a band of the larger render whatever the size: a shot of more samples renders each band
// larger and filters it down, and its outline's pixels get their exact coverage band by band
// from the whole outline, each band with a row of its neighbours above and below, so that
// every pixel reads the same neighbours as in one piece. Under a reflection or a shadow the box
// alone is rendered first, keeping only the pixels around the outline. done hears the part
// made.
void shotRows(render::Renderer& renderer, const Shot& shot, int width, int height,
              const RowSink& sink, const std::function<void(double)>& done = {},
              int askedRows = 0) {
    scene::Scene scene = sceneFor(shot);
    const int bandRows = askedRows > 0 ? std::min(askedRows, height)
                                       : bandRowsOf(shot, width, height, renderer.maxBitmapSize());
    if (shot.view.samples <= 4) {
        renderer.renderBands(
            scene, width, height,
            [&](const std::uint8_t* rows, int first, int count) {
                sink(rows, first, count);
                if (done) done(static_cast<double>(first + count) / height);
            },
            bandRows);
        return;
    }
    const scene::Background background = scene.studio.background;
    scene.studio.background = {};
    const int fx = factorX(shot.view.samples), fy = factorY(shot.view.samples);
    const scene::Scene framed =
        scene.studio.frame == scene::Frame::Studio
            ? scene::studioFramed(scene, static_cast<float>(width), static_cast<float>(height))
            : scene;
    std::vector<scene::EdgePixel> edges = scene::edgeCoverage(
        scene::outlinesInView(framed, static_cast<float>(width), static_cast<float>(height)), width,
        height);
    std::stable_sort(
        edges.begin(), edges.end(),
        [](const scene::EdgePixel& a, const scene::EdgePixel& b) { return a.y < b.y; });
    const bool alone = !edges.empty() && (scene.studio.reflection > 0 || scene.studio.shadow > 0);
    const int passes = alone ? 2 : 1;
    const auto large = [&](const scene::Scene& s, int pass,
                           const std::function<void(const render::RgbaImage&, int)>& band) {
        renderer.setPixelGrid(fx, fy);
        try {
            renderer.renderBands(
                s, width * fx, height * fy,
                [&](const std::uint8_t* rows, int first, int count) {
                    band(render::downsampleLinear(
                             render::PixelView{width * fx, count, width * fx * 4, rows}, fx, fy),
                         first / fy);
                    if (done) {
                        done((pass + static_cast<double>(first + count) / (height * fy)) / passes);
                    }
                },
                bandRows * fy);
        } catch (...) {
            renderer.setPixelGrid(1, 1);
            throw;
        }
        renderer.setPixelGrid(1, 1);
    };

    std::optional<OutlineNeighbourhood> boxAlone;
    if (alone) {
        boxAlone.emplace(edges, width, height);
        scene::Scene a = scene;
        a.studio.reflection = 0;
        a.studio.shadow = 0;
        large(a, 0, [&](const render::RgbaImage& band, int first) {
            boxAlone->take(band.rgba.data(), first, band.height);
        });
    }

    // Each band waits for the first row of the next, its neighbours below.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    render::RgbaImage pending;
    int pendingFirst = 0;
    std::vector<std::uint8_t> above; // the last row of the band before, as rendered
    const auto finish = [&](const std::uint8_t* below) {
        const int top = above.empty() ? 0 : 1;
        const int rows = top + pending.height + (below ? 1 : 0);
        render::RgbaImage part{width, rows, {}};
        part.rgba.reserve(row * rows);
        part.rgba.insert(part.rgba.end(), above.begin(), above.end());
        part.rgba.insert(part.rgba.end(), pending.rgba.begin(), pending.rgba.end());
        if (below) part.rgba.insert(part.rgba.end(), below, below + row);
        above.assign(pending.rgba.end() - static_cast<std::ptrdiff_t>(row), pending.rgba.end());
        const int partFirst = pendingFirst - top;
        const auto from =
            std::lower_bound(edges.begin(), edges.end(), pendingFirst,
                             [](const scene::EdgePixel& e, int y) { return e.y < y; });
        const auto to = std::lower_bound(from, edges.end(), pendingFirst + pending.height,
                                         [](const scene::EdgePixel& e, int y) { return e.y < y; });
        std::vector<scene::EdgePixel> here(from, to);
        for (scene::EdgePixel& e : here)
            e.y -= partFirst;
        if (!here.empty()) {
            if (boxAlone) {
                render::RgbaImage box{width, rows, std::vector<std::uint8_t>(part.rgba.size(), 0)};
                boxAlone->give(box, partFirst, rows);
                render::setEdgeCoverage(part, &box, here);
            } else {
                render::setEdgeCoverage(part, nullptr, here);
            }
        }
        std::uint8_t* out = part.rgba.data() + static_cast<std::size_t>(top) * row;
        render::layBackground(out, width, pendingFirst, pending.height, height, background);
        sink(out, pendingFirst, pending.height);
    };
    large(scene, passes - 1, [&](const render::RgbaImage& band, int first) {
        if (!pending.rgba.empty()) finish(band.rgba.data());
        pending = band;
        pendingFirst = first;
    });
    if (!pending.rgba.empty()) finish(nullptr);
}

} // namespace

render::RgbaImage renderShotInBands(render::Renderer& renderer, const Shot& shot, int width,
                                    int height, int bandRows) {
    checkSamples(shot, width, height);
    render::RgbaImage out{width, height, {}};
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    Shot bare = shot;
    // A trimmed file finds the box by its coverage; its background is laid after the cut.
    if (shot.output.trim >= 0) bare.studio.background = {};
    shotRows(
        renderer, bare, width, height,
        [&](const std::uint8_t* rows, int first, int count) {
            std::memcpy(out.rgba.data() + static_cast<std::size_t>(first) * width * 4, rows,
                        static_cast<std::size_t>(count) * width * 4);
        },
        {}, bandRows);
    return out;
}

namespace {

render::RgbaImage renderWhole(render::Renderer& renderer, const Shot& shot, int width, int height) {
    scene::Scene scene = sceneFor(shot);
    // A trimmed file finds the box by its coverage, so its background is laid after the cut;
    // a shot of more samples lays it after filtering down.
    if (shot.output.trim >= 0) scene.studio.background = {};
    if (shot.view.samples <= 4) return renderer.renderImage(scene, width, height);
    scene.studio.background = {};
    const int fx = factorX(shot.view.samples), fy = factorY(shot.view.samples);
    render::RgbaImage out = renderFiltered(renderer, scene, width, height, fx, fy);
    exactOutline(renderer, scene, out, fx, fy);
    if (shot.output.trim < 0) render::layBackground(out, shot.studio.background);
    return out;
}

} // namespace

render::RgbaImage renderShot(render::Renderer& renderer, const Shot& shot, int width, int height) {
    checkSamples(shot, width, height);
    // Gathered from bands, the frame alone is held, never the renders behind it; their buffers
    // are not kept. Nor are a large WebP shot's, whose encoder takes several times the frame.
    const bool whole = drawnWhole(shot, width, height, renderer.maxBitmapSize());
    render::RgbaImage out = whole ? renderWhole(renderer, shot, width, height)
                                  : renderShotInBands(renderer, shot, width, height, 0);
    if (!whole ||
        (formatOf(shot) == Format::Webp && static_cast<long long>(width) * height > kWebpKeeps)) {
        renderer.releaseRenderTargets();
    }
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
    throw StudioFrameError(
        std::string("the studio frame fills the view in this pose and view shape ") + text +
        "; wider, the camera would stand so near the box or the floor before it that the box "
        "shrinks");
}

void checkView(const scene::Scene& scene, int width, int height) {
    checkStudioFrame(scene, width, height);
    if (scene.studio.frame == scene::Frame::Studio) return;
    const scene::Mat4 toClip =
        scene.boxToClip(static_cast<float>(width), static_cast<float>(height));
    for (const std::vector<scene::Vec3>& solid : scene::meshOf(scene).solids) {
        for (const scene::Vec3& v : solid) {
            const scene::Vec4 c = scene::Vec4{v.x, v.y, v.z, 1} * toClip;
            // Before the near plane, or behind the eye.
            if (c.w > 0 && c.z >= -c.w) continue;
            throw ViewSettingsError(
                "the box reaches the camera in this pose: it is too deep or too long for the "
                "camera to stand outside it; --frame studio stands the camera back");
        }
    }
}

Framing framingOf(const Shot& shot, int width, int height, int maxBitmapSize, int maxEdge) {
    const scene::Scene s = sceneFor(shot);
    checkView(s, width, height);
    // A trimmed file of a product cut at the view's edge would pass for the whole product.
    if (shot.output.trim >= 0 && s.studio.frame != scene::Frame::Studio) {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        for (const std::vector<scene::Vec2>& hull : scene::outlinesInView(s, w, h)) {
            for (const scene::Vec2& p : hull) {
                if (p.x >= 0 && p.y >= 0 && p.x <= w && p.y <= h) continue;
                throw ViewSettingsError(
                    "the product reaches past the view's edge in this pose and distance, and "
                    "trimmed it would come out cut; --frame studio frames it whole, or a larger "
                    "--distance shows more");
            }
        }
    }
    // Margins alone wider than the largest file: refused before anything is rendered.
    if (shot.output.trim >= 0 && 2LL * shot.output.trim + 1 > maxEdge) {
        const std::string least = std::to_string(2LL * shot.output.trim + 1);
        throw ShotError("trim gives an image of at least " + least + " x " + least +
                        " pixels; the largest is " + std::to_string(maxEdge) + " pixels a side");
    }
    checkSamples(shot, width, height);
    if (drawnWhole(shot, width, height, maxBitmapSize)) return Framing::Whole;
    const long long pixels = static_cast<long long>(width) * height;
    if (formatOf(shot) == Format::Png) {
        // A trimmed view small enough to hold is gathered from bands and cut, in one pass
        // where bands straight into the file take two.
        return shot.output.trim >= 0 && pixels <= kGatheredTrimPixels ? Framing::Whole
                                                                      : Framing::Bands;
    }
    // The WebP encoder takes the whole picture, and several times its size besides.
    image::checkWebpSize(width, height);
    if (pixels > kMaxWebpPixels) {
        throw image::BitmapSavingFailed(
            "a WebP file of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels takes too much memory to encode; the largest holds " +
            std::to_string(kMaxWebpPixels) + " pixels (a PNG has no such limit)");
    }
    return Framing::Whole;
}

std::optional<image::Crop> renderShotToPng(render::Renderer& renderer, const Shot& shot, int width,
                                           int height, const image::ByteSink& sink,
                                           const std::function<void(double done)>& progress,
                                           render::RgbaImage* thumbnail, int maxEdge,
                                           int bandRows) {
    checkSamples(shot, width, height);
    if (shot.output.trim < 0) {
        image::PngStream png(width, height, image::withResolution(sink, shot.dpi));
        std::optional<image::Thumbnail> thumb;
        if (thumbnail && shot.output.thumbnailEdge > 0)
            thumb.emplace(width, height, shot.output.thumbnailEdge);
        shotRows(
            renderer, shot, width, height,
            [&](const std::uint8_t* rows, int, int count) {
                png.addRows(rows, count);
                if (thumb) thumb->addRows(rows, count);
            },
            progress, bandRows);
        png.finish();
        if (thumb) *thumbnail = thumb->finish();
        return std::nullopt;
    }
    // Trimmed: a first pass finds the covered rectangle, a second sends its rows, so that the
    // frame is never held.
    Shot bare = shot;
    bare.studio.background = {};
    int left = width, right = -1, top = -1, bottom = -1;
    const auto half = [&progress](double base) {
        return [&progress, base](double done) {
            if (progress) progress(base + done / 2);
        };
    };
    shotRows(
        renderer, bare, width, height,
        [&](const std::uint8_t* rows, int first, int count) {
            for (int y = 0; y < count; ++y) {
                const std::uint8_t* r = rows + static_cast<std::size_t>(y) * width * 4;
                int x0 = 0, x1 = width - 1;
                while (x0 < width && r[x0 * 4 + 3] == 0)
                    ++x0;
                if (x0 == width) continue;
                while (r[x1 * 4 + 3] == 0)
                    --x1;
                if (top < 0) top = first + y;
                bottom = first + y;
                left = std::min(left, x0);
                right = std::max(right, x1);
            }
        },
        half(0), bandRows);
    if (top < 0) throw ShotError("the box is not in the view: there is nothing to trim to");
    const image::Crop crop{left - shot.output.trim, top - shot.output.trim,
                           right - left + 1 + 2 * shot.output.trim,
                           bottom - top + 1 + 2 * shot.output.trim};
    checkTrimmedSize(crop, maxEdge);

    image::PngStream png(crop.width, crop.height, image::withResolution(sink, shot.dpi));
    std::optional<image::Thumbnail> thumb;
    if (thumbnail && shot.output.thumbnailEdge > 0) {
        thumb.emplace(crop.width, crop.height, shot.output.thumbnailEdge);
    }
    const std::size_t cropRow = static_cast<std::size_t>(crop.width) * 4;
    std::vector<std::uint8_t> out;
    int sent = 0; // rows of the crop sent
    // Rows [crop.y + sent, crop.y + sent + count) of the crop from view rows (null: beyond the
    // view), the background laid under them.
    const auto send = [&](const std::uint8_t* rows, int count) {
        out.assign(cropRow * static_cast<std::size_t>(count), 0);
        const int x0 = std::max(crop.x, 0), x1 = std::min(crop.x + crop.width, width);
        for (int y = 0; rows && y < count && x1 > x0; ++y) {
            std::memcpy(out.data() + y * cropRow + static_cast<std::size_t>(x0 - crop.x) * 4,
                        rows + (static_cast<std::size_t>(y) * width + x0) * 4,
                        static_cast<std::size_t>(x1 - x0) * 4);
        }
        render::layBackground(out.data(), crop.width, sent, count, crop.height,
                              shot.studio.background);
        png.addRows(out.data(), count);
        if (thumb) thumb->addRows(out.data(), count);
        sent += count;
    };
    // Margins above the view.
    for (int n = std::max(0, -crop.y); n > 0;) {
        const int count = std::min(n, 256);
        send(nullptr, count);
        n -= count;
    }
    shotRows(
        renderer, bare, width, height,
        [&](const std::uint8_t* rows, int first, int count) {
            const int from = std::max(first, crop.y + sent);
            const int to = std::min(first + count, crop.y + crop.height);
            if (to > from)
                send(rows + static_cast<std::size_t>(from - first) * width * 4, to - from);
        },
        half(0.5), bandRows);
    for (int n = crop.height - sent; n > 0;) {
        const int count = std::min(n, 256);
        send(nullptr, count);
        n -= count;
    }
    png.finish();
    if (thumb) *thumbnail = thumb->finish();
    return crop;
}

Format formatOf(const Shot& shot) {
    if (shot.output.format) return *shot.output.format;
    std::string ext =
        shot.output.file.size() >= 5 ? shot.output.file.substr(shot.output.file.size() - 5) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".webp" ? Format::Webp : Format::Png;
}

ShotFile encodeShot(const Shot& shot, const render::RgbaImage& frame, int maxEdge) {
    ShotFile file;
    const render::RgbaImage* image = &frame;
    render::RgbaImage trimmed;
    if (shot.output.trim >= 0) {
        file.crop = image::coveredBounds(frame, shot.output.trim);
        if (!file.crop) throw ShotError("the box is not in the view: there is nothing to trim to");
        checkTrimmedSize(*file.crop, maxEdge);
        trimmed = image::cropped(frame, *file.crop);
        render::layBackground(trimmed, shot.studio.background);
        image = &trimmed;
    }
    if (shot.output.thumbnailEdge > 0)
        file.thumbnail = image::Thumbnail::of(*image, shot.output.thumbnailEdge);
    file.bytes = formatOf(shot) == Format::Webp
                     ? image::encodeWebp(*image, shot.output.quality, shot.dpi)
                     : image::encodePng(*image);
    if (formatOf(shot) == Format::Png) image::addResolution(file.bytes, shot.dpi);
    return file;
}

} // namespace engine

namespace engine {

int pictureEdgeFor(const Shot& shot, int maxBitmapSize, int maxEdge) {
    const render::PixelSize size =
        render::exportPixelSize(shot.view.width, shot.view.height, shot.view.scale, maxEdge);
    const int larger = shot.view.samples == 64 ? 4 : shot.view.samples >= 8 ? 2 : 1;
    const long long edge = static_cast<long long>(std::max(size.width, size.height)) * larger;
    return static_cast<int>(std::clamp<long long>(edge, 1, std::max(1, maxBitmapSize)));
}

} // namespace engine
