// The hardcover and the magazine, by what the rendered pixels show.
#include "DrawnShot.h"
#include "HeadlessContext.h"
#include "Renderer.h"
#include "Scene.h"
#include "Shot.h"
#include "ShotSettings.h"
#include "Silhouette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace scene;
using drawn::Rgb;

namespace {

using drawn::near;
using drawn::Picture;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};
constexpr Rgb kGrey{128, 128, 128}, kWall{0, 96, 96};
// Marks for a picture's corners: top left, top right, bottom left, bottom right; each picture
// its own order, so that one face showing another's picture is told apart.
using Corners = std::array<Rgb, 4>;
constexpr Corners kFrontMarks{kRed, kGreen, kBlue, kYellow},
    kBackMarks{kGreen, kYellow, kRed, kBlue}, kSpineMarks{kYellow, kRed, kGreen, kBlue};

// A grey picture with a mark at each corner, `across` and `down` of its size.
Picture marked(int w, int h, float across, float down, const Corners& marks) {
    Picture p(w, h, kGrey);
    const int mw = static_cast<int>(w * across), mh = static_cast<int>(h * down);
    p.paint(0, 0, mw, mh, marks[0]);
    p.paint(w - mw, 0, w, mh, marks[1]);
    p.paint(0, h - mh, mw, h, marks[2]);
    p.paint(w - mw, h - mh, w, h, marks[3]);
    return p;
}

// White paper, lit or shaded, its page lines darker.
bool paper(Rgb c) {
    return c[0] > 150 && c[1] > 150 && c[2] > 150;
}

// The colour at p in the view; none (-1) outside it.
Rgb colourAt(const render::RgbaImage& img, Vec2 p) {
    const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return {-1, -1, -1};
    const std::uint8_t* px = img.pixel(x, y);
    return {px[0], px[1], px[2]};
}

// The box turned from unturned about its own axes in order (0 = X, 1 = Y, 2 = Z), degrees:
// {{0, 335}} faces its front squarely to the camera, which looks down at 25 degrees.
void turn(Scene& s, std::initializer_list<std::pair<int, float>> turns) {
    Quat q = Quat::identity();
    for (const auto& [axis, degrees] : turns) {
        Vec3 unit{};
        unit[axis] = 1;
        q = q * Quat::fromAxisAngle(unit, degrees);
    }
    s.box.setOrientation(q);
}

// The box moved so that p (box-local) lies in the middle of a w x h view, on the camera's axis,
// which then sees it straight on, and the view narrowed to angle degrees about it.
void lookAt(Scene& s, Vec3 p, float angle, float w, float h) {
    s.cameraZ.setAngleOfView(angle);
    constexpr float step = 0.01f;
    for (int i = 0; i < 6; ++i) {
        const Vec2 at = s.projectToView(p, w, h);
        Scene t = s;
        t.box.Position.x += step;
        const Vec2 dx = t.projectToView(p, w, h);
        t = s;
        t.box.Position.y += step;
        const Vec2 dy = t.projectToView(p, w, h);
        const float ax = (dx.x - at.x) / step, bx = (dy.x - at.x) / step;
        const float ay = (dx.y - at.y) / step, by = (dy.y - at.y) / step;
        const float ex = w / 2 - at.x, ey = h / 2 - at.y, det = ax * by - bx * ay;
        s.box.Position.x += (ex * by - bx * ey) / det;
        s.box.Position.y += (ax * ey - ay * ex) / det;
    }
}

// A product: its shape, its width, height and depth in millimetres on a larger side of 228.6
// (9 in), and its spine's side.
struct Made {
    Shape shape;
    float w, h, d;
    SpineSide spine;
};

std::string nameOf(const Made& p) {
    char text[80];
    std::snprintf(text, sizeof text, "%s %g:%g:%g %s", shapeText(p.shape), p.w, p.h, p.d,
                  p.spine == SpineSide::Left ? "left" : "right");
    return text;
}

} // namespace

class ShapesTest : public drawn::RendererSuite {
protected:
    static constexpr int W = 630, H = 439;

    // The product's scene, its sizes in millimetres on a larger side of 228.6 (9 in): 9 units,
    // as the engine scales a product in proportion, a millimetre kMm.
    static Scene sceneOf(const Made& p) {
        Scene s;
        s.box.Width = p.w * kMm, s.box.Height = p.h * kMm, s.box.Depth = p.d * kMm;
        s.box.XRadius = s.box.YRadius = 0;
        s.box.product.shape = p.shape;
        s.box.product.spine = p.spine;
        s.box.product.spineFit = SpineFit::Wall;
        s.box.product.wall = Colour{0, 96, 96};
        s.box.product.pages = {0xff, 0xff, 0xff};
        return s;
    }
    static constexpr float kMm = 9.0f / 228.6f;
};

// Each picture's corner marks where the picture's corners lie on its face, seen square on:
// the front's and the back's inside the case's or the cover's faces, the spine's across the
// spine read from outside, the front to the right of a left spine.
TEST_F(ShapesTest, EachPictureLiesWholeUprightAndUnmirroredOnItsOwnFace) {
    const Picture front = marked(64, 96, 0.3f, 0.25f, kFrontMarks);
    const Picture back = marked(64, 96, 0.3f, 0.25f, kBackMarks);
    const Picture spine = marked(64, 256, 0.35f, 0.2f, kSpineMarks);
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Back, back.view());
    renderer->setPicture(render::Material::Side, spine.view());
    const struct {
        Made made;
        bool spine; // whether it has a flat or round spine to show the picture on
    } cases[] = {
        {{Shape::Hardcover, 152.4f, 228.6f, 30, SpineSide::Left}, true},
        {{Shape::Hardcover, 152.4f, 228.6f, 30, SpineSide::Right}, true},
        {{Shape::Magazine, 160, 228.6f, 1.5f, SpineSide::Left}, false},
        {{Shape::Magazine, 160, 228.6f, 1.5f, SpineSide::Right}, false},
        {{Shape::Magazine, 160, 228.6f, 6, SpineSide::Left}, true},
        {{Shape::Magazine, 160, 228.6f, 6, SpineSide::Right}, true},
    };
    // Where in each picture its marks are looked for, corner by corner.
    constexpr std::array<Vec2, 4> kAt{
        {{0.15f, 0.12f}, {0.85f, 0.12f}, {0.15f, 0.88f}, {0.85f, 0.88f}}};
    for (const auto& c : cases) {
        Scene s = sceneOf(c.made);
        s.box.product.ownBack = true;
        const float w = s.box.Width, h = s.box.Height, d = s.box.Depth;
        const bool left = c.made.spine == SpineSide::Left;
        const std::string name = nameOf(c.made);

        turn(s, {{0, 335}});
        render::RgbaImage img = renderer->renderImage(s, W, H);
        for (int i = 0; i < 4; ++i) {
            const Vec2 p =
                s.projectToView({-w / 2 + kAt[i].x * w, -h / 2 + kAt[i].y * h, -d / 2}, W, H);
            EXPECT_TRUE(near(colourAt(img, p), kFrontMarks[i], 8)) << name << ": front " << i;
        }

        // From behind, the box's +x lies on the viewer's left.
        turn(s, {{0, 335}, {1, 180}});
        img = renderer->renderImage(s, W, H);
        ASSERT_LT(s.projectToView({w / 2, 0, d / 2}, W, H).x,
                  s.projectToView({-w / 2, 0, d / 2}, W, H).x);
        for (int i = 0; i < 4; ++i) {
            const Vec2 p =
                s.projectToView({w / 2 - kAt[i].x * w, -h / 2 + kAt[i].y * h, d / 2}, W, H);
            EXPECT_TRUE(near(colourAt(img, p), kBackMarks[i], 8)) << name << ": back " << i;
        }

        if (!c.spine) continue;
        for (int i = 0; i < 4; ++i) {
            // Across the spine a fifth in from each edge, on its outermost line: u = 0 at the
            // back of a left spine, at the front of a right one. Close up, for a thin spine.
            const float u = i % 2 == 0 ? 0.2f : 0.8f, v = i < 2 ? 0.1f : 0.9f;
            const Vec3 p{left ? -w / 2 : w / 2, -h / 2 + v * h, (left ? 1 : -1) * (0.5f - u) * d};
            Scene close = s;
            turn(close, {{0, 335}, {1, left ? 270.0f : 90.0f}});
            lookAt(close, p, 5, W, H);
            img = renderer->renderImage(close, W, H);
            EXPECT_TRUE(near(colourAt(img, close.projectToView(p, W, H)), kSpineMarks[i], 8))
                << name << ": spine " << i;
        }
    }
    renderer->releasePictures();
}

// Seen level at the fore edge, a hardcover's boards reach past its page block at the top and
// the bottom: their edges and the case's inside between them where a paperback shows paper.
TEST_F(ShapesTest, AHardcoversBoardsOverhangItsPages) {
    renderer->setPicture(render::Material::Main, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kRed).view());
    for (const SpineSide side : {SpineSide::Left, SpineSide::Right}) {
        const Made made{Shape::Hardcover, 152.4f, 228.6f, 30, side};
        const bool left = side == SpineSide::Left;
        for (const float end : {-1.0f, 1.0f}) { // the top, the bottom
            Scene s = sceneOf(made);
            turn(s, {{0, 335}, {1, left ? 90.0f : 270.0f}});
            const float x = (left ? 1 : -1) * s.box.Width / 2, y = end * s.box.Height / 2;
            lookAt(s, {x, y, 0}, 3, W, H);
            const render::RgbaImage img = renderer->renderImage(s, W, H);
            const auto at = [&](float fromEnd, float z) {
                return colourAt(img, s.projectToView({x, y - end * fromEnd * kMm, z}, W, H));
            };
            const std::string name = nameOf(made) + (end < 0 ? " top" : " bottom");
            const float board = -s.box.Depth / 2 + 1.2f * kMm;
            EXPECT_TRUE(near(at(1, board), kWall, 4)) << name << ": the board's edge";
            EXPECT_TRUE(near(at(1, 0), kWall, 4)) << name << ": beyond the pages";
            EXPECT_TRUE(paper(at(6, 0))) << name << ": the pages";
        }
    }
}

// Under the key light, square on to the front, the groove beside the spine shows as a line
// shaded apart from the board; a board without one is one colour up to the spine's picture.
TEST_F(ShapesTest, AHardcoversHingeGroovesShadeALineBesideItsSpine) {
    renderer->setPicture(render::Material::Main, Picture(8, 8, kGrey).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Back, Picture(8, 8, kGrey).view());
    for (const SpineSide side : {SpineSide::Left, SpineSide::Right}) {
        for (const bool isFront : {true, false}) {
            const Made made{Shape::Hardcover, 152.4f, 228.6f, 30, side};
            Scene s = sceneOf(made);
            s.box.product.ownBack = true;
            s.studio.light = 100;
            turn(s, {{0, 335}, {1, isFront ? 0.0f : 180.0f}});
            const float spineX = (side == SpineSide::Left ? -1 : 1) * s.box.Width / 2;
            const float z = (isFront ? -1 : 1) * s.box.Depth / 2;
            const auto point = [&](float mm) {
                return Vec3{spineX - (spineX < 0 ? -1 : 1) * mm * kMm, 0, z};
            };
            lookAt(s, point(10), 4, W, H);
            const render::RgbaImage img = renderer->renderImage(s, W, H);
            const int face = colourAt(img, s.projectToView(point(18), W, H))[0];
            int line = 0, stray = 0, lastX = -1;
            for (float mm = 0; mm < 20; mm += 0.05f) {
                const Vec2 p = s.projectToView(point(mm), W, H);
                if (static_cast<int>(p.x) == lastX) continue;
                lastX = static_cast<int>(p.x);
                const Rgb c = colourAt(img, p);
                const bool grey = std::abs(c[0] - c[1]) <= 3 && std::abs(c[1] - c[2]) <= 3 &&
                                  img.pixel(lastX, static_cast<int>(p.y))[3] == 255;
                if (!grey) continue;
                const int off = std::abs(c[0] - face);
                if (mm < 12 && off > 15) ++line;
                if (mm >= 12 && off > 3) ++stray;
            }
            const std::string name = nameOf(made) + (isFront ? " front" : " back");
            EXPECT_GE(line, 4) << name;
            EXPECT_EQ(stray, 0) << name;
        }
    }
    renderer->releasePictures();
}

// A magazine's pages between its covers, on every edge but its spine, whether it is stapled
// through a fold or glued into a flat spine.
TEST_F(ShapesTest, AMagazinesPagesShowOnItsTopBottomAndForeEdge) {
    renderer->setPicture(render::Material::Main, Picture(8, 8, kBlue).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, kRed).view());
    const struct {
        const char* edge;
        std::initializer_list<std::pair<int, float>> turns;
        Vec3 middle; // of the edge, in halves of the width, height and depth
    } edges[] = {
        {"fore edge", {{0, 335}, {1, 90}}, {1, 0, 0}},
        {"top", {{0, 335}, {0, 90}}, {0, -1, 0}},
        {"bottom", {{0, 335}, {0, 270}}, {0, 1, 0}},
    };
    for (const float depth : {1.5f, 6.0f}) {
        const Made made{Shape::Magazine, 160, 228.6f, depth, SpineSide::Left};
        for (const auto& e : edges) {
            Scene s = sceneOf(made);
            turn(s, e.turns);
            const Vec3 middle{e.middle.x * s.box.Width / 2, e.middle.y * s.box.Height / 2, 0};
            lookAt(s, middle, 2, W, H);
            const render::RgbaImage img = renderer->renderImage(s, W, H);
            const Vec2 p = s.projectToView(middle, W, H);
            EXPECT_TRUE(paper(colourAt(img, p))) << nameOf(made) << " " << e.edge;
            // Close enough that the point lies well clear of the covers.
            Vec3 cover = middle;
            cover.z = -s.box.Depth / 2;
            const Vec2 q = s.projectToView(cover, W, H);
            EXPECT_GT(std::hypot(q.x - p.x, q.y - p.y), 10) << nameOf(made) << " " << e.edge;
        }
    }
}

// At 16 samples the product's outline is its solids' exact union: nothing may be drawn clear of
// it, and nothing inside it left undrawn, from the front, the spine or below, with square and
// round corners.
TEST_F(ShapesTest, TheExactOutlineHoldsAllThatIsDrawn) {
    renderer->setPicture(render::Material::Main, Picture(8, 8, {200, 120, 40}).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, {40, 120, 200}).view());
    constexpr int w = 320, h = 224;
    const struct {
        Shape shape;
        double w, h, d;
        SpineSide spine;
        int radius;
    } cases[] = {
        {Shape::Hardcover, 6, 9, 1.2, SpineSide::Left, 0},
        {Shape::Hardcover, 6, 9, 1.2, SpineSide::Right, 6},
        {Shape::Hardcover, 9, 6, 2.5, SpineSide::Left, 6},
        {Shape::Magazine, 7, 10, 0.06, SpineSide::Left, 0},
        {Shape::Magazine, 7, 10, 0.06, SpineSide::Right, 6},
        {Shape::Magazine, 7, 10, 0.3, SpineSide::Left, 0},
        // Far from a book's proportions: the measures give way.
        {Shape::Hardcover, 1, 9, 0.05, SpineSide::Left, 0},
        {Shape::Hardcover, 9, 1, 9, SpineSide::Right, 30},
        {Shape::Magazine, 9, 1, 0.01, SpineSide::Left, 30},
    };
    const std::pair<double, double> poses[] = {{20, 35}, {0, 290}, {330, 70}};
    for (const auto& c : cases) {
        for (const auto& [x, y] : poses) {
            engine::Shot shot;
            shot.proportions = {false, c.w, c.h, c.d};
            shot.product.shape = c.shape;
            shot.product.spine = c.spine;
            shot.product.spineFit = SpineFit::Wall;
            shot.radius = c.radius;
            // The fore edge's corner, whichever side the spine is on.
            shot.roundLeft = c.spine == SpineSide::Right;
            shot.view.x = x, shot.view.y = y, shot.view.samples = 16;
            const std::vector<std::vector<Vec2>> hulls =
                outlinesInView(engine::sceneFor(shot), float(w), float(h));
            ASSERT_FALSE(hulls.empty());
            const render::RgbaImage img = engine::renderShot(*renderer, shot, w, h);
            // How far a point lies inside the union, as far as its deepest hull says: below 0
            // outside every hull.
            const auto depthIn = [&hulls](Vec2 p) {
                float deepest = -1e9f;
                for (const std::vector<Vec2>& hull : hulls) {
                    float area = 0;
                    for (size_t i = 0; i < hull.size(); ++i) {
                        const Vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
                        area += a.x * b.y - b.x * a.y;
                    }
                    float least = 1e9f;
                    for (size_t i = 0; i < hull.size(); ++i) {
                        const Vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
                        const float len = std::hypot(b.x - a.x, b.y - a.y);
                        if (len <= 0) continue;
                        const float side = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
                        least = std::min(least, (area > 0 ? side : -side) / len);
                    }
                    deepest = std::max(deepest, least);
                }
                return deepest;
            };
            int outside = 0, holes = 0, drawn = 0;
            for (int py = 0; py < h; ++py) {
                for (int px = 0; px < w; ++px) {
                    const int alpha = img.pixel(px, py)[3];
                    const float in = depthIn({px + 0.5f, py + 0.5f});
                    drawn += alpha > 0;
                    if (in < -1 && alpha > 0) ++outside;
                    if (in > 1.5f && alpha < 255) ++holes;
                }
            }
            char what[96];
            std::snprintf(what, sizeof what, "%s %g:%g:%g %s r%d at %g, %g", shapeText(c.shape),
                          c.w, c.h, c.d, c.spine == SpineSide::Left ? "left" : "right", c.radius, x,
                          y);
            EXPECT_GT(drawn, 300) << what;
            EXPECT_EQ(outside, 0) << what;
            EXPECT_EQ(holes, 0) << what;
        }
    }
    renderer->releasePictures();
}

// The paperback's rules hold for the other books: the spine picture on the spine, and the
// depth of --box auto from a spine picture that must be given.
TEST(BoundProducts, TakeTheBooksRules) {
    using Settings = std::vector<std::pair<std::string, std::string>>;
    const struct {
        Settings settings;
        const char* fault; // empty: taken
    } cases[] = {
        {{{"shape", "hardcover"}, {"spine-fit", "around"}},
         "--spine-fit around does not go with --shape hardcover, whose spine picture lies on its "
         "spine wall: give --spine-fit wall or leave it out"},
        {{{"spine-fit", "around"}, {"shape", "magazine"}},
         "--spine-fit around does not go with --shape magazine"},
        {{{"shape", "hardcover"}, {"box", "auto"}},
         "--shape hardcover with --box auto takes the book's depth from the spine picture, and "
         "none is given: give it with --side, or the book's --box W:H:D"},
        {{{"shape", "magazine"}, {"box", "auto"}},
         "--shape magazine with --box auto takes the magazine's depth from the spine picture, "
         "and none is given: give it with --side, or the magazine's --box W:H:D"},
        {{{"shape", "magazine"}, {"box", "auto"}, {"side", "spine.png"}}, ""},
        {{{"shape", "hardcover"}, {"spine", "right"}, {"wall", "#336699"}}, ""},
    };
    for (const auto& c : cases) {
        engine::Shot shot;
        std::vector<std::string> keys;
        std::string fault;
        try {
            for (const auto& [key, value] : c.settings) {
                engine::setShotSetting(shot, key, value, "--" + key);
                keys.push_back(key);
            }
            engine::settleCover(shot, keys,
                                [](std::string_view key) { return "--" + std::string(key); });
        } catch (const engine::SettingError& e) {
            fault = e.what();
        }
        const std::string what = c.settings.front().second + " " + c.settings.back().second;
        if (*c.fault == 0) {
            EXPECT_EQ(fault, "") << what;
        } else {
            EXPECT_EQ(fault.substr(0, std::strlen(c.fault)), c.fault) << what;
        }
    }
}
