#include "BoxMesh.h"
#include "Downsample.h"
#include "GlFunctions.h"
#include "HeadlessContext.h"
#include "Mipmap.h"
#include "RenderError.h"
#include "Renderer.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

using namespace scene;
using Rgb = std::array<int, 3>;

namespace {

// A picture split into four coloured quarters, so orientation and mirroring show.
struct QuarterPicture {
    // Declared before rgba because the constructor sizes rgba from it, and members are initialised
    // in the order they are declared.
    int size = 64;
    std::vector<std::uint8_t> rgba;
    QuarterPicture(Rgb tl, Rgb tr, Rgb bl, Rgb br) : rgba(size * size * 4) {
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Row 0 is the top. Pixel (40, 10) lies in the upper half and right of column 32,
                // so it takes tr, and its bytes start at (10 * 64 + 40) * 4 = 2720.
                const Rgb& c = y < size / 2 ? (x < size / 2 ? tl : tr) : (x < size / 2 ? bl : br);
                std::uint8_t* p = &rgba[(y * size + x) * 4];
                p[0] = static_cast<std::uint8_t>(c[0]);
                p[1] = static_cast<std::uint8_t>(c[1]);
                p[2] = static_cast<std::uint8_t>(c[2]);
                p[3] = 255;
            }
    }
    // The view only points into rgba, so it is good for as long as this object lives. Where a
    // temporary is passed straight to setPicture, that is until the end of the statement.
    render::PixelView view() const { return {size, size, size * 4, rgba.data()}; }
};

// The corners of the two pictures share no colour, so a sampled pixel tells both which picture it
// came from and which quarter.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};
constexpr Rgb kCyan{0, 255, 255}, kMagenta{255, 0, 255}, kWhite{255, 255, 255},
    kGrey{128, 128, 128};

class RenderTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The context has to come first, as the renderer
    // fetches its GL functions through it.
    static void SetUpTestSuite() {
        context.emplace();
        renderer.emplace(render::HeadlessContext::getProcAddress);
        renderer->setPicture(render::Material::Main,
                             QuarterPicture(kRed, kGreen, kBlue, kYellow).view());
        renderer->setPicture(render::Material::Side,
                             QuarterPicture(kCyan, kMagenta, kWhite, kGrey).view());
    }
    // Undone in reverse, so the renderer is destroyed while its context still exists.
    static void TearDownTestSuite() {
        renderer.reset();
        context.reset();
    }

    // Optional, so that nothing is created when the program loads; the objects begin in
    // SetUpTestSuite and end in TearDownTestSuite.
    static inline std::optional<render::HeadlessContext> context;
    static inline std::optional<render::Renderer> renderer;
    static constexpr int W = 630, H = 439;

    // Cuts the point down to the pixel that contains it and returns its colour. Premultiplied
    // bytes equal the plain colour only at full alpha, which is therefore expected as well.
    static Rgb colourAt(const render::RgbaImage& img, Vec2 p) {
        const std::uint8_t* px = img.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
        EXPECT_EQ(px[3], 255) << "at " << p.x << ", " << p.y;
        return {px[0], px[1], px[2]};
    }
    // Turns a place on a face, with u and v from 0 at the left and top to 1, into image pixels. u
    // = 0.2 becomes x = -0.3 * Width, since the box is centred on its origin. z picks the plane,
    // so the back face can be asked for too.
    static Vec2 onFront(const Scene& s, float u, float v, float z) {
        return s.projectToView(
            {u * s.box.Width - s.box.Width / 2, v * s.box.Height - s.box.Height / 2, z}, W, H);
    }
};

// Signed distance of p from the convex polygon's edges; positive inside.
float insideDistance(const std::vector<Vec2>& hull, Vec2 p) {
    // A start larger than any distance in an image, lowered by every edge in turn.
    float d = 1e9f;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
        const float ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
        // Two equal neighbouring points form no edge, and dividing by their length would be a
        // division by zero.
        if (len == 0) continue;
        // The cross product over the edge's length is the distance to the edge's line, and the
        // smallest one decides. For the edge (0, 0) to (0, 10) and p = (2, 5) it is (2 * 10 - 5 *
        // 0) / 10 = 2. Outside, the value never overstates how far away the polygon is, so a
        // result below -1 really is more than a pixel off.
        d = std::min(d, ((p.x - a.x) * ey - (p.y - a.y) * ex) / len);
    }
    return d;
}

// Builds the hull as two chains over the sorted points, first along one side from left to right,
// then back along the other. The points (0,0), (1,0), (1,1) and (0,1) come out in that order.
std::vector<Vec2> convexHull(std::vector<Vec2> pts) {
    std::sort(pts.begin(), pts.end(),
              [](Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Room for both chains before points are dropped; k counts how much of it is in use.
    std::vector<Vec2> h(2 * pts.size());
    size_t k = 0;
    const auto cross = [](Vec2 o, Vec2 a, Vec2 b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    for (size_t i = 0; i < pts.size(); ++i) {
        // The last point goes while it does not make a strict left turn. The "<=" also removes
        // repeated points and points along a straight edge.
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            --k;
        h[k++] = pts[i];
    }
    // Starts from the second-last point, as the last one already ends the first chain. The limit t
    // keeps the loop below from taking points of that chain away.
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            --k;
        h[k++] = pts[i];
    }
    // The second chain ends on the point the first began with, so that repeat is cut off.
    h.resize(k - 1);
    return h;
}

} // namespace

// The outline is worked out twice, by the GPU and by projecting the mesh on the CPU, and both must
// agree to within a pixel.
TEST_F(RenderTest, CoverageMatchesTheProjectedBoxAndTheRestIsTransparent) {
    Scene turned;
    turned.box.setRotationAngleX(35);
    turned.box.setRotationAngleZ(10);
    for (const Scene& s : {Scene(), turned}) {
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        ASSERT_EQ(img.width, W);
        ASSERT_EQ(img.height, H);
        std::vector<Vec2> projected;
        // Every triangle corner is projected, with many repeats, and the hull of those points is
        // taken as the outline.
        const BoxMesh mesh = buildBoxMesh(s.box);
        for (const Vertex& v : mesh.triangles)
            projected.push_back(s.projectToView({v.x, v.y, v.z}, W, H));
        // In pixel coordinates y runs down, which flips the hull's winding.
        std::vector<Vec2> hull = convexHull(projected);
        // insideDistance is positive inside only for the opposite order to the one convexHull
        // returns: for its edge (0, 0) to (1, 0) the point (0.5, 0.5) gives -0.5, and with the
        // edge reversed 0.5.
        std::reverse(hull.begin(), hull.end());
        int inside = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* px = img.pixel(x, y);
                // Measured from the middle of the pixel. Pixels within 1 of the outline are left
                // unjudged, since anti-aliasing may give them any coverage.
                const float d = insideDistance(hull, {x + 0.5f, y + 0.5f});
                if (d > 1) {
                    ++inside;
                    ASSERT_EQ(px[3], 255) << x << ", " << y;
                } else if (d < -1) {
                    ASSERT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0)
                        << x << ", " << y;
                }
            }
        }
        // Makes sure that a good part of the 276,570 pixels was really tested as covered; a tiny
        // or displaced box could pass the loop almost unexamined.
        EXPECT_GT(inside, 20000);
    }
}

TEST_F(RenderTest, FrontShowsThePictureUprightAndTheBackMirrored) {
    Scene front;
    front.box.setRotationAngleY(0); // all three at 0: facing the camera squarely
    // At rotation 0 the front face is the one at negative z, and the back face lies at positive z.
    const float zFront = -front.box.Depth / 2;
    const render::RgbaImage a = renderer->renderImage(front, W, H);
    // 0.2 and 0.8 fall well inside the quarters, away from the borders at 0.5, where filtering
    // mixes neighbouring colours.
    EXPECT_EQ(colourAt(a, onFront(front, 0.2f, 0.2f, zFront)), kRed);
    EXPECT_EQ(colourAt(a, onFront(front, 0.8f, 0.2f, zFront)), kGreen);
    EXPECT_EQ(colourAt(a, onFront(front, 0.2f, 0.8f, zFront)), kBlue);
    EXPECT_EQ(colourAt(a, onFront(front, 0.8f, 0.8f, zFront)), kYellow);
    EXPECT_LT(onFront(front, 0.2f, 0.5f, zFront).x, onFront(front, 0.8f, 0.5f, zFront).x);

    Scene back;
    back.box.setRotationAngleY(180);
    const float zBack = back.box.Depth / 2;
    const render::RgbaImage b = renderer->renderImage(back, W, H);
    // The same u and v still meet the same colours, because they are fixed to the box and turn
    // with it; only the place on the screen changes.
    EXPECT_EQ(colourAt(b, onFront(back, 0.2f, 0.2f, zBack)), kRed);
    EXPECT_EQ(colourAt(b, onFront(back, 0.8f, 0.8f, zBack)), kYellow);
    // Seen from behind, the picture's left edge is on the right of the screen.
    EXPECT_GT(onFront(back, 0.2f, 0.5f, zBack).x, onFront(back, 0.8f, 0.5f, zBack).x);
}

TEST_F(RenderTest, RightWallShowsTheTopBandOfTheSidePictureMirrored) {
    const Scene s; // turned 20 degrees: the right wall faces the camera a little
    const render::RgbaImage img = renderer->renderImage(s, W, H);
    // The right wall is the plane at x = Width / 2, and its u runs along the depth.
    const float x = s.box.Width / 2, d = s.box.Depth;
    // u = 0 is the back edge at z = d / 2 and u = 1 the front edge at -d / 2, so u = 0.25 lies at
    // z = d / 4.
    const auto wall = [&](float u, float y) {
        return s.projectToView({x, y, d / 2 - u * d}, W, H);
    };
    // v on the right wall runs from about 0.208 to 0.505: only the picture's top half shows.
    for (float y : {-3.0f, 0.0f, 2.5f}) {
        // Cyan and magenta are the side picture's upper quarters. The heights tried keep clear of
        // the lowest strip of the wall, where v passes 0.5 and the lower quarters begin.
        EXPECT_EQ(colourAt(img, wall(0.25f, y)), kCyan) << y;
        EXPECT_EQ(colourAt(img, wall(0.75f, y)), kMagenta) << y;
        // The picture's left (u = 0, the back edge) appears on the right: mirrored.
        EXPECT_GT(wall(0.25f, y).x, wall(0.75f, y).x);
    }
}

TEST_F(RenderTest, RendersAreByteIdenticalAndSizeFollowsTheRequest) {
    const Scene s;
    const render::RgbaImage a = renderer->renderImage(s, W, H);
    // A render at another size goes between the two equal ones, so the third cannot simply profit
    // from targets still set up by the first.
    const render::RgbaImage b = renderer->renderImage(s, 320, 200);
    const render::RgbaImage c = renderer->renderImage(s, W, H);
    EXPECT_EQ(b.width, 320);
    EXPECT_EQ(b.height, 200);
    EXPECT_EQ(a.rgba, c.rgba);
    // Targets given back while idle are made again, to the same pixels.
    renderer->releaseRenderTargets();
    // Giving the targets back must cost time only: the next render makes new ones without being
    // told to.
    EXPECT_EQ(renderer->renderImage(s, W, H).rgba, a.rgba);
}

TEST_F(RenderTest, ImagesDrawnInBandsMatchOnePiece) {
    Scene s;
    s.box.setRotationAngleX(25);
    const render::RgbaImage whole = renderer->renderImage(s, W, H);
    // 100 rows leave a last band of 39 and 7 rows one of 5, so a short final band is covered both
    // times.
    for (int rows : {100, 7}) {
        const render::RgbaImage banded = renderer->renderImage(s, W, H, rows);
        ASSERT_EQ(banded.rgba.size(), whole.rgba.size());
        size_t differing = 0;
        for (size_t i = 0; i < whole.rgba.size(); ++i) {
            // At most one of the four samples of an edge pixel may land the other way.
            ASSERT_LE(std::abs(whole.rgba[i] - banded.rgba[i]), 64) << "byte " << i;
            differing += whole.rgba[i] != banded.rgba[i];
        }
        // The image has 1,106,280 bytes, so at most 220 of them may differ at all; this catches a
        // seam that the limit on each byte would let through.
        EXPECT_LT(differing, whole.rgba.size() / 5000) << rows << " rows a band";
    }
}

TEST_F(RenderTest, EdgesAreAntiAliasedWithPremultipliedColour) {
    const render::RgbaImage img = renderer->renderImage(Scene(), W, H);
    int partial = 0;
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        const std::uint8_t a = img.rgba[i + 3];
        if (a > 0 && a < 255) {
            ++partial;
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(img.rgba[i + c], a);
        }
    }
    EXPECT_GT(partial, 200); // the outline's edges blend over several hundred pixels
}

TEST_F(RenderTest, NothingIsDrawnForAFlatBoxOrRefusedSizes) {
    Scene s;
    s.box.Width = 0;
    // A box without width is not an error: an image of the full size comes back, with every byte
    // zero.
    const render::RgbaImage img = renderer->renderImage(s, 64, 64);
    EXPECT_TRUE(std::all_of(img.rgba.begin(), img.rgba.end(), [](auto v) { return v == 0; }));
    const int max = renderer->maxBitmapSize();
    EXPECT_GE(max, 4096);
    EXPECT_THROW(renderer->renderImage(s, 0, 10), render::RenderError);
    // One past the reported maximum, so the limit is tested exactly where it begins.
    EXPECT_THROW(renderer->renderImage(s, max + 1, 10), render::RenderError);
}

// A loader that hands the renderer the real GL functions with failures and limits put in:
// framebuffers that come out incomplete with an error left pending, as a failed allocation
// does, and an older context's version and extensions.
namespace faulty {
// The real functions are filled in by loader when a Renderer asks for them, and the wrappers below
// call through them. They are globals, so they hold whatever the latest such renderer was given.
PFNGLGETERRORPROC realGetError;
PFNGLCHECKFRAMEBUFFERSTATUSPROC realCheckStatus;
PFNGLGETINTEGERVPROC realGetIntegerv;
PFNGLGETSTRINGIPROC realGetStringi;
bool failFramebuffers = false;
// An error waiting to be reported by the next getError call, as the driver's own would be.
GLenum pending = GL_NO_ERROR;
GLint major = 0, minor = 0; // 0: the context's own
bool hideTextureStorage = false;
// Shaders and programs made and deleted, and which build step is made to fail.
PFNGLCREATESHADERPROC realCreateShader;
PFNGLDELETESHADERPROC realDeleteShader;
PFNGLCREATEPROGRAMPROC realCreateProgram;
PFNGLDELETEPROGRAMPROC realDeleteProgram;
PFNGLGETSHADERIVPROC realGetShaderiv;
PFNGLGETPROGRAMIVPROC realGetProgramiv;
// Created minus deleted, over every renderer made through loader; back at 0 means that nothing was
// left behind.
int shadersAlive = 0, programsAlive = 0;
bool failFragmentShader = false, failLink = false;
// The most recently created fragment shader, so that the compile fault hits it and leaves the
// vertex shader successful.
GLuint fragmentShader = 0;

GLuint APIENTRY createShader(GLenum type) {
    ++shadersAlive;
    const GLuint s = realCreateShader(type);
    if (type == GL_FRAGMENT_SHADER) fragmentShader = s;
    return s;
}
void APIENTRY deleteShader(GLuint s) {
    // GL ignores the deletion of name 0, so counting it would take off an object that never
    // existed.
    if (s) --shadersAlive;
    realDeleteShader(s);
}
GLuint APIENTRY createProgram() {
    ++programsAlive;
    return realCreateProgram();
}
void APIENTRY deleteProgram(GLuint p) {
    if (p) --programsAlive;
    realDeleteProgram(p);
}
void APIENTRY getShaderiv(GLuint s, GLenum name, GLint* v) {
    // The driver answers first and only this one result is replaced afterwards, so the shader has
    // in truth compiled and exists as a real object to be cleaned up.
    realGetShaderiv(s, name, v);
    if (name == GL_COMPILE_STATUS && failFragmentShader && s == fragmentShader) *v = GL_FALSE;
}
void APIENTRY getProgramiv(GLuint p, GLenum name, GLint* v) {
    realGetProgramiv(p, name, v);
    if (name == GL_LINK_STATUS && failLink) *v = GL_FALSE;
}

GLenum APIENTRY getError() {
    // The planted error is handed out once and then cleared, as GL does with its flags. An error
    // of the driver's own stays queued for the following call.
    const GLenum e = pending;
    pending = GL_NO_ERROR;
    return e != GL_NO_ERROR ? e : realGetError();
}
GLenum APIENTRY checkFramebufferStatus(GLenum target) {
    const GLenum status = realCheckStatus(target);
    // With the flag up, even a complete framebuffer is reported as incomplete, and an
    // out-of-memory error is left for whoever asks next.
    if (!failFramebuffers) return status;
    pending = GL_OUT_OF_MEMORY;
    return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
}
void APIENTRY getIntegerv(GLenum name, GLint* v) {
    realGetIntegerv(name, v);
    if (name == GL_MAJOR_VERSION && major) *v = major;
    // Tied to major, not minor, because a minor version of 0 is a real value and cannot mean
    // "unchanged".
    if (name == GL_MINOR_VERSION && major) *v = minor;
}
const GLubyte* APIENTRY getStringi(GLenum name, GLuint i) {
    const GLubyte* s = realGetStringi(name, i);
    if (hideTextureStorage && s &&
        std::string_view(reinterpret_cast<const char*>(s)) == "GL_ARB_texture_storage") {
        // The entry is renamed, not removed, so the list keeps the length the driver reports for
        // it.
        return reinterpret_cast<const GLubyte*>("GL_VELTRANO_hidden");
    }
    return s;
}
// Stands in for the context's own lookup. The functions to be watched are answered with a wrapper
// after the real pointer is stored; all other names pass straight through.
void* loader(const char* name) {
    void* real = render::HeadlessContext::getProcAddress(name);
    const std::string_view n(name);
    if (n == "glGetError") {
        realGetError = reinterpret_cast<PFNGLGETERRORPROC>(real);
        return reinterpret_cast<void*>(getError);
    }
    if (n == "glCheckFramebufferStatus") {
        realCheckStatus = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(real);
        return reinterpret_cast<void*>(checkFramebufferStatus);
    }
    if (n == "glGetIntegerv") {
        realGetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(real);
        return reinterpret_cast<void*>(getIntegerv);
    }
    if (n == "glGetStringi") {
        realGetStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(real);
        return reinterpret_cast<void*>(getStringi);
    }
    const auto wrap = [&](auto& realFn, auto wrapper) -> void* {
        // realFn is taken by reference, so decltype yields a reference type; the reference has to
        // be stripped before it can be the target of the pointer cast.
        realFn = reinterpret_cast<std::remove_reference_t<decltype(realFn)>>(real);
        return reinterpret_cast<void*>(wrapper);
    };
    if (n == "glCreateShader") return wrap(realCreateShader, createShader);
    if (n == "glDeleteShader") return wrap(realDeleteShader, deleteShader);
    if (n == "glCreateProgram") return wrap(realCreateProgram, createProgram);
    if (n == "glDeleteProgram") return wrap(realDeleteProgram, deleteProgram);
    if (n == "glGetShaderiv") return wrap(realGetShaderiv, getShaderiv);
    if (n == "glGetProgramiv") return wrap(realGetProgramiv, getProgramiv);
    return real;
}
} // namespace faulty

// The same two pictures as in SetUpTestSuite. They have to match, because images from other
// renderers are compared byte for byte with those of the shared one.
void setQuarterPictures(render::Renderer& r) {
    r.setPicture(render::Material::Main, QuarterPicture(kRed, kGreen, kBlue, kYellow).view());
    r.setPicture(render::Material::Side, QuarterPicture(kCyan, kMagenta, kWhite, kGrey).view());
}

TEST_F(RenderTest, AFailedRenderLeavesNoErrorBehindForTheNext) {
    render::Renderer r(faulty::loader);
    setQuarterPictures(r);
    const render::RgbaImage expected = renderer->renderImage(Scene(), W, H);
    // Raised only after the renderer has been built, so that the render alone meets the fault.
    faulty::failFramebuffers = true;
    EXPECT_THROW(r.renderImage(Scene(), 800, 600), render::RenderError);
    faulty::failFramebuffers = false;
    // The failed call left GL_OUT_OF_MEMORY to be read. This render must not take it for its own,
    // and must draw as though nothing had happened.
    EXPECT_EQ(r.renderImage(Scene(), W, H).rgba, expected.rgba);
}

TEST_F(RenderTest, OlderContextsAreServedOrRefusedByTheirVersion) {
    // Drawn by the shared renderer before any limits are set, as the reference for the restricted
    // one.
    const render::RgbaImage expected = renderer->renderImage(Scene(), W, H);
    // 4.1 without texture storage: the levels are made one by one, to the same pixels.
    faulty::major = 4;
    faulty::minor = 1;
    faulty::hideTextureStorage = true;
    {
        // The inner scope destroys this renderer before the reported version changes again.
        render::Renderer r(faulty::loader);
        setQuarterPictures(r);
        EXPECT_EQ(r.renderImage(Scene(), W, H).rgba, expected.rgba);
    }
    // minor is still 1 from above, so the context now claims to be 3.1.
    faulty::major = 3;
    try {
        render::Renderer r(faulty::loader);
        // Reached only when the constructor does not throw, in which case the catch below would
        // otherwise be skipped without a failure.
        ADD_FAILURE() << "a 3.1 context was accepted";
    } catch (const render::RenderError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("The renderer needs OpenGL 3.3 core"))
            << e.what();
    }
    // The flags are globals, so a value left set would reach every later renderer made through
    // faulty::loader.
    faulty::major = faulty::minor = 0;
    faulty::hideTextureStorage = false;
}

// When a constructor throws, the destructor is not run, so the constructor has to release by
// itself whatever it had made. The two faults stop it at different points: at a shader that will
// not compile, and at a program whose shaders were already made.
TEST_F(RenderTest, AShaderThatFailsToBuildLeavesNoShaderOrProgramBehind) {
    for (bool* fault : {&faulty::failFragmentShader, &faulty::failLink}) {
        *fault = true;
        EXPECT_THROW(render::Renderer r(faulty::loader), render::RenderError);
        *fault = false;
        // The counters are not reset between tests, so zero also requires that renderers made
        // earlier through the loader gave everything back.
        EXPECT_EQ(faulty::shadersAlive, 0);
        EXPECT_EQ(faulty::programsAlive, 0);
    }
}

TEST_F(RenderTest, APictureFilledInBandsDrawsAsOneSetWhole) {
    const render::RgbaImage expected = renderer->renderImage(Scene(), W, H);
    const QuarterPicture main(kRed, kGreen, kBlue, kYellow);
    render::Renderer r(render::HeadlessContext::getProcAddress);
    setQuarterPictures(r);
    int calls = 0;
    const auto fill = [&](std::uint8_t* rows, int bytesPerLine, int first, int count) {
        ++calls;
        for (int y = 0; y < count; ++y)
            std::copy_n(main.rgba.data() + static_cast<size_t>(first + y) * main.size * 4,
                        main.size * 4, rows + static_cast<size_t>(y) * bytesPerLine);
    };
    r.setPictureInBands(render::Material::Main, main.size, main.size, fill);
    EXPECT_EQ(r.renderImage(Scene(), W, H).rgba, expected.rgba);

    // A fill that fails leaves the material empty, never half a picture.
    EXPECT_THROW(r.setPictureInBands(render::Material::Main, main.size, main.size,
                                     [](std::uint8_t*, int, int, int) {
                                         throw std::runtime_error("the file ends early");
                                     }),
                 std::runtime_error);
    const render::RgbaImage without = r.renderImage(Scene(), W, H);
    const Vec2 centre = onFront(Scene(), 0.25f, 0.25f, -Scene().box.Depth / 2);
    // The face is left without its picture: it shows only the colour pictures lie on.
    const std::uint8_t* px = without.pixel(int(centre.x), int(centre.y));
    EXPECT_EQ(px[3], 255) << "the front is solid";
    EXPECT_FALSE(px[0] > 200 && px[1] < 60 && px[2] < 60) << "the front shows no picture";
    EXPECT_GE(calls, 1);
}

TEST_F(RenderTest, PicturesGivenBackLeaveTheFacesEmptyUntilTheyAreSetAgain) {
    const render::RgbaImage expected = renderer->renderImage(Scene(), W, H);
    render::Renderer r(render::HeadlessContext::getProcAddress);
    setQuarterPictures(r);
    ASSERT_EQ(r.renderImage(Scene(), W, H).rgba, expected.rgba);
    const std::size_t held = r.heldBytes();

    r.releasePictures();
    // Two 64 x 64 pictures and their mip levels, at four bytes a pixel, are no longer held.
    EXPECT_LE(r.heldBytes() + 2 * 64 * 64 * 4, held);
    const render::RgbaImage without = r.renderImage(Scene(), W, H);
    const Vec2 centre = onFront(Scene(), 0.25f, 0.25f, -Scene().box.Depth / 2);
    // The face is left without its picture: it shows only the colour pictures lie on.
    const std::uint8_t* px = without.pixel(int(centre.x), int(centre.y));
    EXPECT_EQ(px[3], 255) << "the front is solid";
    EXPECT_FALSE(px[0] > 200 && px[1] < 60 && px[2] < 60) << "the front shows no picture";

    setQuarterPictures(r);
    EXPECT_EQ(r.renderImage(Scene(), W, H).rgba, expected.rgba);
}

TEST_F(RenderTest, ASecondContextComesAndGoesWithoutHarmingTheFirst) {
    const render::RgbaImage expected = renderer->renderImage(Scene(), W, H);
    {
        render::HeadlessContext second;
        // Built while the second context is in use. It is declared after that context, so it is
        // destroyed before it.
        render::Renderer r(render::HeadlessContext::getProcAddress);
        setQuarterPictures(r);
        EXPECT_EQ(r.renderImage(Scene(), W, H).rgba, expected.rgba);
    }
    // GL calls act on the thread's current context, so the first has to be made current again
    // before the shared renderer, which belongs to it, can draw.
    context->makeCurrent();
    EXPECT_EQ(renderer->renderImage(Scene(), W, H).rgba, expected.rgba);
}

TEST_F(RenderTest, TilesOfRowsAndColumnsMatchOnePiece) {
    Scene s;
    s.box.setRotationAngleX(25);
    s.box.setRotationAngleZ(15);
    const render::RgbaImage whole = renderer->renderImage(s, W, H);
    // 0 leaves the division to the renderer. Most of the others do not divide evenly: 97 columns
    // make six full tiles and one of 48, and 33 rows make thirteen bands and one of 10.
    const struct {
        int rows, columns;
    } tilings[] = {{0, 0}, {100, 0}, {100, 200}, {439, 97}, {33, 64}};
    for (const auto& t : tilings) {
        // Filled with 7, a value the empty background does not have, so a region that was never
        // delivered counts as differing bytes.
        render::RgbaImage tiled{W, H, std::vector<std::uint8_t>(whole.rgba.size(), 7)};
        int next = 0;
        // However the view is cut into columns, the callback is handed whole rows of W pixels,
        // packed without gaps, which is what the single memcpy relies on.
        renderer->renderBands(
            s, W, H,
            [&](const std::uint8_t* rows, int first, int count) {
                EXPECT_EQ(first, next); // in order, each band once
                next = first + count;
                std::memcpy(tiled.rgba.data() + std::size_t(first) * W * 4, rows,
                            std::size_t(count) * W * 4);
            },
            t.rows, t.columns);
        // The bands have to end exactly on the last row; together with the order checked in the
        // callback, none is missing or repeated.
        EXPECT_EQ(next, H);
        size_t differing = 0;
        for (size_t i = 0; i < whole.rgba.size(); ++i) {
            // At most one of the four samples of an edge pixel may land the other way.
            ASSERT_LE(std::abs(whole.rgba[i] - tiled.rgba[i]), 64)
                << t.rows << " x " << t.columns << ": byte " << i;
            differing += whole.rgba[i] != tiled.rgba[i];
        }
        // Up to 552 of the 1,106,280 bytes may differ, more than for bands alone, since there are
        // cuts between columns as well.
        EXPECT_LT(differing, whole.rgba.size() / 2000) << t.rows << " x " << t.columns;
        if (t.rows == 0 && t.columns == 0) {
            // Left to its own division, the renderer has to match renderImage exactly, without the
            // allowance for edges.
            EXPECT_EQ(tiled.rgba, whole.rgba);
        }
    }
}

TEST(Downsample, AveragesCoverageAsIsAndColourAsLight) {
    // 2 x 1 blocks: opaque red twice; red beside nothing; black beside white.
    const render::RgbaImage source{6, 1, {255, 0, 0, 255, 255, 0,   0,   255, //
                                          255, 0, 0, 255, 0,   0,   0,   0,   //
                                          0,   0, 0, 255, 255, 255, 255, 255}};
    // The factors are the block's width and height, so six pixels in a row become three.
    const render::RgbaImage out = render::downsampleLinear(source, 2, 1);
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 1);
    EXPECT_EQ(std::vector<int>(out.rgba.begin(), out.rgba.begin() + 4),
              (std::vector<int>{255, 0, 0, 255}));
    // Half covered: half the alpha, the colour still full red once divided back out.
    EXPECT_EQ(std::vector<int>(out.rgba.begin() + 4, out.rgba.begin() + 8),
              (std::vector<int>{128, 0, 0, 128}));
    // Half black, half white light is a light grey, not the mid value of the bytes.
    EXPECT_EQ(out.rgba[8], 188);
    // Both pixels are opaque, so their alpha stays 255. Their colour is averaged as light: half of
    // full light stands at about 187.5 on the sRGB curve, which rounds to the 188 expected above.
    EXPECT_EQ(out.rgba[11], 255);
}

TEST(Downsample, AveragingFramesTakesTheirPixelsAsOneBlockEach) {
    // Three frames of 2 x 1 pixels: the mean of each pixel over the frames is what filtering a
    // block of the same three pixels gives, edges over nothing and colour as light included.
    const std::vector<render::RgbaImage> frames = {
        {2, 1, {255, 0, 0, 255, 0, 0, 0, 0}},
        {2, 1, {0, 0, 0, 0, 10, 20, 30, 40}},
        {2, 1, {255, 255, 255, 255, 90, 60, 30, 200}},
    };
    // The same six pixels in another order: first pixel 0 of all three frames, then pixel 1 of all
    // three, so each block of 3 x 1 holds one pixel's values over time.
    const render::RgbaImage blocks{6, 1, {255, 0, 0, 255, 0,  0,  0,  0,  255, 255, 255, 255, //
                                          0,   0, 0, 0,   10, 20, 30, 40, 90,  60,  30,  200}};
    const render::RgbaImage mean = render::averageLinear(frames);
    ASSERT_EQ(mean.width, 2);
    ASSERT_EQ(mean.height, 1);
    EXPECT_EQ(mean.rgba, render::downsampleLinear(blocks, 3, 1).rgba);
    // Two of the three frames cover this pixel: (255 + 0 + 255) / 3 = 170.
    EXPECT_EQ(mean.pixel(0, 0)[3], 170);
    // One frame is its own mean.
    EXPECT_EQ(render::averageLinear(std::span(frames).first(1)).rgba, frames[0].rgba);
    // 2 x 1 and 1 x 2 have the same number of bytes, so the shapes have to be compared, not just
    // the lengths.
    const std::vector<render::RgbaImage> unequal = {frames[0], {1, 2, {0, 0, 0, 0, 0, 0, 0, 0}}};
    EXPECT_THROW(render::averageLinear(unequal), std::invalid_argument);
}

TEST_F(RenderTest, AFinerPixelGridKeepsTheViewAndOnlyTheScaleOfTheImageChanges) {
    const Scene s;
    const render::RgbaImage plain = renderer->renderImage(s, W, H);
    // Two image pixels now stand for one view pixel across, so the image asked for is twice as
    // wide while the scene stays framed for W x H.
    renderer->setPixelGrid(2, 1);
    const render::RgbaImage wide = renderer->renderImage(s, 2 * W, H);
    // The renderer is shared, so the grid has to go back to 1 x 1; the equal render that follows
    // shows that nothing of it stays behind.
    renderer->setPixelGrid(1, 1);
    EXPECT_EQ(renderer->renderImage(s, W, H).rgba, plain.rgba);
    // Filtered back to the view's size, the wide image covers the same pixels, give or take
    // the edge.
    const render::RgbaImage back = render::downsampleLinear(wide, 2, 1);
    int differ = 0, covered = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int a = plain.pixel(x, y)[3], b = back.pixel(x, y)[3];
            covered += a == 255;
            // Only a pixel that is nearly full in one image and nearly empty in the other is
            // counted; ordinary differences in edge coverage pass.
            differ += std::abs(a - b) > 200;
        }
    }
    // Without a box in view the two images would agree for no good reason.
    EXPECT_GT(covered, 20000);
    EXPECT_LT(differ, 10);
}

TEST(Mipmap, HalvesEachEdgeAndAveragesBlocks) {
    const std::vector<std::uint8_t> px = {0, 0, 0, 0, 4, 8, 12, 16, 100, 0, 0, 255,
                                          8, 8, 8, 8, 0, 0, 0,  0,  100, 0, 0, 255};
    // Width 3 halves to 1, so the third column is dropped and its 100s must not show. The first
    // channel is (0 + 4 + 8 + 0 + 2) / 4 = 3, and the others give 4, 5 and 6 in the same way.
    const render::MipLevel m = render::halve({3, 2, 12, px.data()});
    ASSERT_EQ(m.width, 1);
    ASSERT_EQ(m.height, 1);
    EXPECT_EQ(m.rgba, (std::vector<std::uint8_t>{3, 4, 5, 6}));
    // An edge of 1 stays 1 while the other one is halved.
    const render::MipLevel column = render::halve({1, 2, 4, px.data()});
    EXPECT_EQ(column.width, 1);
    EXPECT_EQ(column.height, 1);
    // One pixel cannot be halved any further, and an empty level says so.
    EXPECT_TRUE(render::halve({1, 1, 4, px.data()}).rgba.empty());

    // Wide rows take the vectorised path; every block must still round as the small case does,
    // including the saturated extremes and the odd last column that is dropped.
    const int w = 37, h = 5, stride = w * 4 + 8;
    // Each row holds 148 bytes of pixels and 8 of padding. The padding is filled with values as
    // well, so code that mistook the row length for the stride would give wrong results.
    std::vector<std::uint8_t> wide(static_cast<size_t>(stride) * h);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = i % 11 == 0 ? 255 : static_cast<std::uint8_t>(i * 37 + i / 7);
    const render::MipLevel half = render::halve({w, h, stride, wide.data()});
    ASSERT_EQ(half.width, 18);
    ASSERT_EQ(half.height, 2);
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int sx, int sy) { return wide[sy * stride + sx * 4 + c]; };
                // Worked out one channel at a time, in integers wide enough for four bytes, as an
                // independent check on the faster path.
                const unsigned sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) +
                                     at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                // Adding 2 rounds to the nearest value with halves going up; four times 255 gives
                // 1022 / 4 = 255, so the extreme does not overflow.
                EXPECT_EQ(half.rgba[(y * half.width + x) * 4 + c], (sum + 2) / 4) << x << "," << y;
            }
}

// MipStream gets the picture in pieces and passes on finished rows of the smaller levels. The
// result must not depend on where the pieces were cut, so it is compared with the chain built from
// the whole picture.
TEST(Mipmap, StreamedInBandsMakesTheSameLevelsAsTheWholeChain) {
    struct Size {
        int w, h;
    } sizes[] = {{37, 5}, {1, 9}, {9, 1}, {64, 64}, {3, 2}, {1, 1}, {70, 33}};
    for (const Size s : sizes) {
        std::vector<std::uint8_t> px(static_cast<size_t>(s.w) * s.h * 4);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<std::uint8_t>(i * 131 + i / 5);
        const render::PixelView whole{s.w, s.h, s.w * 4, px.data()};
        const render::MipChain expected = render::buildMipChain(whole);
        // Odd bands split the pairs of rows that are averaged together, so a row has to be kept
        // until its partner arrives; 64 hands over most of these pictures in one piece.
        for (const int band : {1, 2, 3, 7, 64}) {
            std::vector<render::MipLevel> got(expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                got[k].width = expected[k].width;
                got[k].height = expected[k].height;
                // Space is laid out with a filler value, so rows that are never delivered stand
                // out in the comparison.
                got[k].rgba.assign(expected[k].rgba.size(), 0xEE);
            }
            int rowsEmitted = 0;
            render::MipStream stream(
                s.w, s.h, [&](int level, int first, const render::PixelView& r) {
                    // Levels count from 1, because the full-size picture is not part of the chain;
                    // level 1 is therefore stored at index 0.
                    ASSERT_LE(static_cast<size_t>(level), got.size());
                    render::MipLevel& m = got[static_cast<size_t>(level) - 1];
                    ASSERT_EQ(r.width, m.width);
                    ASSERT_LE(first + r.height, m.height);
                    for (int y = 0; y < r.height; ++y)
                        std::copy_n(r.rgba + static_cast<size_t>(y) * r.bytesPerLine, r.width * 4,
                                    m.rgba.begin() + static_cast<long>(first + y) * m.width * 4);
                    // Counted separately, since a row delivered twice with the same bytes would
                    // leave no trace in the result.
                    rowsEmitted += r.height;
                });
            // The last piece is cut to what is left: 5 rows in bands of 3 arrive as 3 and then 2.
            for (int top = 0; top < s.h; top += band)
                stream.addRows({s.w, std::min(band, s.h - top), s.w * 4,
                                px.data() + static_cast<size_t>(top) * s.w * 4});
            // Called after the last rows and before any comparison, so that the levels are judged
            // only once the stream has been told that the picture is complete.
            stream.finish();
            int rowsExpected = 0;
            for (size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(got[k].rgba, expected[k].rgba)
                    << s.w << "x" << s.h << " band " << band << " level " << k + 1;
                rowsExpected += expected[k].height;
            }
            EXPECT_EQ(rowsEmitted, rowsExpected) << "each row once";
        }
    }
}
