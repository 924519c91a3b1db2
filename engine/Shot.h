#pragma once

#include "Arrangement.h"
#include "FileWrite.h"
#include "FullCover.h"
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

// The product's width, height and depth in any one unit, or "auto": from the pictures' own
// proportions (resolveAutoProportions).
struct Proportions {
    bool fromPictures = false;
    double width = scene::kDefaultWidth, height = scene::kDefaultHeight,
           depth = scene::kDefaultDepth;
    friend bool operator==(const Proportions&, const Proportions&) = default;
};

// Where the product is seen from and how large: its pose, the camera's angle of view, the
// view's size and the samples a pixel.
struct View {
    double x = 0, y = 20, z = 0;
    // The box's orientation exactly as a window held it after turns made in steps, whose
    // rounding x, y and z alone cannot give back; none: turned by x, then y, then z from the
    // start pose. Setting x, y or z to another value drops it: the pose is then theirs.
    std::optional<scene::Quat> orientation;
    double distance = 45;
    int width = 630, height = 439;
    double scale = 1;
    int samples = 4; // a pixel: 4 (the window's), 8, 16 or 64
};

// Where the shot goes and as what.
struct Output {
    std::string file;
    std::optional<Format> format; // none: by the output's extension, else PNG
    int quality = -1;             // WebP: below 0 lossless, else lossy at this quality
    int trim = -1;                // below 0: the whole view; else the box plus this margin
    int thumbnailEdge = 0; // above 0: a thumbnail of the file, this long a side at most, is made
};

// One box shot as the model holds it: what is shown (a product, or a scene of products), the
// view of it, the look (studio) and the output.
struct Shot {
    std::optional<std::string> mainPicture; // file name as bytes; none: the built-in picture
    std::optional<std::string> sidePicture;
    std::optional<std::string> backPicture; // none: the back shows the front picture
    // Masks of the front's spot finishes under a physical look, in the front picture's
    // coordinates (with a full cover, the cover's, cut as it is): a metal foil tinted by the
    // print, and a gloss varnish over the cover's finish (render::Material::Foil).
    std::optional<std::string> foilMask, spotGlossMask;
    int radius = 2; // as "Corner Radius:" shows it, tenths of a scene unit
    bool roundLeft = false;
    Proportions proportions;
    scene::Product product; // shape, spine fit and side, wall and page colours (ownBack: set
                            // by backPicture, or by a back picture sent as bytes)
    // A print-ready full cover (back, spine and front side by side with bleed) in place of the
    // three pictures and the proportions; cut as coverLayout says (its binding follows
    // product.spine).
    std::optional<std::string> coverPicture;
    image::CoverLayout coverLayout;
    image::Paper coverPaper = image::Paper::White; // for a spine from a page count
    image::CoverLabels coverLabels; // the cover's settings as the front end spells them
    int pdfPage = 1;                // the page of a PDF picture or cover
    int dpi = 0; // above 0: the resolution the file says it has, for print layouts

    // A scene: several products in place of the shot's own. Each is a Shot of which only the
    // product fields count (its pictures or full cover, shape, proportions, corner, spine,
    // colours, page, and the two below); the shot itself gives the view, the look and the
    // output. The set turns as one and is scaled as one product is, its largest extent the
    // camera's product extent; each product keeps its true size beside the others.
    std::vector<Shot> products;
    std::optional<std::string> sceneFile; // the file they were read from, if any
    scene::Arrangement arrangement;
    std::optional<scene::Colour> caseColour; // a slipcase's boards
    std::optional<scene::Size3> dimensions;  // a scene's product: its size in millimetres
    std::optional<scene::OwnPlace> place;    // a scene's product: where it stands of its own

    View view;
    scene::Studio studio; // the look: light, gloss, reflection, shadow, background, frame
    Output output;

    // Settings given that change nothing on this product, said to the user as warnings with
    // its pictures' (settleCover finds them): refusing them would break files that hold them.
    std::vector<std::string> notes;

    // Whether radius and product.spineFit were given (setShotSetting): until they are, they follow
    // the product, the original box's (2, around) or any other's (square corners, the spine
    // picture on its wall).
    bool radiusGiven = false, spineFitGiven = false;
};

// The most products a scene holds.
constexpr int kMostSceneProducts = 48;

// A scene's product's size in millimetres: its dimensions, else its full cover's trim and
// spine where those are in inches or millimetres, else its proportions with the larger of width
// and height 9 inches, as one product is drawn.
scene::Size3 realSizeOf(const Shot& product);

// A shot's picture that is drawn (a PDF or an SVG) is drawn this many pixels on its longest side:
// as many as the face can show in the file (the longest side of the view, of the larger render
// for more samples), within the renderer's largest picture.
int pictureEdgeFor(const Shot& shot, int maxBitmapSize, int maxEdge);

// The largest picture a drawn one is made for, the same on every machine so that its pixels are:
// the largest texture of the renderers we meet; a renderer with less fits the picture to its own.
constexpr int kMostPictureEdge = 16384;

// A shot whose settings cannot make a file; what() says why.
class ShotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings that together give no view of the box: refused as a wrong setting is, never a failure
// of the shot.
class ViewSettingsError : public ShotError {
public:
    using ShotError::ShotError;
};

// A studio frame asked for at an angle of view wider than the pose allows: a setting the user
// chose, as a size too small is.
class StudioFrameError : public ViewSettingsError {
public:
    using ViewSettingsError::ViewSettingsError;
};

// Renders the shot's view at width x height pixels. The renderer takes 4 samples a pixel;
// more are had by rendering 2 x 1 (8), 2 x 2 (16) or 4 x 4 (64) times larger and filtering
// down in linear light, and the pixels the box's outline crosses are given their exact coverage.
// A shot that is not drawn whole (see framingOf) is gathered from bands: only the frame is
// held. Throws ShotError when the larger render passes render::kMaxViewEdge a side.
render::RgbaImage renderShot(render::Renderer& renderer, const Shot& shot, int width, int height);

// The most pixels of the larger render (the view's own at 4 samples, 2, 4 or 16 times as many
// at 8, 16 or 64) drawn in one piece: its multisampled colour and depth, resolved colour and
// read-back image take about 40 bytes a pixel, so a shot drawn whole peaks near 420 MiB.
constexpr long long kWholeRenderPixels = render::kWholeViewPixels;

// The largest WebP file made: its frame is held whole for the encoder, which takes several
// times its size besides.
constexpr long long kMaxWebpPixels = 6'000'000;

// How a shot's image is made: whole in memory, or band by band (in columns past the renderer's
// edge) straight into its file, never held whole.
enum class Framing { Whole, Bands };

// Throws StudioFrameError when the scene asks for the studio frame at an angle of view wider
// than its pose allows in a view of that shape (see scene::studioFrameAngle).
void checkStudioFrame(const scene::Scene& scene, int width, int height);

// checkStudioFrame, and without the studio frame, ViewSettingsError when the product reaches the
// camera: the camera of the box frame stands where the default box leaves it room, and a product
// deep or long enough would be cut open by it or seen from inside.
void checkView(const scene::Scene& scene, int width, int height);

// The one choice between them: a shot whose larger render holds at most kWholeRenderPixels
// and fits the renderer's largest edge (maxBitmapSize) is drawn whole, as it always was; a
// larger PNG goes in bands, trimmed or not, of any number of samples; a larger WebP is
// gathered from bands into its frame (renderShot). Throws ShotError when trim margins alone
// would make the file larger than maxEdge a side, the larger render of more samples would
// pass render::kMaxViewEdge a side, or (checkStudioFrame) the studio frame cannot fill the
// view; BitmapSavingFailed for a WebP past its limits.
Framing framingOf(const Shot& shot, int width, int height, int maxBitmapSize, int maxEdge);

// Renders the shot band by band (in columns past the renderer's edge) straight into its PNG,
// the bytes handed to sink as they are made. Memory stays at a few bands whatever the size and
// the number of samples. A trimmed shot is rendered twice, first to find what it covers (the
// crop, answered; ShotError as encodeShot's when there is none or it passes maxEdge), then to
// send the crop's rows; bandRows > 0 sets the rows of the view a band holds. progress, when given,
// hears the part made so far after each band. A shot that asks for a thumbnail gets it in
// thumbnail, made from the rows as they pass.
std::optional<image::Crop> renderShotToPng(render::Renderer& renderer, const Shot& shot, int width,
                                           int height, const image::ByteSink& sink,
                                           const std::function<void(double done)>& progress = {},
                                           render::RgbaImage* thumbnail = nullptr,
                                           int maxEdge = render::kMaxViewEdge, int bandRows = 0);

// The shot gathered from bands of bandRows rows of the view (0: those renderShotToPng takes),
// as renderShot gives it: for checking bands against one piece.
render::RgbaImage renderShotInBands(render::Renderer& renderer, const Shot& shot, int width,
                                    int height, int bandRows);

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

// Proportions from the pictures: width to height from the front picture's, depth from the spine
// picture's width to height. Throws ShotError when they are further apart than
// scene::kMostProportion.
void resolveAutoProportions(Shot& shot, int mainWidth, int mainHeight, int sideWidth,
                            int sideHeight);

// Gives a product whose shape lays its front picture in the picture's own proportions
// (scene::shapes::takesFrontRatio) the proportions of its front picture, width x height
// pixels. Answers a warning, or empty text, when the shape shows only a part of it: a jewel
// case's square booklet, the middle of a picture of other proportions.
std::string takeFrontRatio(Shot& product, int width, int height);

// Throws ShotError unless width, height and depth are positive, finite and within
// scene::kMostProportion of each other.
void checkProportions(double width, double height, double depth);

// The scene as the window holds it after the user has moved the controls to the shot's values.
scene::Scene sceneFor(const Shot& shot);

} // namespace engine
