#include "Renderer.h"

#include "Background.h"
#include "BoxMesh.h"
#include "BoxPass.h"
#include "Floor.h"
#include "GlFunctions.h"
#include "GlLimits.h"
#include "Mipmap.h"
#include "MirrorPass.h"
#include "RenderError.h"
#include "RenderTargets.h"
#include "Scene.h"
#include "StudioPasses.h"
#include "TileView.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace render {
namespace {

static_assert(kPicturesAProduct == BoxMaterials::kPerProduct);

// Pixels drawn at once off-screen: 4096 x 4096, about 540 MB of multisampled colour and depth.
constexpr long long kBandBudgetPixels = 4096LL * 4096;

} // namespace

struct Renderer::State {
    GlFunctions gl;
    BoxPass box{gl};
    StudioPasses studio{gl};
    int maxSize = 0;

    RenderTargets targets{gl};

    bool bandsInPlace = false; // see setBandsInPlace

    // Each product's spine picture's average colour, opaque: its walls' when it names none.
    std::vector<scene::Colour> spineAverages{{0x80, 0x80, 0x80}};
    void setSpineAverage(int product, const std::uint8_t* px) {
        const auto at = static_cast<std::size_t>(product);
        if (at >= spineAverages.size()) spineAverages.resize(at + 1, {0x80, 0x80, 0x80});
        if (px[3] == 0) {
            spineAverages[at] = {0x80, 0x80, 0x80};
            return;
        }
        // Pictures are premultiplied.
        const auto straight = [&](std::uint8_t c) {
            return static_cast<std::uint8_t>(std::min(255, (c * 255 + px[3] / 2) / px[3]));
        };
        spineAverages[at] = {straight(px[0]), straight(px[1]), straight(px[2])};
    }
    scene::Colour spineAverage(std::size_t product) const {
        return product < spineAverages.size() ? spineAverages[product]
                                              : scene::Colour{0x80, 0x80, 0x80};
    }

    explicit State(const std::function<void*(const char*)>& loader) : gl(loader) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // One cleanup path for every GL object, also when the constructor stopped part-way.
    bool abandoned = false;

    ~State() {
        if (abandoned) return;
        targets.release();
        box.release();
        studio.release();
        drainErrors();
    }

    GLenum drainErrors() { return drainGlErrors(gl); }

    float pixelsPerUnitX = 1, pixelsPerUnitY = 1; // see setPixelGrid
    float offsetX = 0, offsetY = 0;               // see setSubpixelOffset

    void checkSize(int w, int h, int largest) const {
        if (w < 1 || h < 1 || w > largest || h > largest) {
            throw RenderError("Cannot render an image of " + std::to_string(w) + " x " +
                              std::to_string(h) + " pixels; the largest is " +
                              std::to_string(largest) + " x " + std::to_string(largest));
        }
    }

    // Draws the tile of columns [left, left + tileWidth) and rows [bandTop, bandTop +
    // bandHeight) (counted from the top) of a w x h view into the multisampled target, which is
    // tileWidth x bandHeight.
    void drawScene(const scene::Scene& s, int w, int h, int left, int tileWidth, int bandTop,
                   int bandHeight) {
        const bool inPlace = bandsInPlace && w <= maxSize && h <= maxSize;
        targets.ensureMultisampled(inPlace ? w : tileWidth, inPlace ? h : bandHeight);
        gl.BindFramebuffer(GL_FRAMEBUFFER, targets.multisampled());
        if (inPlace) {
            gl.Viewport(0, 0, w, h);
            gl.Enable(GL_SCISSOR_TEST);
            gl.Scissor(left, h - bandTop - bandHeight, tileWidth, bandHeight);
        } else {
            gl.Viewport(0, 0, tileWidth, bandHeight);
            gl.Disable(GL_SCISSOR_TEST);
        }
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.DepthMask(GL_TRUE);
        gl.ClearColor(0, 0, 0, 0);
        gl.ClearDepth(1.0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        const scene::BoxMesh mesh = scene::meshOf(s);
        if (mesh.triangles.empty()) return;
        // A set's products without pictures of their own (a slipcase's boards) show none.
        if (box.materials().products() < static_cast<int>(s.members.size()))
            box.materials().keepProducts(static_cast<int>(s.members.size()));

        gl.Enable(GL_MULTISAMPLE);
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LESS);
        gl.Disable(GL_CULL_FACE);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // pictures are premultiplied

        // The walls' colour is also what every picture lies on.
        if (s.members.empty()) {
            box.dress(0, s.box.product.wall.value_or(spineAverage(0)), s.box.product.pages);
            box.finish(0, s.studio.finish, s.box.product.finishes);
        }
        for (std::size_t i = 0; i < s.members.size(); ++i) {
            const scene::Product& p = s.members[i].product;
            box.dress(static_cast<int>(i), p.wall.value_or(spineAverage(i)), p.pages);
            box.finish(static_cast<int>(i), s.studio.finish, p.finishes);
        }
        std::vector<LitVertex> all = mesh.triangles;
        BoxTriangles reflected;
        if (studio.any() && s.studio.reflection > 0) {
            reflected = addReflection(all, mesh.runs, s, studio.mirror());
        }
        box.load(all);

        const TileView view = tileView(w, h, left, tileWidth, bandTop, bandHeight, inPlace);
        if (studio.any()) studio.drawBeneath(s, box, view, reflected);
        const BoxTriangles& whole = mesh.runs;
        if (s.studio.light > 0 || s.studio.physical()) {
            studio.drawLit(s, box, view, whole);
        } else {
            box.drawPlain(view.finish(s.boxToClip(view.unitsWidth, view.unitsHeight)),
                          s.box.Opacity, whole);
        }
        box.finish();
        gl.Disable(GL_SCISSOR_TEST);
    }

    // The tile's part of clip space stretched over the whole viewport, and the sub-pixel
    // offset, after the camera's projection.
    TileView tileView(int w, int h, int left, int tileWidth, int bandTop, int bandHeight,
                      bool inPlace) const {
        TileView view;
        view.unitsWidth = static_cast<float>(w) / pixelsPerUnitX;
        view.unitsHeight = static_cast<float>(h) / pixelsPerUnitY;
        if (!inPlace && (bandHeight != h || tileWidth != w)) {
            scene::Mat4 tile = scene::Mat4::identity();
            if (bandHeight != h) {
                const float scale = static_cast<float>(bandHeight) / static_cast<float>(h);
                const float centre =
                    1 - static_cast<float>(2 * bandTop + bandHeight) / static_cast<float>(h);
                tile.m[1][1] = 1 / scale;
                tile.m[3][1] = -centre / scale;
            }
            if (tileWidth != w) {
                const float scale = static_cast<float>(tileWidth) / static_cast<float>(w);
                const float centre =
                    static_cast<float>(2 * left + tileWidth) / static_cast<float>(w) - 1;
                tile.m[0][0] = 1 / scale;
                tile.m[3][0] = -centre / scale;
            }
            view.after = tile;
            view.anyAfter = true;
        }
        if (offsetX != 0 || offsetY != 0) {
            // A shift in normalised device coordinates, after the divide by w: it lands on
            // the clip-space x and y in proportion to w.
            scene::Mat4 shift = scene::Mat4::identity();
            shift.m[3][0] = 2 * offsetX / static_cast<float>(inPlace ? w : tileWidth);
            shift.m[3][1] = -2 * offsetY / static_cast<float>(inPlace ? h : bandHeight);
            view.after = view.anyAfter ? view.after * shift : shift;
            view.anyAfter = true;
        }
        return view;
    }

    // Once a render, before its bands: the studio camera, the floor and the shadow map. Answers
    // the scene to draw.
    scene::Scene prepareStudio(const scene::Scene& s, int w, int h) {
        const scene::Studio& look = s.studio;
        scene::Scene framed = look.frame == scene::Frame::Studio
                                  ? scene::studioFramed(s, static_cast<float>(w) / pixelsPerUnitX,
                                                        static_cast<float>(h) / pixelsPerUnitY)
                                  : s;
        studio.prepare(framed);
        return framed;
    }

    // Rows a band holds: as asked, else as many as keep the multisampled buffers within the
    // budget, so that large images are drawn in bands and images up to it in one piece.
    int bandRowsFor(int width, int height, int asked) const {
        if (asked > 0) return std::min(asked, height);
        if (static_cast<long long>(width) * height <= kWholeViewPixels) return height;
        return static_cast<int>(
            std::clamp<long long>(kBandViewPixels / width, 1, std::min(height, maxSize)));
    }

    // Draws rows [top, top + count) of a w x h view, in columns of at most column pixels, and
    // reads them back into dst as packed rows, top first; tile is scratch for the columns when
    // there are several.
    GLenum drawBand(const scene::Scene& s, int w, int h, int top, int count, int column,
                    std::uint8_t* dst, std::vector<std::uint8_t>& tile) {
        const size_t row = static_cast<size_t>(w) * 4;
        GLenum err = GL_NO_ERROR;
        for (int left = 0; left < w && err == GL_NO_ERROR; left += column) {
            const int columnsHere = std::min(column, w - left);
            drawScene(s, w, h, left, columnsHere, top, count);
            if (bandsInPlace && w <= maxSize && h <= maxSize) {
                targets.resolve(left, h - top - count, columnsHere, count);
            } else {
                targets.resolve(0, 0, columnsHere, count);
            }
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, targets.resolved());
            gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
            // GL hands rows bottom first.
            if (columnsHere == w) {
                gl.ReadPixels(0, 0, w, count, GL_RGBA, GL_UNSIGNED_BYTE, dst);
                for (int y = 0; y < count / 2; ++y) {
                    std::swap_ranges(dst + y * row, dst + (y + 1) * row,
                                     dst + (count - 1 - y) * row);
                }
            } else {
                const size_t tileRow = static_cast<size_t>(columnsHere) * 4;
                gl.ReadPixels(0, 0, columnsHere, count, GL_RGBA, GL_UNSIGNED_BYTE, tile.data());
                for (int y = 0; y < count; ++y) {
                    std::memcpy(dst + static_cast<size_t>(y) * row + static_cast<size_t>(left) * 4,
                                tile.data() + static_cast<size_t>(count - 1 - y) * tileRow,
                                tileRow);
                }
            }
            err = drainErrors();
        }
        return err;
    }
};

Renderer::Renderer(const std::function<void*(const char*)>& loader)
    : d(std::make_unique<State>(loader)) {
    const GlLimits limits = queryGlLimits(d->gl);
    d->maxSize = limits.maxSize;
    d->box.materials().setCapabilities(limits.textureStorage, limits.maxAnisotropy);
    d->box.build();
}

Renderer::~Renderer() = default;

void Renderer::abandonGlObjects() noexcept {
    d->abandoned = true;
}

int Renderer::maxBitmapSize() const {
    return d->maxSize;
}

void Renderer::preparePicture(Material material, int width, int height, int product) {
    if (width < 1 || height < 1 || width > d->maxSize || height > d->maxSize || product < 0 ||
        product >= kMostProducts) {
        throw RenderError("The picture does not fit the renderer");
    }
    d->box.materials().allocate(kPicturesAProduct * product + static_cast<int>(material), width,
                                height);
}

void Renderer::clearPicture(Material material, int product) {
    if (product < 0 || product >= kMostProducts) throw RenderError("No such product");
    d->box.materials().blank(kPicturesAProduct * product + static_cast<int>(material));
}

void Renderer::keepProducts(int products) {
    d->box.materials().keepProducts(std::clamp(products, 1, kMostProducts));
    d->spineAverages.resize(static_cast<std::size_t>(std::clamp(products, 1, kMostProducts)),
                            {0x80, 0x80, 0x80});
}

void Renderer::setPicture(Material material, const PixelView& p, const MipChain* mips,
                          int product) {
    if (p.bytesPerLine % 4 != 0 || p.bytesPerLine < p.width * 4 || !p.rgba) {
        throw RenderError("The picture does not fit the renderer");
    }
    preparePicture(material, p.width, p.height, product);
    // Built here rather than by glGenerateMipmap, which llvmpipe runs several times slower for
    // a picture of a few thousand pixels.
    MipChain built;
    if (!mips) {
        built = buildMipChain(p);
        mips = &built;
    }
    auto& gl = d->gl;
    d->drainErrors();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, p.bytesPerLine / 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (material == Material::Side)
        d->setSpineAverage(product, mips->empty() ? p.rgba : mips->back().rgba.data());
    int level = 1;
    for (const MipLevel& m : *mips) {
        gl.TexSubImage2D(GL_TEXTURE_2D, level++, 0, 0, m.width, m.height, GL_RGBA, GL_UNSIGNED_BYTE,
                         m.rgba.data());
    }
    if (d->drainErrors() != GL_NO_ERROR) throw RenderError("The picture could not be uploaded");
}

void Renderer::setPictureInBands(Material material, int width, int height, const RowFill& fill,
                                 int product) {
    preparePicture(material, width, height, product);
    auto& gl = d->gl;
    d->drainErrors();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const auto upload = [&gl, material, product, this](int level, int firstRow,
                                                       const PixelView& rows) {
        // The last level, a single pixel, is the picture's average.
        if (material == Material::Side && rows.width == 1 && rows.height == 1 && firstRow == 0) {
            d->setSpineAverage(product, rows.rgba);
        }
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rows.bytesPerLine / 4);
        gl.TexSubImage2D(GL_TEXTURE_2D, level, 0, firstRow, rows.width, rows.height, GL_RGBA,
                         GL_UNSIGNED_BYTE, rows.rgba);
    };
    MipStream mips(width, height, upload);
    // 16 MB of a 16384-pixel-wide picture a band: small beside the picture, large enough that
    // the calls cost nothing. Even, so that each band's rows pair up for the next level.
    const int bytesPerLine = width * 4;
    const int band = std::max(2, (1 << 24) / bytesPerLine) & ~1;
    std::vector<std::uint8_t> rows(static_cast<size_t>(bytesPerLine) * std::min(band, height));
    try {
        for (int top = 0; top < height; top += band) {
            const int count = std::min(band, height - top);
            fill(rows.data(), bytesPerLine, top, count);
            const PixelView slice{width, count, bytesPerLine, rows.data()};
            upload(0, top, slice);
            mips.addRows(slice);
        }
        mips.finish();
    } catch (...) {
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // A half-filled picture is never shown.
        d->box.materials().blank(kPicturesAProduct * product + static_cast<int>(material));
        throw;
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (d->drainErrors() != GL_NO_ERROR) throw RenderError("The picture could not be uploaded");
}

void Renderer::setPixelGrid(int perPixelX, int perPixelY) {
    d->pixelsPerUnitX = static_cast<float>(perPixelX);
    d->pixelsPerUnitY = static_cast<float>(perPixelY);
}

void Renderer::setSubpixelOffset(float dx, float dy) {
    d->offsetX = dx;
    d->offsetY = dy;
}

void Renderer::setBandsInPlace(bool inPlace) {
    d->bandsInPlace = inPlace;
}

void Renderer::setEnvironment(std::shared_ptr<const RadianceMap> map) {
    d->studio.setEnvironment(std::move(map));
}

void Renderer::releaseRenderTargets() {
    d->targets.giveBack();
}

void Renderer::releasePictures() {
    d->box.materials().keepProducts(1);
    d->box.materials().blankAll();
    const std::uint8_t clear[4] = {0, 0, 0, 0};
    d->spineAverages.resize(1);
    d->setSpineAverage(0, clear);
    d->gl.Finish();
    d->drainErrors();
}

std::size_t Renderer::heldBytes() const {
    std::size_t n = d->box.materials().heldBytes();
    n += d->targets.heldBytes();
    return n;
}

RgbaImage Renderer::renderImage(const scene::Scene& scene, int width, int height, int bandRows) {
    RgbaImage out;
    renderInto(scene, width, height, out, bandRows);
    // A large export's buffers (hundreds of megabytes with four samples) are not kept waiting
    // for the next frame of the view.
    if (static_cast<long long>(width) * height > kBandBudgetPixels) d->targets.giveBack();
    return out;
}

void Renderer::renderInto(const scene::Scene& asked, int width, int height, RgbaImage& out,
                          int bandRows) {
    d->checkSize(width, height, d->maxSize);
    d->drainErrors();
    const scene::Scene scene = d->prepareStudio(asked, width, height);
    const int band = d->bandRowsFor(width, height, bandRows);
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    d->targets.ensureResolved(width, band);

    // Read straight into the image, whose memory the window reuses from frame to frame.
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<std::uint8_t> noTile;
    GLenum err = GL_NO_ERROR;
    for (int top = 0; top < height && err == GL_NO_ERROR; top += band) {
        err = d->drawBand(scene, width, height, top, std::min(band, height - top), width,
                          out.rgba.data() + static_cast<size_t>(top) * row, noTile);
    }
    d->gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (err != GL_NO_ERROR) throw RenderError("The rendered image could not be read back");
    layBackground(out, scene.studio.background);
}

void Renderer::renderBands(const scene::Scene& asked, int width, int height, const BandSink& sink,
                           int bandRows, int columnWidth) {
    d->checkSize(width, height, kMaxViewEdge);
    d->drainErrors();
    const scene::Scene scene = d->prepareStudio(asked, width, height);
    const int band = d->bandRowsFor(width, height, bandRows);
    // Wider than the renderer's images: each band is drawn in columns.
    const int column = std::min(columnWidth > 0 ? columnWidth : width, d->maxSize);
    if (band > d->maxSize) d->checkSize(width, band, d->maxSize);
    d->targets.ensureResolved(std::min(column, width), band);

    std::vector<std::uint8_t> rows(static_cast<size_t>(width) * 4 * static_cast<size_t>(band));
    std::vector<std::uint8_t> tile(column == width ? 0 : static_cast<size_t>(column) * band * 4);
    GLenum err = GL_NO_ERROR;
    for (int top = 0; top < height && err == GL_NO_ERROR; top += band) {
        const int rowsHere = std::min(band, height - top);
        err = d->drawBand(scene, width, height, top, rowsHere, column, rows.data(), tile);
        if (err != GL_NO_ERROR) break;
        layBackground(rows.data(), width, top, rowsHere, height, scene.studio.background);
        sink(rows.data(), top, rowsHere);
    }
    d->gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (err != GL_NO_ERROR) throw RenderError("The rendered image could not be read back");
}

} // namespace render
