#pragma once

#include "FileWrite.h"
#include "Pixels.h"
#include "Renderer.h"
#include "Scene.h"
#include "Trim.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

enum class Format { Png, Webp };

// One box shot: the settings of the window that it shows, and where it goes.
struct Shot {
    std::optional<std::string> mainPicture; // file name as bytes; none: the built-in picture
    std::optional<std::string> sidePicture;
    double x = 0, y = 20, z = 0;
    int radius = 2; // as "Corner Radius:" shows it, tenths of a scene unit
    bool roundLeft = false;
    double distance = 45;
    int width = 630, height = 439;
    double scale = 1;
    std::string output;
    std::optional<Format> format; // none: by the output's extension, else PNG
    int quality = -1;             // WebP: below 0 lossless, else lossy at this quality
    int trim = -1;                // below 0: the whole view; else the box plus this margin
    int samples = 4;              // a pixel: 4 (the window's), 8, 16 or 64
    scene::Studio studio;         // light, gloss, reflection, shadow, background, frame
    int thumbnailEdge = 0; // above 0: a thumbnail of the file, this long a side at most, is made
};

// A shot whose settings cannot make a file; what() says why.
class ShotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Renders the shot's view at width x height pixels. The renderer takes 4 samples a pixel;
// more are had by rendering 2 x 1 (8), 2 x 2 (16) or 4 x 4 (64) times larger and filtering
// down in linear light, and the pixels the box's outline crosses are given their exact coverage.
// Throws ShotError when the larger render exceeds the renderer's limit.
render::RgbaImage renderShot(render::Renderer& renderer, const Shot& shot, int width, int height);

// Above this many pixels a plain PNG shot is rendered band by band straight into its file.
constexpr long long kStreamedPixels = 4096ll * 4096;

// How a shot's image is made: whole in memory, or band by band (in columns past the renderer's
// edge) straight into its file, never held whole.
enum class Framing { Whole, Bands };

// Throws ShotError when the scene asks for the studio frame at an angle of view wider than its
// pose allows in a view of that shape (see scene::studioFrameAngle).
void checkStudioFrame(const scene::Scene& scene, int width, int height);

// The one choice between them, from both edges: a plain PNG goes in bands when it holds more
// than kStreamedPixels or either edge passes maxBitmapSize, the renderer's largest edge.
// Trimming, extra samples and WebP need the whole frame. Throws ShotError (trimming) or
// BitmapSavingFailed (WebP) when that frame cannot be had, or when trim margins alone would
// make the file larger than maxEdge a side, or (checkStudioFrame) when the studio frame cannot
// fill the view; for extra samples renderShot says why.
Framing framingOf(const Shot& shot, int width, int height, int maxBitmapSize, int maxEdge);

// Renders the shot band by band (in columns past the renderer's edge) straight into its PNG,
// the bytes handed to sink as they are made. Memory stays at a few bands whatever the size.
// done, when given, hears the part of the rows made so far after each band. A shot that asks
// for a thumbnail gets it in thumbnail, made from the rows as they pass.
void renderShotToPng(render::Renderer& renderer, const Shot& shot, int width, int height,
                     const image::ByteSink& sink,
                     const std::function<void(double done)>& progress = {},
                     render::RgbaImage* thumbnail = nullptr);

// The format the shot's file gets: the one asked for, else ".webp" names WebP, else PNG.
Format formatOf(const Shot& shot);

// A shot's file as it leaves the program, and the crop it was cut to, if trimmed.
struct ShotFile {
    std::vector<std::uint8_t> bytes;
    std::optional<image::Crop> crop;
    render::RgbaImage thumbnail; // of the pixels encoded, when the shot asks for one
};

// Trims and encodes a rendered frame as the shot asks. The trim's margins may reach beyond the
// frame, but the file never has more than maxEdge pixels a side. Throws ShotError for a
// trimmed shot that shows nothing or would pass maxEdge (before any memory is taken for it),
// BitmapSavingFailed for a size the format cannot hold.
ShotFile encodeShot(const Shot& shot, const render::RgbaImage& frame, int maxEdge);

// The scene as the window holds it after the user has moved the controls to the shot's values.
scene::Scene sceneFor(const Shot& shot);

} // namespace engine
