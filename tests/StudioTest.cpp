#include "Background.h"
#include "Floor.h"
#include "HeadlessContext.h"
#include "Renderer.h"
#include "Scene.h"
#include "Silhouette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace scene;

namespace {

// One flat colour on every face: a face's brightness then shows the light alone.
std::vector<std::uint8_t> flatPicture(int size, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    }
    return rgba;
}

class StudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context.emplace();
        renderer.emplace(render::HeadlessContext::getProcAddress);
        setFlat(150, 110, 60);
    }
    static void TearDownTestSuite() {
        renderer.reset();
        context.reset();
    }
    static void setFlat(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const auto main = flatPicture(32, r, g, b);
        // A side picture of another colour, so the walls tell from the faces.
        const auto side = flatPicture(32, 60, 110, 150);
        renderer->setPicture(render::Material::Main, {32, 32, 128, main.data()});
        renderer->setPicture(render::Material::Side, {32, 32, 128, side.data()});
    }

    static inline std::optional<render::HeadlessContext> context;
    static inline std::optional<render::Renderer> renderer;
    static constexpr int W = 630, H = 439;

    static Scene studioScene() {
        Scene s;
        s.studio.frame = Frame::Studio;
        return s;
    }
    static const std::uint8_t* at(const render::RgbaImage& img, int x, int y) {
        return img.pixel(x, y);
    }
    // The lowest row the box covers in a column, in an image of the box alone.
    static int lowestRow(const render::RgbaImage& plain, int x) {
        for (int y = plain.height - 1; y >= 0; --y) {
            if (at(plain, x, y)[3] == 255) return y;
        }
        return -1;
    }
};

TEST_F(StudioTest, SettingsThatDrawNothingGiveThePlainBytes) {
    const render::RgbaImage plain = renderer->renderImage(Scene(), W, H);
    Scene glossOnly; // a highlight needs light
    glossOnly.studio.gloss = 100;
    EXPECT_EQ(renderer->renderImage(glossOnly, W, H).rgba, plain.rgba);
    Scene none;
    none.studio.background = *parseBackground("none");
    EXPECT_EQ(renderer->renderImage(none, W, H).rgba, plain.rgba);
}

TEST_F(StudioTest, TheStudioFrameHoldsTheBoxWithItsReflectionWhateverIsOn) {
    // The camera follows the pose, never the effects: turning one on does not move the box.
    Scene s = studioScene();
    s.box.setRotationAngleY(50);
    const render::RgbaImage plain = renderer->renderImage(s, W, H);
    Scene shadowed = s;
    shadowed.studio.shadow = 100;
    const render::RgbaImage withShadow = renderer->renderImage(shadowed, W, H);
    int same = 0, covered = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (at(plain, x, y)[3] != 255) continue;
            ++covered;
            same += std::memcmp(at(plain, x, y), at(withShadow, x, y), 4) == 0;
        }
    }
    // The box's own pixels are the plain shot's; only its rim blends over the shadow.
    EXPECT_GT(covered, 20000);
    EXPECT_EQ(same, covered);
    // The box with room beneath it for its reflection: nothing touches the view's edges.
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(at(plain, x, 0)[3], 0);
        EXPECT_EQ(at(plain, x, H - 1)[3], 0);
    }
    EXPECT_LT(lowestRow(plain, W / 2), H * 3 / 4);
}

TEST_F(StudioTest, TheStudioFrameFitsTheBoxAtEveryViewShapeAndAngle) {
    // A narrow angle or a slim view stands the camera far back, a wide one close up: the box
    // must neither fall past the far plane nor be cut by the near one.
    const struct {
        int w, h;
        float angle;
    } cases[] = {{439, 630, 1}, {545, 630, 1}, {30, 2000, 45}, {30, 2000, 179}, {630, 439, 120}};
    for (const auto& c : cases) {
        Scene s = studioScene();
        s.cameraZ.setAngleOfView(c.angle);
        const render::RgbaImage img = renderer->renderImage(s, c.w, c.h);
        long covered = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const int a = at(img, x, y)[3];
                covered += a == 255;
                if (x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1) {
                    ASSERT_EQ(a, 0) << c.w << "x" << c.h << " at " << c.angle << " degrees";
                }
            }
        }
        const long side = std::min(c.w, c.h);
        EXPECT_GT(covered, side * side / 20) << c.w << "x" << c.h << " at " << c.angle;
    }
}

namespace {

// The box at the given pose and studio frame, its camera's angle of view set.
Scene framedPose(const float pose[3], float angle) {
    Scene s;
    s.studio.frame = Frame::Studio;
    s.box.setRotationAngleX(pose[0]);
    s.box.setRotationAngleY(pose[1]);
    s.box.setRotationAngleZ(pose[2]);
    s.cameraZ.setAngleOfView(angle);
    return s;
}

std::string poseText(const float pose[3], float angle) {
    return "pose " + std::to_string(pose[0]) + "," + std::to_string(pose[1]) + "," +
           std::to_string(pose[2]) + " at " + std::to_string(angle) + " degrees";
}

struct Extent {
    float x0, x1, y0, y1;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};

Extent extentOf(const std::vector<Vec2>& outline) {
    Extent e{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
             std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
    for (const Vec2& p : outline) {
        e.x0 = std::min(e.x0, p.x), e.x1 = std::max(e.x1, p.x);
        e.y0 = std::min(e.y0, p.y), e.y1 = std::max(e.y1, p.y);
    }
    return e;
}

// Every pose fills a view of 630 x 439 at least up to this angle (the README says so).
constexpr float kEveryPoseFills = 90;

} // namespace

TEST_F(StudioTest, TheStudioFrameShowsTheWholeBoxToItsMarginOrSaysHowWideItCanGo) {
    // The box's silhouette as drawn against its exact outline: whole (not cut by the near
    // plane) and inside a margin of 7.5 % of the view on every side. A long lens (1 degree)
    // frames the box up to the top margin; wherever the frame says it fills the view, the box is
    // drawn at least a third as wide and as high as there: a lying box, whose frame the floor
    // before it fills at wide angles, and a front seen more and more edge-on must not shrink
    // to a few pixels or a line. Past the widest angle a pose allows, the camera stands where
    // that angle puts it: the box whole and inside the margins.
    // Standing boxes reach a margin wherever they fill the view; for lying ones, the floor their
    // shadow needs before them may hold the frame's sides.
    const struct {
        float pose[3];
        bool standing;
    } cases[] = {{{0, 20, 0}, true},
                 {{45, 45, 35}, true},
                 {{0, 0, 0}, true},
                 {{300, 200, 77}, false},
                 {{90, 0, 0}, false}};
    const float angles[] = {1, 45, 120, 150, 170, 175, 179};
    const float mx = 0.075f * W, my = 0.075f * H;
    for (const auto& [pose, standing] : cases) {
        const Extent longLens =
            extentOf(outlineInView(studioFramed(framedPose(pose, 1), W, H), W, H));
        EXPECT_NEAR(longLens.y0, my, 0.5) << poseText(pose, 1);
        for (const float angle : angles) {
            const Scene s = framedPose(pose, angle);
            const std::string where = poseText(pose, angle);
            const float widest = studioFrameAngle(s, W, H);
            if (angle <= kEveryPoseFills) {
                EXPECT_EQ(widest, angle) << where;
            }
            if (angle >= 175) {
                EXPECT_LT(widest, angle) << where;
            }
            EXPECT_GE(widest, std::min(angle, kEveryPoseFills)) << where;

            const std::vector<Vec2> outline = outlineInView(studioFramed(s, W, H), W, H);
            ASSERT_FALSE(outline.empty()) << where << ": the box reaches behind the camera";
            float area = 0, perimeter = 0;
            for (size_t i = 0; i < outline.size(); ++i) {
                const Vec2 a = outline[i], b = outline[(i + 1) % outline.size()];
                area += (a.x * b.y - b.x * a.y) / 2;
                perimeter += std::hypot(b.x - a.x, b.y - a.y);
            }
            const Extent e = extentOf(outline);
            const render::RgbaImage img = renderer->renderImage(s, W, H);
            double alpha = 0;
            int cx0 = W, cx1 = -1, cy0 = H, cy1 = -1;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const int a = at(img, x, y)[3];
                    if (a == 0) continue;
                    alpha += a / 255.0;
                    cx0 = std::min(cx0, x), cx1 = std::max(cx1, x);
                    cy0 = std::min(cy0, y), cy1 = std::max(cy1, y);
                }
            }
            // Drawn as outlined: the same extent and, up to its rim, the same area.
            EXPECT_NEAR(cx0, e.x0, 1.5) << where;
            EXPECT_NEAR(cx1 + 1, e.x1, 1.5) << where;
            EXPECT_NEAR(cy0, e.y0, 1.5) << where;
            EXPECT_NEAR(cy1 + 1, e.y1, 1.5) << where;
            EXPECT_NEAR(alpha, std::abs(area), perimeter / 2 + 4) << where;
            // Inside the margins, and as large as a filled view promises.
            EXPECT_GE(cx0, mx - 1.5) << where;
            EXPECT_LE(cx1 + 1, W - mx + 1.5) << where;
            EXPECT_GE(cy0, my - 1.5) << where;
            EXPECT_LE(cy1 + 1, H - my + 1.5) << where;
            if (widest == angle) {
                if (standing) {
                    EXPECT_LE(
                        std::min({cx0 - mx, W - mx - (cx1 + 1), cy0 - my, H - my - (cy1 + 1)}), 1.5)
                        << where;
                }
                EXPECT_GE(cx1 + 1 - cx0, longLens.width() / 3 - 1.5) << where;
                EXPECT_GE(cy1 + 1 - cy0, longLens.height() / 3 - 1.5) << where;
            }
        }
    }
}

TEST(StudioFrame, EveryPoseFillsTheViewOrIsRefusedNamingAnAngleThatDoes) {
    // Across the poses, at the widest angles: either the frame fills the view (the box whole,
    // inside the margins, at least a third as wide and as high as a long lens frames it) or
    // the angle is refused, and the angle it names fills the view. Outlines only, no renders.
    constexpr float W = 630, H = 439;
    const float mx = 0.075f * W, my = 0.075f * H;
    int filled = 0, refused = 0;
    for (float x = 0; x < 360; x += 45) {
        for (float y = 0; y < 360; y += 45) {
            for (float z = 0; z < 360; z += 45) {
                const float pose[3] = {x, y, z};
                const Extent longLens =
                    extentOf(outlineInView(studioFramed(framedPose(pose, 1), W, H), W, H));
                for (const float angle : {170.0f, 179.0f}) {
                    const float widest = studioFrameAngle(framedPose(pose, angle), W, H);
                    ASSERT_GE(widest, kEveryPoseFills) << poseText(pose, angle);
                    ASSERT_LE(widest, angle) << poseText(pose, angle);
                    (widest == angle ? filled : refused) += 1;
                    const Scene s = framedPose(pose, widest);
                    const std::string where =
                        poseText(pose, angle) + ", filled at " + std::to_string(widest);
                    ASSERT_EQ(studioFrameAngle(s, W, H), widest) << where;
                    const std::vector<Vec2> outline = outlineInView(studioFramed(s, W, H), W, H);
                    ASSERT_FALSE(outline.empty()) << where;
                    const Extent e = extentOf(outline);
                    EXPECT_GE(e.x0, mx - 0.5) << where;
                    EXPECT_LE(e.x1, W - mx + 0.5) << where;
                    EXPECT_GE(e.y0, my - 0.5) << where;
                    EXPECT_LE(e.y1, H - my + 0.5) << where;
                    EXPECT_GE(e.width(), longLens.width() / 3 - 0.5) << where;
                    EXPECT_GE(e.height(), longLens.height() / 3 - 0.5) << where;
                }
            }
        }
    }
    // Both answers occur: the rule neither refuses every wide angle nor lets every one through.
    EXPECT_GT(filled, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(StudioTest, AReflectionMirrorsTheBoxBeneathItAndFadesAway) {
    const Scene plainScene = studioScene();
    Scene s = plainScene;
    s.studio.reflection = 70;
    const render::RgbaImage plain = renderer->renderImage(plainScene, W, H);
    const render::RgbaImage img = renderer->renderImage(s, W, H);
    const int x = W / 2;
    const int bottom = lowestRow(plain, x);
    ASSERT_GT(bottom, 0);
    ASSERT_LT(bottom, H - 40);
    // The box's bottom row's colour, at the reflection's strength near the contact.
    const std::uint8_t* boxPx = at(plain, x, bottom - 2);
    const std::uint8_t* first = at(img, x, bottom + 2);
    EXPECT_NEAR(first[3], 0.7 * 255, 0.12 * 255);
    for (int c = 0; c < 3; ++c) {
        const double straight = 255.0 * first[c] / first[3];
        EXPECT_NEAR(straight, boxPx[c], 12) << "channel " << c;
    }
    // Falling alpha, down to nothing before the view's bottom.
    int last = 256;
    for (int y = bottom + 2; y < H; y += 6) {
        const int a = at(img, x, y)[3];
        EXPECT_LE(a, last) << "row " << y;
        last = a;
    }
    EXPECT_EQ(last, 0);
    // Nothing above the box's top changes.
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(at(img, x, y)[3], 0);
}

TEST_F(StudioTest, AShadowIsBlackWithPartialAlphaFallingOffOutwards) {
    Scene s = studioScene();
    s.studio.shadow = 100;
    const render::RgbaImage plain = renderer->renderImage(studioScene(), W, H);
    const render::RgbaImage img = renderer->renderImage(s, W, H);
    const int x = W / 2;
    const int bottom = lowestRow(plain, x);
    int last = 256, rows = 0;
    for (int y = bottom + 2; y < H; ++y) {
        const std::uint8_t* p = at(img, x, y);
        if (p[3] == 0) break;
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << "row " << y;
        EXPECT_LT(p[3], 255);
        EXPECT_LE(p[3], last) << "row " << y;
        last = p[3];
        ++rows;
    }
    EXPECT_GT(rows, 5);
    EXPECT_GT(at(img, x, bottom + 2)[3], 64); // darkest at the foot
}

TEST_F(StudioTest, AFaceTurnedToTheLightIsBrighterThanTurnedAway) {
    // Turned left, the front faces the key light at the viewer's upper left; turned right, it
    // faces away. Unlit, both show the picture's own colour.
    const auto frontCentre = [](float y, int light) {
        Scene s;
        s.box.setRotationAngleY(y);
        s.studio.light = light;
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const Vec2 c = s.projectToView({0, 0, -s.box.Depth / 2}, W, H);
        const std::uint8_t* p = img.pixel(static_cast<int>(c.x), static_cast<int>(c.y));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto towards = frontCentre(50, 100), away = frontCentre(330, 100);
    const auto plainTowards = frontCentre(50, 0), plainAway = frontCentre(330, 0);
    EXPECT_EQ(plainTowards, plainAway);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(towards[c], away[c] * 1.1) << "channel " << c;
    // An upright face turned to the viewer keeps its colours within a few percent.
    const auto facing = frontCentre(0, 100), plainFacing = frontCentre(0, 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(facing[c], plainFacing[c], 0.05 * plainFacing[c]);
}

TEST_F(StudioTest, ABackgroundLeavesNoPixelTransparent) {
    struct Case {
        const char* text;
        Colour top, bottom;
    } cases[] = {{"#ffffff", {255, 255, 255}, {255, 255, 255}},
                 {"#102030:#f0e0d0", {0x10, 0x20, 0x30}, {0xf0, 0xe0, 0xd0}}};
    for (const Case& c : cases) {
        Scene s = studioScene();
        s.studio.background = *parseBackground(c.text);
        s.studio.shadow = 80;
        s.studio.reflection = 50;
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        for (size_t i = 3; i < img.rgba.size(); i += 4)
            ASSERT_EQ(img.rgba[i], 255) << c.text;
        const std::uint8_t* tl = img.pixel(0, 0);
        const std::uint8_t* bl = img.pixel(0, H - 1);
        EXPECT_EQ((Colour{tl[0], tl[1], tl[2]}), c.top) << c.text;
        EXPECT_EQ((Colour{bl[0], bl[1], bl[2]}), c.bottom) << c.text;
    }
}

TEST_F(StudioTest, EveryEffectDrawsTheSameInBandsAndColumnsAndOnEveryRun) {
    Scene s = studioScene();
    s.box.setRotationAngleX(20);
    s.box.setRotationAngleY(60);
    s.studio = {60, 50, 40, 80, *parseBackground("#ffffff:#c0c8d0"), Frame::Studio};
    const render::RgbaImage whole = renderer->renderImage(s, W, H);
    EXPECT_EQ(renderer->renderImage(s, W, H).rgba, whole.rgba);
    render::RgbaImage tiled{W, H, std::vector<std::uint8_t>(whole.rgba.size(), 7)};
    renderer->renderBands(
        s, W, H,
        [&](const std::uint8_t* rows, int first, int count) {
            std::memcpy(tiled.rgba.data() + std::size_t(first) * W * 4, rows,
                        std::size_t(count) * W * 4);
        },
        41, 97);
    size_t differing = 0;
    for (size_t i = 0; i < whole.rgba.size(); ++i) {
        // At most one of the four samples of an edge pixel may land the other way.
        ASSERT_LE(std::abs(whole.rgba[i] - tiled.rgba[i]), 64) << "byte " << i;
        differing += whole.rgba[i] != tiled.rgba[i];
    }
    EXPECT_LT(differing, whole.rgba.size() / 1000);
}

TEST(Floor, TouchesTheLowestCornerAndStaysLevelAsTheBoxTurns) {
    for (float x : {0.0f, 30.0f, 90.0f, 200.0f}) {
        Scene s;
        s.box.setRotationAngleX(x);
        s.box.setRotationAngleZ(x / 2);
        const Floor f = floorUnder(s);
        EXPECT_FLOAT_EQ(f.up.y, -1) << "level in the world whatever the pose";
        EXPECT_GT(f.boxHeight, 0);
        // The mirror keeps floor points and sends the box's top as far below.
        const Mat4 m = mirrorIn(f);
        const Vec3 onFloor{f.up.x * f.level, f.up.y * f.level, f.up.z * f.level};
        const Vec3 back = transformPoint(onFloor, m);
        EXPECT_NEAR(back.y, onFloor.y, 1e-4);
    }
}

TEST(Background, IsLaidAsABlendOfThePictureOverIt) {
    // A clear pixel takes the colour; a half-covered one blends; a covered one stays.
    std::vector<std::uint8_t> rows = {0, 0, 0, 0, 100, 50, 0, 128, 10, 20, 30, 255};
    render::layBackground(rows.data(), 3, 0, 1, 1, *parseBackground("#ff8000"));
    EXPECT_EQ(rows,
              (std::vector<std::uint8_t>{255, 128, 0, 255, 227, 114, 0, 255, 10, 20, 30, 255}));
    EXPECT_FALSE(parseBackground("#12345"));
    EXPECT_FALSE(parseBackground("#gggggg"));
    EXPECT_FALSE(parseBackground("#000000:"));
    EXPECT_FALSE(parseBackground("red"));
    EXPECT_EQ(backgroundText(*parseBackground("#ABCDEF:#abcdef")), "#abcdef");
    EXPECT_EQ(backgroundText(*parseBackground("#000000:#FFFFFF")), "#000000:#ffffff");
}

} // namespace
