// The cases and the devices, by what the rendered pixels show: each picture on its own face,
// upright and unmirrored; clear plastic over what it holds; a device's screen showing its picture
// whole, unstretched and by its own light; the outline the exact edges take holding all that is
// drawn.
#include "BatchEngine.h"
#include "BoxMesh.h"
#include "DrawnShot.h"
#include "HeadlessContext.h"
#include "Renderer.h"
#include "Scene.h"
#include "Shot.h"
#include "Silhouette.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <optional>
#include <vector>

using namespace scene;
using drawn::Rgb;

namespace {

using drawn::near;
using drawn::Picture;
using drawn::rgbOf;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};
constexpr Rgb kGrey{128, 128, 128}, kWhite{255, 255, 255};

// Whether p lies inside the convex polygon q, and how far from its nearest edge (negative
// outside).
float depthInside(const std::vector<Vec2>& q, Vec2 p) {
    float area = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        const Vec2 a = q[i], b = q[(i + 1) % q.size()];
        area += a.x * b.y - b.x * a.y;
    }
    float depth = 1e30f;
    for (size_t i = 0; i < q.size(); ++i) {
        const Vec2 a = q[i], b = q[(i + 1) % q.size()];
        const float ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
        if (!(len > 0)) continue;
        const float d = ((p.x - a.x) * ey - (p.y - a.y) * ex) / len;
        depth = std::min(depth, area > 0 ? -d : d);
    }
    return depth;
}

// Where the pixels of one colour lie: how many, their middle and their bounds.
struct Blot {
    int count = 0;
    float x = 0, y = 0;
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    float width() const { return float(right - left + 1); }
    float height() const { return float(bottom - top + 1); }
};
template <class Wanted> Blot blotOf(const render::RgbaImage& img, Wanted wanted) {
    Blot b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.pixel(x, y);
            if (p[3] < 255 || !wanted(rgbOf(p), x, y)) continue;
            ++b.count, b.x += float(x), b.y += float(y);
            b.left = std::min(b.left, x), b.right = std::max(b.right, x);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    if (b.count > 0) b.x /= float(b.count), b.y /= float(b.count);
    return b;
}

class CaseShapesTest : public drawn::RendererSuite {
protected:
    static constexpr int W = 1260, H = 878;

    // The product of that shape in its one size, turned by y and then by x: x 335 after y 0
    // turns its front square to the camera, which looks down on it.
    static Scene sceneOf(Shape shape, float x, float y, SpineSide side = SpineSide::Left,
                         bool ownBack = true, float frontRatio = 0, int light = 0) {
        engine::Shot shot;
        shot.product.shape = shape;
        shot.product.spine = side;
        shot.product.ownBack = ownBack;
        shot.product.frontRatio = frontRatio;
        shot.studio.light = light;
        shot.view.y = y;
        Scene s = engine::sceneFor(shot);
        s.box.setRotationAngleX(x);
        return s;
    }
};

// A picture with a mark of its own colour in each corner: top left, top right, bottom left,
// bottom right, each 3/8 of its width and 1/8 of its height.
Picture marked(int w, int h) {
    Picture p(w, h, kGrey);
    const int mw = w * 3 / 8, mh = h / 8;
    p.paint(0, 0, mw, mh, kRed);
    p.paint(w - mw, 0, w, mh, kGreen);
    p.paint(0, h - mh, mw, h, kBlue);
    p.paint(w - mw, h - mh, w, h, kYellow);
    return p;
}

} // namespace

TEST_F(CaseShapesTest, EachPicturesCornersLandOnTheirOwnFaceUprightAndUnmirrored) {
    renderer->setPicture(render::Material::Main, marked(96, 128).view());
    renderer->setPicture(render::Material::Side, marked(32, 256).view());
    renderer->setPicture(render::Material::Back, marked(96, 128).view());
    const Rgb marks[4] = {kRed, kGreen, kBlue, kYellow};
    for (const Shape shape : {Shape::DvdCase, Shape::BlurayCase, Shape::JewelCase}) {
        for (const SpineSide side : {SpineSide::Left, SpineSide::Right}) {
            const bool left = side == SpineSide::Left;
            // A face by the box's points at its picture's corners, as each picture is read: the
            // front from the front, the back from behind, the spine from outside, the front to
            // the right of a left spine. Points in halves of the width, height and depth.
            const struct {
                const char* face;
                float x, y;
                std::array<Vec3, 4> corners;
            } faces[] = {
                {"front", 335, 0, {{{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}}},
                {"back", 0, 180, {{{1, -1, 1}, {-1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}}},
                {"spine", 0, left ? 270.0f : 90.0f,
                 left ? std::array<Vec3, 4>{{{-1, -1, 1}, {-1, -1, -1}, {-1, 1, 1}, {-1, 1, -1}}}
                      : std::array<Vec3, 4>{{{1, -1, -1}, {1, -1, 1}, {1, 1, -1}, {1, 1, 1}}}},
            };
            for (const auto& f : faces) {
                const Scene s = sceneOf(shape, f.x, f.y, side);
                const render::RgbaImage img = renderer->renderImage(s, W, H);
                std::array<Vec2, 4> at;
                for (int i = 0; i < 4; ++i) {
                    const Vec3 c = f.corners[i];
                    at[i] = s.projectToView(
                        {c.x * s.box.Width / 2, c.y * s.box.Height / 2, c.z * s.box.Depth / 2},
                        float(W), float(H));
                }
                const std::vector<Vec2> quad{at[0], at[1], at[3], at[2]};
                const std::string what =
                    std::string(shapeText(shape)) + (left ? " left " : " right ") + f.face;
                for (int m = 0; m < 4; ++m) {
                    // Through clear plastic a mark is a little paler.
                    const Blot b = blotOf(img, [&](Rgb c, int x, int y) {
                        return near(c, marks[m], 70) && depthInside(quad, {x + 0.5f, y + 0.5f}) > 0;
                    });
                    ASSERT_GT(b.count, 12) << what << " mark " << m;
                    // Nearest the face's corner that is the picture's.
                    int nearest = 0;
                    for (int i = 1; i < 4; ++i)
                        if (std::hypot(at[i].x - b.x, at[i].y - b.y) <
                            std::hypot(at[nearest].x - b.x, at[nearest].y - b.y))
                            nearest = i;
                    EXPECT_EQ(nearest, m) << what << " mark " << m;
                }
            }
        }
    }
    renderer->releasePictures();
}

TEST_F(CaseShapesTest, ClearPlasticShowsWhatItHolds) {
    // The booklet under a jewel case's lid, a little paler; the sleeve under a case's tight film
    // all but as it is.
    const Rgb print{200, 60, 40};
    renderer->setPicture(render::Material::Main, Picture(16, 16, print).view());
    renderer->setPicture(render::Material::Side, Picture(16, 16, kGrey).view());
    const struct {
        Shape shape;
        int least, most; // the difference, summed over the channels
    } cases[] = {{Shape::JewelCase, 10, 80}, {Shape::DvdCase, 0, 12}, {Shape::BlurayCase, 0, 12}};
    for (const auto& c : cases) {
        const Scene s = sceneOf(c.shape, 335, 0);
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const Vec2 middle = s.projectToView({s.box.Width * 0.1f, 0, -s.box.Depth / 2}, W, H);
        const Rgb seen = rgbOf(img.pixel(int(middle.x), int(middle.y)));
        int off = 0;
        for (int i = 0; i < 3; ++i)
            off += std::abs(seen[i] - print[i]);
        EXPECT_GE(off, c.least) << shapeText(c.shape);
        EXPECT_LE(off, c.most) << shapeText(c.shape);
        // The same hue: the red still the strongest, the blue the weakest.
        EXPECT_TRUE(seen[0] > seen[1] + 100 && seen[1] > seen[2]) << shapeText(c.shape);
    }
    renderer->releasePictures();
}

TEST_F(CaseShapesTest, AScreenShowsItsPictureWholeUprightUnstretchedAndByItsOwnLight) {
    // A 2:3 picture, white, a blue disc in its middle and a red mark in its top left.
    Picture cover(200, 300, kWhite);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x)
            if (std::hypot(x + 0.5 - 100, y + 0.5 - 150) < 60)
                cover.paint(x, y, x + 1, y + 1, kBlue);
    cover.paint(20, 20, 60, 50, kRed);
    renderer->setPicture(render::Material::Main, cover.view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kGrey).view());
    for (const Shape shape : {Shape::Ereader, Shape::Tablet, Shape::Phone}) {
        const char* what = shapeText(shape);
        const Scene s = sceneOf(shape, 335, 0, SpineSide::Left, false, 2.0f / 3);
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const Blot disc = blotOf(img, [](Rgb c, int, int) { return near(c, kBlue, 40); });
        const Blot page = blotOf(img, [](Rgb c, int, int) { return near(c, kWhite, 30); });
        const Blot mark = blotOf(img, [](Rgb c, int, int) { return near(c, kRed, 40); });
        ASSERT_GT(disc.width(), 60) << what;
        EXPECT_NEAR(disc.width() / disc.height(), 1, 0.03) << what;
        // The whole picture, in its own proportions.
        EXPECT_NEAR(page.width() / page.height(), 2.0 / 3, 0.03) << what;
        EXPECT_NEAR(disc.width() / page.width(), 120.0 / 200, 0.03) << what;
        EXPECT_TRUE(mark.x < disc.x && mark.y < disc.y) << what;
        // Black on the screen beyond the picture's two sides that do not reach its edge.
        const int mx = (page.left + page.right) / 2, my = (page.top + page.bottom) / 2;
        const auto black = [&](int x, int y) { return near(rgbOf(img.pixel(x, y)), {0, 0, 0}, 3); };
        EXPECT_TRUE((black(mx, page.top - 3) && black(mx, page.bottom + 3)) ||
                    (black(page.left - 3, my) && black(page.right + 3, my)))
            << what;

        // Turned from the light, a screen keeps its colours whatever the studio's light.
        const Scene dark = sceneOf(shape, 20, 40, SpineSide::Left, false, 2.0f / 3, 0);
        const Scene lit = sceneOf(shape, 20, 40, SpineSide::Left, false, 2.0f / 3, 80);
        const render::RgbaImage a = renderer->renderImage(dark, W, H);
        const render::RgbaImage b = renderer->renderImage(lit, W, H);
        for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{0, dark.box.Height * 0.1f, 0}}) {
            const Vec2 q = dark.projectToView({p.x, p.y, -dark.box.Depth / 2}, W, H);
            EXPECT_TRUE(
                near(rgbOf(a.pixel(int(q.x), int(q.y))), rgbOf(b.pixel(int(q.x), int(q.y))), 1))
                << what;
        }
    }
    renderer->releasePictures();
}

TEST_F(CaseShapesTest, AJewelCasesSquareBookletShowsTheMiddleOfAWidePictureUnstretched) {
    // A 2:1 picture: a blue disc in its middle on white, its outer quarters green and yellow.
    Picture cover(400, 200, kWhite);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            if (std::hypot(x + 0.5 - 200, y + 0.5 - 100) < 60)
                cover.paint(x, y, x + 1, y + 1, kBlue);
    cover.paint(0, 0, 100, 200, kGreen);
    cover.paint(300, 0, 400, 200, kYellow);
    renderer->setPicture(render::Material::Main, cover.view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kGrey).view());
    engine::Shot held;
    held.product.shape = Shape::JewelCase;
    EXPECT_NE(engine::takeFrontRatio(held, 400, 200).find("shows its middle"), std::string::npos);
    EXPECT_EQ(engine::takeFrontRatio(held, 200, 200), "") << "a square picture loses nothing";
    const Scene s = sceneOf(Shape::JewelCase, 335, 0, SpineSide::Left, false, 2.0f);
    const render::RgbaImage img = renderer->renderImage(s, W, H);
    const Blot disc = blotOf(img, [](Rgb c, int, int) { return near(c, kBlue, 50); });
    ASSERT_GT(disc.width(), 60);
    EXPECT_NEAR(disc.width() / disc.height(), 1, 0.04);
    // The quarters outside the middle square are cut off, not squeezed in.
    EXPECT_EQ(blotOf(img, [](Rgb c, int, int) { return near(c, kGreen, 60); }).count, 0);
    EXPECT_EQ(blotOf(img, [](Rgb c, int, int) { return near(c, kYellow, 60); }).count, 0);
    renderer->releasePictures();
}

TEST_F(CaseShapesTest, TheEngineGivesAScreenItsPicturesProportions) {
    // A landscape picture sent as a file's bytes: the engine learns its proportions as it
    // decodes it.
    QImage picture(300, 200, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (std::hypot(x + 0.5 - 150, y + 0.5 - 100) < 60) picture.setPixel(x, y, 0xff0000ff);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    engine::BatchEngine engine(1, 0, nullptr);
    engine::Shot shot;
    shot.product.shape = Shape::Tablet;
    shot.view.orientation = sceneOf(Shape::Tablet, 335, 0).box.orientation();
    std::promise<engine::ShotResult> result;
    engine.render(shot, std::make_shared<engine::PictureBytes>(engine::PictureBytes{"wide", bytes}),
                  nullptr, nullptr,
                  [&result](engine::ShotResult r) { result.set_value(std::move(r)); });
    const engine::ShotResult r = result.get_future().get();
    ASSERT_TRUE(r.ok) << r.error;
    const QImage shown = QImage::fromData(QByteArray::fromStdString(r.encoded), "PNG")
                             .convertToFormat(QImage::Format_RGBA8888);
    render::RgbaImage img{shown.width(), shown.height(), {}};
    for (int y = 0; y < shown.height(); ++y)
        img.rgba.insert(img.rgba.end(), shown.constScanLine(y),
                        shown.constScanLine(y) + 4 * shown.width());
    const Blot disc = blotOf(img, [](Rgb c, int, int) { return near(c, kBlue, 60); });
    const Blot page = blotOf(img, [](Rgb c, int, int) { return near(c, kWhite, 30); });
    ASSERT_GT(disc.width(), 20);
    EXPECT_NEAR(disc.width() / disc.height(), 1, 0.06);
    EXPECT_NEAR(page.width() / page.height(), 1.5, 0.06);
}

TEST_F(CaseShapesTest, ACaseOrADeviceIsMouldedInItsOwnPlasticUnlessAColourIsNamed) {
    // Whatever its spine picture, a shell is not coloured by it.
    renderer->setPicture(render::Material::Main, Picture(8, 8, kWhite).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kYellow).view());
    for (const Shape shape : {Shape::DvdCase, Shape::BlurayCase, Shape::JewelCase, Shape::Ereader,
                              Shape::Tablet, Shape::Phone}) {
        for (const bool named : {false, true}) {
            engine::Shot shot;
            shot.product.shape = shape;
            shot.view.x = 40;
            if (named) shot.product.wall = Colour{0, 160, 0};
            const Scene s = engine::sceneFor(shot);
            const render::RgbaImage img = renderer->renderImage(s, W, H);
            // The top, seen from above.
            const Vec2 p = s.projectToView({0, -s.box.Height / 2, 0}, W, H);
            const Rgb top = rgbOf(img.pixel(int(p.x), int(p.y)));
            const char* what = shapeText(shape);
            if (named) {
                EXPECT_TRUE(top[1] > top[0] + 60 && top[1] > top[2] + 60) << what;
            } else if (shape == Shape::BlurayCase) {
                EXPECT_TRUE(top[2] > top[0] + 60 && top[2] > top[1] + 30) << what << ": blue";
            } else {
                EXPECT_LT(top[0] + top[1] + top[2], 3 * 70) << what << ": dark";
            }
        }
    }
    renderer->releasePictures();
}

TEST_F(CaseShapesTest, TheExactOutlineHoldsAllThatIsDrawnAndNoMore) {
    // Drawn as a shot of 16 samples takes its edges from the solids: every pixel drawn lies
    // within them, and every pixel well inside them is drawn whole.
    renderer->setPicture(render::Material::Main, marked(96, 128).view());
    renderer->setPicture(render::Material::Side, marked(32, 256).view());
    const int w = 630, h = 439;
    for (const Shape shape : {Shape::DvdCase, Shape::BlurayCase, Shape::JewelCase, Shape::Ereader,
                              Shape::Tablet, Shape::Phone}) {
        for (const auto& [x, y] : {std::array{0.0, 20.0}, std::array{60.0, 130.0},
                                   std::array{10.0, 275.0}, std::array{300.0, 90.0}}) {
            engine::Shot shot;
            shot.product.shape = shape;
            shot.product.spine = y > 180 ? SpineSide::Right : SpineSide::Left;
            shot.view.x = x, shot.view.y = y, shot.view.samples = 16;
            const Scene s = engine::sceneFor(shot);
            // Within its box, by which it stands on the floor and is framed.
            for (const Vertex& v : meshOf(s).triangles) {
                const float e = 1e-4f;
                ASSERT_TRUE(std::abs(v.x) <= s.box.Width / 2 + e &&
                            std::abs(v.y) <= s.box.Height / 2 + e &&
                            std::abs(v.z) <= s.box.Depth / 2 + e)
                    << shapeText(shape) << " at " << v.x << ", " << v.y << ", " << v.z;
            }
            const std::vector<std::vector<Vec2>> hulls = outlinesInView(s, float(w), float(h));
            ASSERT_FALSE(hulls.empty());
            const render::RgbaImage img = engine::renderShot(*renderer, shot, w, h);
            int outside = 0, holes = 0, drawn = 0;
            for (int py = 0; py < h; ++py)
                for (int px = 0; px < w; ++px) {
                    float depth = -1e30f;
                    for (const auto& hull : hulls)
                        depth = std::max(depth, depthInside(hull, {px + 0.5f, py + 0.5f}));
                    const int alpha = img.pixel(px, py)[3];
                    if (alpha > 0) ++drawn;
                    if (alpha > 0 && depth < -0.75f) ++outside;
                    if (alpha < 255 && depth > 1.5f) ++holes;
                }
            ASSERT_GT(drawn, 800) << shapeText(shape) << " at " << x << ", " << y;
            EXPECT_EQ(outside, 0) << shapeText(shape) << " at " << x << ", " << y;
            EXPECT_EQ(holes, 0) << shapeText(shape) << " at " << x << ", " << y;
        }
    }
    renderer->releasePictures();
}
