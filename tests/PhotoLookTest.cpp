// The physical looks, by what the rendered pixels show: a white product in a light tent shows no
// shading whatever its finish and pose (the white furnace), a grey one its own grey; a matte
// front turned to the viewer shows its artwork's colours; the environment's key shows on a glossy
// face where the reflection law puts it; and a look is a preset the settings beside it change.
#include "ColourDifference.h"
#include "DrawnShot.h"
#include "Environment.h"
#include "Floor.h"
#include "FrontMirror.h"
#include "Scene.h"
#include "Shot.h"
#include "ShotSettings.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using drawn::Picture;
using drawn::Rgb;

namespace {

// Applies the settings in the order given, then runs engine::settleCover over the keys that were
// accepted. An empty result means success; otherwise it is the text of the first SettingError.
// Settings taken before the error stay in the shot, so a shot whose settle returned text is half
// set.
std::string settle(std::vector<std::pair<std::string, std::string>> settings, engine::Shot& shot) {
    std::vector<std::string> given;
    try {
        for (const auto& [key, value] : settings) {
            engine::setShotSetting(shot, key, value, "--" + key);
            // Recorded after setShotSetting returns, so a key that threw is not in the list.
            given.push_back(key);
        }
        // Keys are held bare and get their dashes here, in the same form as the name passed to
        // setShotSetting, so faults from either call can be compared with one expected text.
        engine::settleCover(shot, given, [](std::string_view k) { return "--" + std::string(k); });
    } catch (const engine::SettingError& e) {
        return e.what();
    }
    return "";
}

double deltaE2000(Rgb a, Rgb b) {
    return colour::deltaE2000({double(a[0]), double(a[1]), double(a[2])},
                              {double(b[0]), double(b[1]), double(b[2])});
}

class PhotoLook : public drawn::RendererSuite {
protected:
    // The size of each render in this suite. projectToView must be given the same two numbers as
    // renderImage, or the sampled pixel is not the one that shows the point.
    static constexpr int W = 630, H = 439;

    // Truncates the view point to a whole pixel and checks no bounds, so callers pass points that
    // the frame shows.
    static Rgb at(const render::RgbaImage& img, scene::Vec2 p) {
        return drawn::rgbOf(img.pixel(int(p.x), int(p.y)));
    }
    // The middles of the faces the camera sees, by their box-local points.
    static std::vector<scene::Vec3> seenFaces(const scene::Scene& s) {
        // Half sizes, because box-local coordinates have their origin at the middle of the box.
        const float w = s.box.Width / 2, h = s.box.Height / 2, d = s.box.Depth / 2;
        std::vector<scene::Vec3> faces;
        // The eye is carried into the box's own space rather than the six faces out of it. There
        // the outward normals are plain axes whatever the pose.
        const scene::Vec3 eye =
            scene::transformPoint(s.cameraZ.eye(), s.box.absoluteMatrix().rigidInverse());
        const scene::Vec3 centres[6] = {{0, 0, -d}, {0, 0, d},  {-w, 0, 0},
                                        {w, 0, 0},  {0, -h, 0}, {0, h, 0}};
        for (const scene::Vec3& c : centres) {
            // Seen when the eye lies on the face's outer side, far enough to see it broadly.
            const scene::Vec3 n{c.x != 0 ? c.x / std::abs(c.x) : 0.0f,
                                c.y != 0 ? c.y / std::abs(c.y) : 0.0f,
                                c.z != 0 ? c.z / std::abs(c.z) : 0.0f};
            // The dot product with a unit normal is the eye's signed height above the face's
            // plane, negative when the eye is behind it.
            const float toward = n.x * (eye.x - c.x) + n.y * (eye.y - c.y) + n.z * (eye.z - c.z);
            const float dist =
                std::sqrt((eye.x - c.x) * (eye.x - c.x) + (eye.y - c.y) * (eye.y - c.y) +
                          (eye.z - c.z) * (eye.z - c.z));
            // toward / dist is the cosine between the normal and the line to the eye, so 0.25
            // keeps faces seen within about 75 degrees of head on. With the eye 10 away, a height
            // of 3 is kept and a height of 2 is dropped.
            if (toward > 0.25f * dist) faces.push_back(c);
        }
        return faces;
    }
};

} // namespace

// Each picture goes through four finishes in four poses, sixteen renders, and the level of each
// seen face's middle is gathered. The spread of those levels is judged once per picture, so a
// difference between two poses or two finishes counts as much as one between two faces of a single
// render.
TEST_F(PhotoLook, AWhiteProductInALightTentShowsNoShadingAtAnyFinishOrPoseAndAGreyItsGrey) {
    const Picture white(16, 16, {255, 255, 255}), grey(16, 16, {188, 188, 188});
    int whiteLevel = 255;
    // White must come first: its pass sets whiteLevel, which the grey pass compares with.
    for (const auto& [name, picture] : {std::pair{"white", &white}, std::pair{"grey", &grey}}) {
        renderer->setPicture(render::Material::Main, picture->view());
        renderer->setPicture(render::Material::Side, picture->view());
        renderer->setPicture(render::Material::Back, picture->view());
        std::vector<int> levels, matteLevels;
        for (const char* finish : {"matte", "satin", "gloss", "soft-touch"}) {
            for (const auto& [x, y] : {std::pair{"20", "30"}, std::pair{"340", "200"},
                                       std::pair{"60", "110"}, std::pair{"300", "0"}}) {
                SCOPED_TRACE(std::string(name) + " " + finish + " x " + x + " y " + y);
                engine::Shot shot;
                // Reflection and shadow are given outright, so the look's own values for them do
                // not come into the picture.
                ASSERT_EQ(settle({{"look", "photo"},
                                  {"environment", "tent"},
                                  {"finish", finish},
                                  {"reflection", "0"},
                                  {"shadow", "0"},
                                  {"frame", "box"},
                                  {"x", x},
                                  {"y", y}},
                                 shot),
                          "");
                const scene::Scene s = engine::sceneFor(shot);
                const render::RgbaImage img = renderer->renderImage(s, W, H);
                const std::vector<scene::Vec3> faces = seenFaces(s);
                // Without a seen face the loop below would check nothing and the pose would pass
                // unnoticed.
                ASSERT_GE(faces.size(), 1u);
                for (const scene::Vec3& c : faces) {
                    const Rgb px = at(img, s.projectToView(c, W, H));
                    // A neutral picture must come out neutral. That is also what lets the red
                    // channel alone stand for the level from here on.
                    EXPECT_EQ(px[0], px[1]);
                    EXPECT_EQ(px[1], px[2]);
                    levels.push_back(px[0]);
                    // The matte levels are kept apart as the reference for the grey picture, where
                    // the other finishes may be brighter.
                    if (std::string(finish) == "matte") matteLevels.push_back(px[0]);
                }
            }
        }
        // Sixteen renders must give at least 24 samples, one and a half faces each on average.
        // This also keeps minmax_element from returning an end iterator that would then be
        // dereferenced.
        ASSERT_GE(levels.size(), 24u) << "faces of every side seen";
        const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
        const auto [matteLo, matteHi] = std::minmax_element(matteLevels.begin(), matteLevels.end());
        if (picture == &white) {
            // Within 2 % of each other, every face, finish and pose; and white stays white.
            EXPECT_LE(*hi - *lo, std::lround(0.02 * *hi)) << *lo << " to " << *hi;
            // The spread allowed above is rounded to whole levels, so a highest of 250 allows 5.
            // That alone would accept an evenly dull white, which this floor rules out.
            EXPECT_GE(*lo, 225);
            // The darkest white is kept, which makes the grey's comparison the strictest one.
            whiteLevel = *lo;
        } else {
            // Uncoated, a grey shows its own grey on every face; a laminate adds only its
            // reflection's Fresnel rise at grazing angles, never more light than white has.
            EXPECT_LE(*matteHi - *matteLo, std::lround(0.02 * *matteHi));
            EXPECT_NEAR(*matteLo, 188, 8);
            // lo covers all four finishes, so a coating may darken the grey by at most 2 levels
            // below the darkest matte sample.
            EXPECT_GE(*lo, *matteLo - 2);
            // The brightest grey of all finishes and poses is held below the darkest white.
            EXPECT_LT(*hi, whiteLevel);
        }
    }
    // Comes after the last render, while the pictures, which are locals of this test, still exist.
    renderer->releasePictures();
}

TEST_F(PhotoLook, AMatteFrontTurnedToTheViewerShowsItsArtworksColours) {
    // A chart of 8 x 8 patches of colours across the gamut, on a matte front turned squarely to
    // the viewer in the softbox studio.
    constexpr int kPatches = 8, kPatch = 32;
    // 8 patches of 32 pixels make a chart of 256 x 256.
    Picture chart(kPatches * kPatch, kPatches * kPatch, {0, 0, 0});
    std::vector<Rgb> colours;
    for (int j = 0; j < kPatches; ++j)
        for (int i = 0; i < kPatches; ++i) {
            // Row by row numbering. The measuring loop below rebuilds the same index to find a
            // patch's expected colour, so the two must change together.
            const int k = j * kPatches + i;
            // The multipliers are odd, so each channel takes 64 different values over the 64
            // patches. Patch 10, for example, is (370 % 256, 950 % 256, 630 % 256) = (114, 182,
            // 118).
            const Rgb c{(k * 37) % 256, (k * 91 + 40) % 256, (k * 53 + 100) % 256};
            colours.push_back(c);
            chart.paint(i * kPatch, j * kPatch, (i + 1) * kPatch, (j + 1) * kPatch, c);
        }
    renderer->setPicture(render::Material::Main, chart.view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, {128, 128, 128}).view());
    engine::Shot shot;
    // The box's 1:1 front has the same shape as the square chart, which the patch positions
    // computed below rely on.
    ASSERT_EQ(settle({{"look", "photo"},
                      {"finish", "matte"},
                      {"reflection", "0"},
                      {"shadow", "0"},
                      {"frame", "box"},
                      {"box", "1:1:0.2"},
                      {"x", "335"},
                      {"y", "0"}},
                     shot),
              "");
    const scene::Scene s = engine::sceneFor(shot);
    const render::RgbaImage img = renderer->renderImage(s, W, H);
    const float w = s.box.Width, h = s.box.Height, z = -s.box.Depth / 2;
    double sum = 0, most = 0;
    for (int j = 0; j < kPatches; ++j)
        for (int i = 0; i < kPatches; ++i) {
            // The middle of patch (i, j) on the front, the face at negative z. For i = 0, x is
            // -w/2 + w/16, and for i = 7 it is 7w/16. Sampling the middle keeps clear of the
            // neighbouring patches' colours. Row 0 of the chart lies at -h/2.
            const scene::Vec3 p{-w / 2 + (i + 0.5f) * w / kPatches,
                                -h / 2 + (j + 0.5f) * h / kPatches, z};
            const double e = deltaE2000(at(img, s.projectToView(p, W, H)),
                                        colours[static_cast<std::size_t>(j * kPatches + i)]);
            sum += e;
            most = std::max(most, e);
        }
    const double mean = sum / (kPatches * kPatches);
    // The mean is what is bounded. The largest single difference is reported on failure but has no
    // limit of its own.
    EXPECT_LT(mean, 2.0) << "largest " << most;
    renderer->releasePictures();
}

// The expected places come from mirror::fromFront and the measured ones from the render, so the
// two are checked against each other. Poses are searched instead of fixed, because the ones that
// bring the key into the front change with the environment's turn.
TEST_F(PhotoLook, AGlossyFaceShowsTheKeyWhereTheReflectionLawPutsIt) {
    // A mid-grey front under a gloss laminate. Face points whose mirror direction (as the
    // reflection law gives it from the camera) meets the softbox key's middle must be bright;
    // those whose mirror direction is far from every panel stay near the print's grey (which
    // the exposure lifts where the turned key lights the front less).
    const Picture front(16, 16, {110, 110, 110});
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Side, front.view());
    for (const char* turn : {"0", "90"}) {
        SCOPED_TRACE(std::string("environment-turn ") + turn);
        // Degrees to radians, 90 becoming about 1.5708, for mirror::fromFront. The setting itself
        // is passed in degrees, as text.
        const float t = std::stof(turn) * 3.14159265f / 180;
        // The Seen counts are points predicted to be bright or dark; bright and dark count those
        // whose pixel agreed. tried counts the poses rendered.
        int tried = 0, bright = 0, brightSeen = 0, dark = 0, darkSeen = 0;
        // Poses turning the front towards the key, tried until one shows both kinds of point.
        for (int y = 0; y < 360 && (brightSeen < 6 || darkSeen < 6); y += 5) {
            // x runs on past the turn's end to 360 so that the range is unbroken; x % 360 below
            // hands 360 over as 0.
            for (int x = 300; x <= 360 && (brightSeen < 6 || darkSeen < 6); x += 5) {
                engine::Shot shot;
                ASSERT_EQ(settle({{"look", "photo"},
                                  {"environment-turn", turn},
                                  {"reflection", "0"},
                                  {"shadow", "0"},
                                  {"frame", "box"},
                                  {"box", "1:1:0.05"},
                                  {"x", std::to_string(x % 360)},
                                  {"y", std::to_string(y)}},
                                 shot),
                          "");
                const scene::Scene s = engine::sceneFor(shot);
                // A point on the front with its prediction: inKey true expects the key's light,
                // false expects the print's grey.
                struct Point {
                    scene::Vec3 local;
                    bool inKey;
                };
                std::vector<Point> points;
                bool anyKey = false;
                const float w = s.box.Width, h = s.box.Height;
                for (int j = 1; j < 8; ++j)
                    for (int i = 1; i < 8; ++i) {
                        // i and j from 1 to 7 give 49 points inside the front, from -3/8 to 3/8 of
                        // its width and height, so none lies on an edge.
                        const scene::Vec3 local{-w / 2 + i * w / 8, -h / 2 + j * h / 8,
                                                -s.box.Depth / 2};
                        const std::optional<scene::Vec3> e = mirror::fromFront(s, local, t);
                        if (!e) continue;
                        const bool inKey = mirror::inKey(*e, 0.16f);
                        // A point that is neither well inside the key nor far from the panels is
                        // dropped, since no brightness can be foretold for it.
                        if (inKey || mirror::inDark(*e)) points.push_back({local, inKey});
                        anyKey |= inKey;
                    }
                // Read below only when anyKey is false. The comparison is then points.size() > 0,
                // and the points kept are all dark ones.
                const bool anyDark = points.size() > static_cast<std::size_t>(anyKey);
                // Decides before the costly render whether the pose is of use. A pose showing the
                // key is rendered in any case; one with dark points alone is rendered while fewer
                // than 6 of those have been seen.
                if (!anyKey && (darkSeen >= 6 || !anyDark)) continue;
                const render::RgbaImage img = renderer->renderImage(s, W, H);
                ++tried;
                for (const Point& q : points) {
                    const Rgb c = at(img, s.projectToView(q.local, W, H));
                    // The comma joins both counts under the one if. The green channel stands for
                    // the brightness: above 200 is the key, and below 160 is the print, whose own
                    // level is 110.
                    if (q.inKey) ++brightSeen, bright += c[1] > 200;
                    if (!q.inKey) ++darkSeen, dark += c[1] < 160;
                }
            }
        }
        // The equalities below would hold trivially at 0 == 0, so enough points of both kinds must
        // have been met first.
        ASSERT_GE(brightSeen, 6) << "no pose shows the key in the front, of " << tried;
        ASSERT_GE(darkSeen, 6);
        // No share of misses is allowed. The counts may pass 6, because all the points of a
        // rendered pose are taken.
        EXPECT_EQ(bright, brightSeen);
        EXPECT_EQ(dark, darkSeen);
    }
    renderer->releasePictures();
}

TEST_F(PhotoLook, TheSameSettingsGiveTheSameBytesAndTheStudioLookIsUntouched) {
    const Picture front(32, 48, {200, 40, 40}), spine(8, 48, {40, 40, 200});
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Side, spine.view());
    engine::Shot photo, classic;
    ASSERT_EQ(settle({{"look", "photo"}, {"finish", "metallic"}, {"environment", "window"}}, photo),
              "");
    // No look is named here; light and gloss are settings that go with the studio look.
    ASSERT_EQ(settle({{"light", "70"}, {"gloss", "40"}, {"shadow", "50"}}, classic), "");
    // The two looks are rendered in turn, photo, classic, photo, classic. Each repeat therefore
    // follows a render of the other look, and state left behind by it would show in the bytes.
    // Rendering each pair back to back would not test that.
    const render::RgbaImage a = renderer->renderImage(engine::sceneFor(photo), W, H);
    const render::RgbaImage b = renderer->renderImage(engine::sceneFor(classic), W, H);
    const render::RgbaImage again = renderer->renderImage(engine::sceneFor(photo), W, H);
    const render::RgbaImage classicAgain = renderer->renderImage(engine::sceneFor(classic), W, H);
    EXPECT_EQ(a.rgba, again.rgba);
    EXPECT_EQ(b.rgba, classicAgain.rgba) << "a physical render leaves the studio look's as it was";
    // Guards the two equalities above: they would mean little if both looks gave the same picture.
    EXPECT_NE(a.rgba, b.rgba);
    renderer->releasePictures();
}

TEST_F(PhotoLook, AFaceGroupsOwnFinishShowsOnItAlone) {
    // Front and spine have the same colour, and the two scenes below differ in one setting, so a
    // changed pixel comes from the finish.
    const Picture art(32, 48, {60, 80, 160}), spine(8, 48, {60, 80, 160});
    renderer->setPicture(render::Material::Main, art.view());
    renderer->setPicture(render::Material::Side, spine.view());
    // Builds a scene from the common settings with the extra ones added after them. It uses
    // EXPECT_EQ because ASSERT_EQ returns without a value, which a lambda returning a scene cannot
    // do; a refused setting is thus reported and the test goes on.
    const auto shot = [&](std::vector<std::pair<std::string, std::string>> more) {
        engine::Shot s;
        std::vector<std::pair<std::string, std::string>> settings{
            {"look", "photo"}, {"finish", "matte"},   {"reflection", "0"}, {"shadow", "0"},
            {"frame", "box"},  {"spine-fit", "wall"}, {"y", "330"}};
        settings.insert(settings.end(), more.begin(), more.end());
        EXPECT_EQ(settle(settings, s), "");
        return engine::sceneFor(s);
    };
    const scene::Scene plain = shot({}), foiled = shot({{"finish-spine", "metallic"}});
    const render::RgbaImage a = renderer->renderImage(plain, W, H);
    const render::RgbaImage b = renderer->renderImage(foiled, W, H);
    // Taken from the plain scene for both pictures, as no setting of the box's size differs
    // between them.
    const float w = plain.box.Width / 2, d = plain.box.Depth / 2;
    // The spine (the left wall) changes; the front does not, by a bit.
    EXPECT_EQ(at(a, plain.projectToView({0, 0, -d}, W, H)),
              at(b, foiled.projectToView({0, 0, -d}, W, H)));
    // One differing channel is enough here; the test does not say how metallic must look.
    EXPECT_NE(at(a, plain.projectToView({-w, 0, 0}, W, H)),
              at(b, foiled.projectToView({-w, 0, 0}, W, H)));
    renderer->releasePictures();
}

TEST(PhotoLookSettings, ALookIsAPresetTheSettingsBesideItChangeInAnyOrder) {
    for (const bool lookFirst : {true, false}) {
        engine::Shot shot;
        std::vector<std::pair<std::string, std::string>> settings{{"shadow", "20"},
                                                                  {"finish", "matte"}};
        // Puts the look before or after the settings that change it. In the second case the look
        // comes after shadow 20 and finish matte, so its preset must not overwrite values already
        // given.
        settings.insert(lookFirst ? settings.begin() : settings.end(), {"look", "catalogue"});
        ASSERT_EQ(settle(settings, shot), "");
        EXPECT_EQ(shot.studio.look, scene::Look::Catalogue);
        EXPECT_EQ(shot.studio.shadow, 20);
        EXPECT_EQ(shot.studio.finish, scene::Finish::Matte);
        // Reflection was not among the settings, so this value, like the background and frame
        // below, has to come from the look.
        EXPECT_EQ(shot.studio.reflection, 0) << "the look's own";
        EXPECT_EQ(scene::backgroundText(shot.studio.background), "#ffffff");
        EXPECT_EQ(shot.studio.frame, scene::Frame::Studio);
    }
    // Each case pairs settings with the start of the fault they must raise; an empty fault means
    // that they must be accepted. Longer messages may be cut short here, but the text given must
    // match from the first character.
    const struct {
        std::vector<std::pair<std::string, std::string>> settings;
        const char* fault;
    } cases[] = {
        {{{"look", "photo"}, {"light", "60"}},
         "--light goes with --look studio: --look photo is lit by its --environment"},
        {{{"look", "dark"}, {"gloss", "30"}}, "--gloss goes with --look studio"},
        {{{"finish", "gloss"}},
         "--finish goes with a physical look: --look photo, catalogue or dark"},
        {{{"environment", "window"}}, "--environment goes with a physical look"},
        {{{"look", "sunny"}}, "--look must be studio, photo, catalogue or dark, not \"sunny\""},
        {{{"look", "photo"}, {"finish", "chrome"}}, "--finish must be matte, satin, gloss"},
        {{{"look", "photo"}, {"exposure", "11"}}, "--exposure must lie between -10 and 10"},
        {{{"look", "photo"}, {"environment-turn", "361"}}, "--environment-turn must lie between"},
        {{{"look", "photo"}, {"environment", "Softbox"}},
         "--environment names no file \"Softbox\"; the studio softbox is named in lower case"},
        {{{"finish-spine", "gloss"}}, "--finish-spine goes with a physical look"},
        {{{"look", "photo"}, {"finish-walls", "velvet"}}, "--finish-walls must be matte, satin"},
        // Taken: a whole turn, a light of 0 with a physical look, a look given again as the
        // studio's.
        {{{"look", "photo"}, {"environment-turn", "360"}}, ""},
        {{{"look", "photo"}, {"light", "0"}, {"exposure", "-1.5"}}, ""},
        {{{"look", "studio"}, {"light", "60"}}, ""},
    };
    for (const auto& c : cases) {
        engine::Shot shot;
        const std::string fault = settle(c.settings, shot);
        // Tests for the empty string by its terminating zero.
        if (*c.fault == 0) {
            EXPECT_EQ(fault, "") << c.settings.front().second;
        } else {
            // rfind with position 0 can match at the very start or nowhere, which makes it a
            // starts-with test.
            EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
        }
    }
    // A settings file keeps a physical look; a studio look's file is as it always was.
    engine::Shot photo;
    ASSERT_EQ(settle({{"look", "dark"}, {"finish", "satin"}, {"environment-turn", "40"}}, photo),
              "");
    const std::string text = engine::settingsFileText(photo);
    // Matches the written text literally, including the space after the colon, so a change of the
    // file's layout fails here too.
    EXPECT_NE(text.find("\"look\": \"dark\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"finish\": \"satin\""), std::string::npos) << text;
    // The word must be absent from a default shot's whole file, so a new default key or value
    // containing "look" would fail this as well.
    EXPECT_EQ(engine::settingsFileText(engine::Shot{}).find("look"), std::string::npos);
}

TEST(PhotoLookEnvironment, TheEnvironmentIsMadeToTheBitAndItsLightIsWhereItsPanelsAre) {
    // Two separate builds from the same input are compared float by float, with no tolerance.
    const render::PrefilteredEnvironment a =
        render::prefilter(render::builtInStudio(render::BuiltInStudio::Softbox, 64));
    const render::PrefilteredEnvironment b =
        render::prefilter(render::builtInStudio(render::BuiltInStudio::Softbox, 64));
    // Must stop the test on a mismatch, because the loop indexes b by a's size.
    ASSERT_EQ(a.levels.size(), b.levels.size());
    for (std::size_t i = 0; i < a.levels.size(); ++i)
        EXPECT_EQ(a.levels[i].rgb, b.levels[i].rgb);
    // The key at the viewer's upper left lights a face turned to it more than one turned away.
    const auto toKey = render::irradianceAt(a, -0.45, 0.55, -0.82);
    // The exact opposite of the direction above, so the two normals face away from each other.
    const auto away = render::irradianceAt(a, 0.45, -0.55, 0.82);
    EXPECT_GT(toKey[0], 3 * away[0]);
    // A tent is even: its light the same on every side, and its mirror image the same at every
    // roughness.
    const render::PrefilteredEnvironment tent =
        render::prefilter(render::builtInStudio(render::BuiltInStudio::Tent, 64));
    for (const auto& n :
         {std::array{1.0, 0.0, 0.0}, std::array{0.0, -1.0, 0.0}, std::array{0.3, 0.4, -0.8}})
        EXPECT_NEAR(render::irradianceAt(tent, n[0], n[1], n[2])[1], 1.0, 0.01);
    // The source is 1 throughout, so a level that strays from 1 means the filter's weights do not
    // add up to one. ASSERT stops at the first bad value instead of reporting each of them.
    for (const render::RadianceMap& level : tent.levels)
        for (const float v : level.rgb)
            ASSERT_NEAR(v, 1.0f, 1e-4f);
    // The split-sum table: a smooth mirror reflects all; no roughness loses more than it should.
    const std::vector<float> table = render::reflectionTable(16);
    // The table holds two floats per entry, a scale and an offset for the head-on reflectance.
    // Their sum is the result for a perfect mirror, whose reflectance is 1. This reads entry 15,
    // the last of the first 16.
    EXPECT_NEAR(table[15 * 2] + table[15 * 2 + 1], 1.0, 0.02) << "smooth, head on";
    // Steps by whole pairs. No entry may send back more light than arrives, apart from a rounding
    // margin of 0.0001.
    for (std::size_t i = 0; i < table.size(); i += 2)
        EXPECT_LE(table[i] + table[i + 1], 1.0001f);
    // Half floats have a 5-bit exponent biased by 15 above 10 fraction bits: 1.0 is 15 << 10 =
    // 0x3c00. For -2.0 the exponent is 16, 0x4000, and the sign bit makes it 0xc000.
    EXPECT_EQ(render::halfOf(1.0f), 0x3c00);
    EXPECT_EQ(render::halfOf(-2.0f), 0xc000);
    // The largest finite half is 65504 and the next step would be 65536. 65520 lies exactly
    // halfway, and the tie goes to the even side, which is infinity.
    EXPECT_EQ(render::halfOf(65520.0f), 0x7c00) << "rounds past the largest half to infinity";
    // The value is 2 to the power of -24, a single unit in the last fraction bit, so the
    // conversion must not flush small numbers to zero.
    EXPECT_EQ(render::halfOf(5.9604645e-8f), 0x0001) << "the smallest subnormal";
}
