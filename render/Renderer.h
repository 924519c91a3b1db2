#pragma once

#include "Environment.h"
#include "Mipmap.h"
#include "Pixels.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace scene {
struct Scene;
}

namespace render {

// The largest view renderBands draws, pixels a side.
constexpr int kMaxViewEdge = 32768;

// A view of at most kWholeViewPixels is drawn in one piece, a larger one in bands of about
// kBandViewPixels: multisampled colour and depth, resolved colour and the image read back take
// about 40 bytes a pixel, so one piece peaks near 420 MiB. The engine draws its shots by the same
// rule, so the window's export is the command line's file at every size.
constexpr long long kWholeViewPixels = 6'000'000;
constexpr long long kBandViewPixels = 4LL << 20;

// The front picture (and the back's, unless the scene's product has its own back), the spine
// picture, the back's own, and the masks of the front's spot finishes under a physical look: a
// metal foil and a gloss varnish, each laid where its mask's luminance over black is (white and
// opaque: all of it; black or clear: none), stretched over the front as its picture is.
enum class Material { Main, Side, Back, Foil, SpotGloss };

// The pictures of one product, a texture each.
constexpr int kPicturesAProduct = 5;

// The most products of a set that have pictures of their own.
constexpr int kMostProducts = 64;

// Draws the box scene with OpenGL 3.3 core. Every call needs the context the renderer was made
// on to be current; the renderer never makes a context current itself.
class Renderer {
public:
    // Resolves the GL entry points through loader; throws RenderError when the context cannot
    // serve the renderer.
    explicit Renderer(const std::function<void*(const char*)>& loader);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The largest picture, texture or image edge the context can take.
    int maxBitmapSize() const;

    // Replaces the picture of a material; pictures larger than maxBitmapSize() are refused.
    // mips, when given, must be buildMipChain(picture); otherwise it is built here. product: the
    // member of a set whose picture it is (0 for the box alone), below kMostProducts.
    void setPicture(Material material, const PixelView& picture, const MipChain* mips = nullptr,
                    int product = 0);

    // Keeps the pictures of the first products (at least one) and gives back the others'.
    void keepProducts(int products);

    // As setPicture, for a picture too large to keep twice in memory: it is asked for in bands
    // of rows, fill(rows, bytesPerLine, firstRow, count) writing rows [firstRow, firstRow +
    // count) as premultiplied RGBA, and goes up band by band with its mip levels made as it
    // goes. When fill throws, the material is left without a picture and the exception passes.
    using RowFill =
        std::function<void(std::uint8_t* rows, int bytesPerLine, int firstRow, int count)>;
    void setPictureInBands(Material material, int width, int height, const RowFill& fill,
                           int product = 0);

    // Sets aside the memory for a picture of that size ahead of setPicture, so that the cost of
    // fresh memory can overlap other work.
    void preparePicture(Material material, int width, int height, int product = 0);

    // Leaves a material without a picture, giving back its memory: a mask then lays no finish.
    void clearPicture(Material material, int product = 0);

    // The decoded map (readEnvironment's) of the environment file that the scenes rendered
    // after name (scene::Studio::environmentFile); a map of the same content as one of the last
    // few is not prefiltered again.
    void setEnvironment(std::shared_ptr<const RadianceMap> map);

    // Renders the scene off-screen and reads it back. Images above 4096 x 4096 pixels are drawn
    // in bands of rows to bound memory; bandRows > 0 forces bands of that many rows.
    RgbaImage renderImage(const scene::Scene& scene, int width, int height, int bandRows = 0);

    // Renders a view of up to kMaxViewEdge pixels a side without ever holding it whole: band by
    // band of bandRows rows (0: a band of about 16 Mpixel), each band in columns of at most
    // columnWidth (0: as wide as the renderer allows), handing sink each band's premultiplied
    // rows, top first and packed, in order. The pixels are renderImage's, but for the one-sample
    // differences along band edges that bands have anyway.
    using BandSink = std::function<void(const std::uint8_t* rows, int firstRow, int count)>;
    void renderBands(const scene::Scene& scene, int width, int height, const BandSink& sink,
                     int bandRows = 0, int columnWidth = 0);

    // As renderImage, into an image whose memory is reused from call to call: the window's
    // frames, one after the other at the same size, then cost no fresh memory.
    void renderInto(const scene::Scene& scene, int width, int height, RgbaImage& out,
                    int bandRows = 0);

    // Renders that follow make perPixelX x perPixelY image pixels for each pixel of the view
    // they show: the view keeps the shape of the image's size divided by these, so that an
    // image rendered 2 x 1 times larger shows the same view, to be filtered down. 1 x 1 by
    // default.
    void setPixelGrid(int perPixelX, int perPixelY);

    // Renders that follow move the whole picture by (dx, dy) image pixels (x right, y down),
    // so that several renders at different sub-pixel offsets can be averaged into one with
    // more samples a pixel. (0, 0) by default.
    void setSubpixelOffset(float dx, float dy);

    // Off by default. On: bands of a view the renderer's images can hold are drawn into a
    // target of the whole view's size, each band scissored in, so that every sample and every
    // interpolated value is the one drawn in one piece and bands make the same bytes as one
    // piece, at the memory of one piece (the driver fills a target's memory when it makes
    // it). For checking what is made of bands against one piece; bands drawn as usual differ
    // from one piece by a sample along their edges and a rounding here and there.
    void setBandsInPlace(bool inPlace);

    // Frees the off-screen images kept from the last render for the next one of its size; for
    // a long-lived owner that has gone idle after large renders.
    void releaseRenderTargets();

    // Gives back the memory of both materials' pictures, leaving them blank until the next
    // setPicture; for a long-lived owner that has gone idle (a large picture's texture takes
    // as much memory as its decoded pixels).
    void releasePictures();

    // The bytes of the pictures and off-screen images kept between renders, as their sizes
    // give them (the driver's own overhead aside).
    std::size_t heldBytes() const;

    // For an owner whose context is gone or cannot be made current: the GL objects are
    // forgotten, not deleted, so the destructor makes no GL call (the objects go with the
    // context).
    void abandonGlObjects() noexcept;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace render
