// How the product's faces are dressed, by what the rendered pixels show: the front picture on a
// box of its own proportions, the spine picture whole on the spine wall, the back's own
// picture, and a book's thin covers and page lines.
#include "BoxMesh.h"
#include "DrawnShot.h"
#include "HeadlessContext.h"
#include "Outline.h"
#include "Renderer.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

using namespace scene;
using drawn::Rgb;

namespace {

using drawn::Picture;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};
constexpr Rgb kCyan{0, 255, 255}, kMagenta{255, 0, 255}, kWhite{255, 255, 255},
    kGrey{128, 128, 128}, kBlack{0, 0, 0};

class ProductTest : public drawn::RendererSuite {
protected:
    static constexpr int W = 630, H = 439;

    static Rgb colourAt(const render::RgbaImage& img, Vec2 p) {
        const std::uint8_t* px = img.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
        return {px[0], px[1], px[2]};
    }
    static bool near(Rgb a, Rgb b, int by = 2) { return drawn::near(a, b, by); }
    // The scene's box made w x h x d, the larger of w and h 9 units, as the engine scales it.
    static void proportion(Scene& s, float w, float h, float d) {
        const float k = 9 / std::max(w, h);
        s.box.Width = w * k, s.box.Height = h * k, s.box.Depth = d * k;
    }
};

// Whether p lies inside the convex quadrilateral q (in order round it), give or take a pixel.
bool insideQuad(const std::array<Vec2, 4>& q, Vec2 p) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const Vec2 a = q[i], b = q[(i + 1) % 4];
        const float ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
        const float d = ((p.x - a.x) * ey - (p.y - a.y) * ex) / len;
        if (std::abs(d) <= 1.5f) continue;
        const int s = d > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

} // namespace

TEST_F(ProductTest, ACircleOnASquareCoverStaysRoundOnASquareBox) {
    // A black disc on white, drawn on the front of a 1:1:0.2 box whose front faces the camera's
    // axis squarely (turned as the camera's pivot is, 335 degrees about X): the disc drawn is
    // as wide as it is high.
    Picture cover(256, 256, kWhite);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (std::hypot(x + 0.5 - 128, y + 0.5 - 128) < 90) cover.set(x, y, kBlack);
    renderer->setPicture(render::Material::Main, cover.view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kGrey).view());
    for (const auto& [w, h, d] : {std::array{1.0f, 1.0f, 0.2f}, std::array{6.0f, 9.0f, 0.2f}}) {
        Scene s;
        proportion(s, w, h, d);
        s.box.setRotationAngleY(0);
        s.box.setRotationAngleX(335);
        s.box.XRadius = s.box.YRadius = 0;
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        int left = W, right = -1, top = H, bottom = -1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* p = img.pixel(x, y);
                if (p[3] == 255 && p[0] < 128) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        ASSERT_GT(right - left, 60);
        const float across = float(right - left + 1), down = float(bottom - top + 1);
        EXPECT_NEAR(across / down, w / h, 0.02f) << w << ":" << h;
    }
}

TEST_F(ProductTest, TheSpinePictureLiesWholeAndUprightOnTheSpineWallAlone) {
    // Four marks at the spine picture's corners; each must show at its corner of the spine wall,
    // read from outside (the front to the right of a left spine), and nowhere else.
    Picture spine(64, 256, kGrey);
    const struct {
        Rgb colour;
        float u, v; // the mark's middle in the picture
    } marks[] = {{kRed, 0.125f, 0.0625f},
                 {kGreen, 0.875f, 0.0625f},
                 {kBlue, 0.125f, 0.9375f},
                 {kYellow, 0.875f, 0.9375f}};
    spine.paint(0, 0, 16, 32, kRed);
    spine.paint(48, 0, 64, 32, kGreen);
    spine.paint(0, 224, 16, 256, kBlue);
    spine.paint(48, 224, 64, 256, kYellow);
    renderer->setPicture(render::Material::Side, spine.view());
    renderer->setPicture(render::Material::Main, Picture(8, 8, kWhite).view());
    const Rgb wall{0, 96, 96};
    for (const SpineSide side : {SpineSide::Left, SpineSide::Right}) {
        Scene s;
        s.box.XRadius = s.box.YRadius = 0;
        s.box.product.spineFit = SpineFit::Wall;
        s.box.product.spine = side;
        s.box.product.wall = Colour{0, 96, 96};
        const bool left = side == SpineSide::Left;
        // Turned so that the spine wall faces the camera, which looks down on the top wall.
        s.box.setRotationAngleY(left ? 300 : 60);
        const float x = left ? -s.box.Width / 2 : s.box.Width / 2;
        const float hw = s.box.Height / 2, d = s.box.Depth;
        // The wall at (u, v) of the picture: u = 0 at the back of a left spine, at the front of a
        // right one.
        const auto at = [&](float u, float v) {
            const float z = left ? d / 2 - u * d : -d / 2 + u * d;
            return s.projectToView({x, -hw + v * 2 * hw, z}, W, H);
        };
        const std::array<Vec2, 4> wallQuad{at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const char* name = left ? "left" : "right";
        for (const auto& m : marks) {
            EXPECT_TRUE(near(colourAt(img, at(m.u, m.v)), m.colour)) << name << " " << m.u;
            int outside = 0;
            for (int y = 0; y < H; ++y)
                for (int px = 0; px < W; ++px)
                    if (img.pixel(px, y)[3] > 0 &&
                        near({img.pixel(px, y)[0], img.pixel(px, y)[1], img.pixel(px, y)[2]},
                             m.colour, 40) &&
                        !insideQuad(wallQuad, {px + 0.5f, y + 0.5f}))
                        ++outside;
            EXPECT_EQ(outside, 0) << name << " " << m.u << ", " << m.v;
        }
        // Unmirrored: the picture's right on the right; and the front beside the spine as on a
        // book, to the right of a left one.
        EXPECT_GT(at(1, 0.5f).x, at(0, 0.5f).x) << name;
        const float frontX = s.projectToView({x, 0, -d / 2}, W, H).x;
        const float backX = s.projectToView({x, 0, d / 2}, W, H).x;
        EXPECT_EQ(frontX > backX, left) << name;
        // The top wall takes the wall colour.
        EXPECT_TRUE(near(colourAt(img, s.projectToView({0, -hw, 0}, W, H)), wall)) << name;
    }
    // Without a colour of its own, the walls take the spine picture's average.
    Scene s;
    s.box.product.spineFit = SpineFit::Wall;
    const render::RgbaImage img = renderer->renderImage(s, W, H);
    // 1/32 of the picture is each mark; the rest grey.
    const Rgb expected{int(std::lround(128 * 0.875 + (255 + 255) / 32.0)),
                       int(std::lround(128 * 0.875 + (255 + 255) / 32.0)),
                       int(std::lround(128 * 0.875 + 255 / 32.0))};
    EXPECT_TRUE(near(colourAt(img, s.projectToView({0, -s.box.Height / 2, 0}, W, H)), expected, 3));
    // The same from the same picture set in bands, after another.
    renderer->setPicture(render::Material::Side, Picture(8, 8, kRed).view());
    renderer->setPictureInBands(
        render::Material::Side, spine.width, spine.height,
        [&spine](std::uint8_t* rows, int bytesPerLine, int first, int count) {
            for (int y = 0; y < count; ++y)
                std::memcpy(rows + static_cast<size_t>(y) * bytesPerLine,
                            &spine.rgba[static_cast<size_t>(first + y) * spine.width * 4],
                            static_cast<size_t>(spine.width) * 4);
        });
    EXPECT_EQ(renderer->renderImage(s, W, H).rgba, img.rgba);
}

TEST_F(ProductTest, TheBacksOwnPictureShowsUprightAndUnmirroredFromBehind) {
    Picture front(64, 64, kWhite), back(64, 64, kWhite);
    const Rgb quarters[4] = {kCyan, kMagenta, kRed, kGreen}; // top left, top right, bottom ...
    for (int q = 0; q < 4; ++q) {
        back.paint(q % 2 * 32, q / 2 * 32, q % 2 * 32 + 32, q / 2 * 32 + 32, quarters[q]);
        front.paint(q % 2 * 32, q / 2 * 32, q % 2 * 32 + 32, q / 2 * 32 + 32, kYellow);
    }
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Back, back.view());
    for (const Shape shape : {Shape::Box, Shape::Book}) {
        Scene s;
        s.box.product.ownBack = true;
        s.box.product.shape = shape;
        s.box.setRotationAngleY(200); // the window's start, turned half round
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const float hw = s.box.Width / 2, hh = s.box.Height / 2, z = s.box.Depth / 2;
        // The back face's corners on screen, told apart by where they lie.
        std::array<Vec2, 4> c{
            s.projectToView({-hw, -hh, z}, W, H), s.projectToView({hw, -hh, z}, W, H),
            s.projectToView({-hw, hh, z}, W, H), s.projectToView({hw, hh, z}, W, H)};
        const auto by = [&](auto key) {
            return *std::min_element(c.begin(), c.end(),
                                     [&](Vec2 a, Vec2 b) { return key(a) < key(b); });
        };
        const Vec2 corners[4] = {
            by([](Vec2 p) { return p.x + p.y; }), by([](Vec2 p) { return -p.x + p.y; }),
            by([](Vec2 p) { return p.x - p.y; }), by([](Vec2 p) { return -p.x - p.y; })};
        Vec2 middle{};
        for (const Vec2 p : c)
            middle = {middle.x + p.x / 4, middle.y + p.y / 4};
        for (int q = 0; q < 4; ++q) {
            const Vec2 p{middle.x + (corners[q].x - middle.x) / 2,
                         middle.y + (corners[q].y - middle.y) / 2};
            EXPECT_TRUE(near(colourAt(img, p), quarters[q]))
                << shapeText(shape) << " quarter " << q;
        }
    }
    renderer->releasePictures();
}

TEST_F(ProductTest, ABooksForeEdgeShowsItsPageLinesOneALeafWhereTheyAreCounted) {
    renderer->setPicture(render::Material::Main, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kRed).view());
    // Without a count, a line every kPageLine; with one, a line a leaf however deep the block.
    for (const int leaves : {0, 40}) {
        Scene s;
        s.box.product.shape = Shape::Book;
        s.box.product.leaves = leaves;
        s.box.setRotationAngleY(90); // the fore edge of a left spine turned to the camera
        s.cameraZ.setAngleOfView(12);
        const int w = 2 * W, h = 2 * H;
        const render::RgbaImage img = renderer->renderImage(s, w, h);
        const BookMeasures m = bookMeasures(s.box);
        const float x = s.box.Width / 2;
        const float from = -s.box.Depth / 2 + m.board, to = s.box.Depth / 2 - m.board;
        // Across the page block at mid height: light pages with a darker line between each two.
        std::vector<int> light;
        const int steps = 2000;
        int lastX = -1;
        for (int i = 0; i <= steps; ++i) {
            const float z = from + (to - from) * (0.02f + 0.96f * float(i) / steps);
            const Vec2 p = s.projectToView({x, 0, z}, float(w), float(h));
            if (int(p.x) == lastX) continue;
            lastX = int(p.x);
            const std::uint8_t* px = img.pixel(int(p.x), int(p.y));
            ASSERT_EQ(px[3], 255);
            light.push_back(px[0] + px[1] + px[2]);
        }
        const int lines = leaves > 0 ? int(0.96f * leaves) : int((to - from) * 0.96f / kPageLine);
        // Dark runs: below the mean of their neighbourhood.
        int dark = 0;
        bool inDark = false;
        for (size_t i = 3; i + 3 < light.size(); ++i) {
            const int around = (light[i - 3] + light[i + 3] + light[i - 2] + light[i + 2]) / 4;
            const bool d = light[i] + 12 < around;
            if (d && !inDark) ++dark;
            inDark = d;
        }
        EXPECT_GT(light.size(), size_t(4 * lines)) << "a line is at least 4 pixels";
        EXPECT_GT(dark, lines * 3 / 4) << leaves << " leaves";
        EXPECT_LE(dark, lines + 2) << leaves << " leaves";
    }
}

TEST_F(ProductTest, APaperbacksThinCoversAreTrimmedFlushWithItsPages) {
    // Seen square on at the fore edge, zoomed in: the pages' colour from the very top of the book
    // to its very bottom, and across all its depth but the two covers' card, a quarter to a third
    // of a millimetre on a book 9 in (9 units) high.
    renderer->setPicture(render::Material::Main, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kRed).view());
    const Rgb wall{0, 96, 96};
    Scene s;
    s.box.product.shape = Shape::Book;
    s.box.product.pages = {0xff, 0xff, 0xff};
    s.box.product.wall = Colour{0, 96, 96};
    proportion(s, 6, 9, 1);
    s.box.XRadius = s.box.YRadius = 0;
    s.box.setRotationAngleY(90);
    const float hw = s.box.Width / 2, hh = s.box.Height / 2, hd = s.box.Depth / 2;
    const auto paper = [](Rgb c) { return c[0] > 150 && c[1] > 150 && c[2] > 150; };
    {
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        for (const float y : {-hh + 0.01f, -hh / 2, 0.0f, hh / 2, hh - 0.01f}) {
            const Vec2 p = s.projectToView({hw, y, 0}, W, H);
            EXPECT_TRUE(paper(colourAt(img, p))) << "at " << y;
        }
    }
    // The front cover's edge, close up: moved across to the middle of the view, where the camera
    // looks, and looked at on the row of the fore edge that lies there.
    const Vec4 edge = Vec4{hw, 0, -hd, 1} * s.box.localMatrix();
    s.box.Position.x -= edge.x;
    s.cameraZ.setAngleOfView(1);
    const int w = 2 * W, h = 2 * H;
    float lo = -hh, hi = hh;
    for (int i = 0; i < 40; ++i) {
        const float mid = (lo + hi) / 2;
        (s.projectToView({hw, mid, -hd}, float(w), float(h)).y < h / 2.0f ? lo : hi) = mid;
    }
    const float row = (lo + hi) / 2;
    ASSERT_LT(std::abs(s.projectToView({hw, row, -hd}, float(w), float(h)).y - h / 2.0f), 1);
    const render::RgbaImage img = renderer->renderImage(s, w, h);
    const auto at = [&](float z) { return s.projectToView({hw, row, z}, float(w), float(h)); };
    const float mm = 9.0f / 228.6f; // units a millimetre
    const float perPixel = 1 / std::abs(at(-hd + mm).x - at(-hd).x) * mm;
    ASSERT_LT(perPixel, 0.02f * mm);
    float card = 0;
    bool seen = false;
    for (float z = -hd - 0.2f * mm; z < -hd + mm; z += perPixel / 2) {
        const Vec2 p = at(z);
        if (p.x < 0 || p.x >= w) continue;
        const std::uint8_t* px = img.pixel(int(p.x), int(p.y));
        if (px[3] == 255 && near({px[0], px[1], px[2]}, wall, 12)) card += perPixel / 2;
        if (px[3] == 255 && paper({px[0], px[1], px[2]})) seen = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_GT(card / mm, 0.22f);
    EXPECT_LT(card / mm, 0.33f);
}

TEST_F(ProductTest, ABooksBackWithoutItsOwnPictureIsPlainWhereABoxsMirrorsTheFront) {
    Picture front(64, 64, kYellow);
    front.paint(0, 0, 32, 64, kMagenta);
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kGrey).view());
    const Rgb wall{0, 96, 96};
    const struct {
        Shape shape;
        Rgb left, right; // of the back seen from behind
    } cases[] = {{Shape::Book, wall, wall}, {Shape::Box, kYellow, kMagenta}};
    for (const auto& c : cases) {
        Scene s;
        s.box.product.shape = c.shape;
        s.box.product.wall = Colour{0, 96, 96};
        s.box.XRadius = s.box.YRadius = 0;
        s.box.setRotationAngleY(180);
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const float hw = s.box.Width / 2, z = s.box.Depth / 2;
        // Seen from behind, the box's +x lies on the left.
        const Vec2 left = s.projectToView({hw / 2, 0, z}, W, H);
        const Vec2 right = s.projectToView({-hw / 2, 0, z}, W, H);
        ASSERT_LT(left.x, right.x);
        EXPECT_TRUE(near(colourAt(img, left), c.left)) << shapeText(c.shape);
        EXPECT_TRUE(near(colourAt(img, right), c.right)) << shapeText(c.shape);
    }
}

TEST_F(ProductTest, ABooksPagesAreLitAsAnyFace) {
    // The key light stands at the viewer's upper left: the page block's top, turned to it, is
    // lighter than the fore edge, turned away, as a box's top is than its right wall.
    renderer->setPicture(render::Material::Main, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kWhite).view());
    for (const Shape shape : {Shape::Book, Shape::Box}) {
        Scene s;
        s.box.product.shape = shape;
        s.box.product.pages = {0xff, 0xff, 0xff};
        s.box.setRotationAngleY(40);
        s.studio.light = 100;
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const float hw = s.box.Width / 2, hh = s.box.Height / 2;
        const auto brightness = [&](Vec3 p) {
            const Rgb c = colourAt(img, s.projectToView(p, W, H));
            return c[0] + c[1] + c[2];
        };
        const int top = brightness({0, -hh, 0});
        const int edge = brightness({hw, 0, 0});
        EXPECT_GT(top, edge + 30) << shapeText(shape);
    }
}

TEST_F(ProductTest, ABooksSpinePictureGoesRoundARoundedCornerOnItsSide) {
    // The curve between the spine and the top is the spine's: it shows the spine picture, never
    // the back's seen from inside through the covers' edges.
    renderer->setPicture(render::Material::Main, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kGreen).view());
    renderer->setPicture(render::Material::Back, Picture(8, 8, kRed).view());
    const struct {
        SpineSide side;
        CornerSet corners;
        float turn;
    } cases[] = {{SpineSide::Left, TopLeft | BottomLeft, 300},
                 {SpineSide::Right, TopRight | BottomRight, 60}};
    for (const auto& c : cases) {
        Scene s;
        s.box.product.shape = Shape::Book;
        s.box.product.ownBack = true;
        s.box.product.spine = c.side;
        proportion(s, 6, 9, 2);
        s.box.XRadius = s.box.YRadius = 3;
        s.box.Corners = c.corners;
        s.box.setRotationAngleY(c.turn);
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const bool left = c.side == SpineSide::Left;
        const std::vector<Vec2> outline = flattenedOutline(s.box);
        int shown = 0, spine = 0;
        for (size_t i = 0; i < outline.size(); ++i) {
            const Vec2 a = outline[i], b = outline[(i + 1) % outline.size()];
            const Vec2 p{(a.x + b.x) / 2, (a.y + b.y) / 2};
            // The top corner's curve, its ends aside.
            const float fromSpine = left ? p.x : s.box.Width - p.x;
            if (!(fromSpine > 0.05f && fromSpine < 2.9f && p.y < 2.9f)) continue;
            for (const float z : {-0.4f, 0.0f, 0.4f}) {
                const Vec3 at{p.x - s.box.Width / 2, p.y - s.box.Height / 2, z * s.box.Depth};
                const Rgb col = colourAt(img, s.projectToView(at, W, H));
                ++shown;
                EXPECT_FALSE(col[0] > col[1] + 60 && col[0] > col[2] + 60)
                    << (left ? "left" : "right") << " at " << p.x << ", " << p.y << ", " << z;
                if (col[1] > col[0] + 60 && col[1] > col[2] + 60) ++spine;
            }
        }
        ASSERT_GE(shown, 9);
        EXPECT_EQ(spine, shown) << (left ? "left" : "right");
    }
    renderer->releasePictures();
}
