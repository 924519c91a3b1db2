// Spot finishes laid by mask pictures under a physical look, by what the rendered pixels show: a
// spot varnish shows the key's highlight on its square and not on the matte around it, a foil
// square mirrors the key brighter than the print and the dark room darker, tinted by the print;
// the same settings give the same bytes, a shot without a mask keeps its own, and a mask the
// shot cannot take is refused saying why.
#include "BatchEngine.h"
#include "DrawnShot.h"
#include "Floor.h"
#include "FrontMirror.h"
#include "Scene.h"
#include "SceneFile.h"
#include "Shot.h"
#include "ShotSettings.h"
#include "TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

using drawn::Picture;
using drawn::Rgb;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Applies the settings in the order given, then settles the scene and the cover, and returns an
// empty string on success or the text of the refusal. After a refusal the shot may hold the
// settings applied before it. Other exceptions pass through.
std::string settle(const Settings& settings, engine::Shot& shot) {
    std::vector<std::string> given;
    try {
        for (const auto& [key, value] : settings) {
            engine::setShotSetting(shot, key, value, "--" + key);
            // A key is noted only once its value has been accepted, so the two settling steps see
            // exactly the keys that were set.
            given.push_back(key);
        }
        // Gives a key back as the user types it, foil as --foil, so a refusal raised while
        // settling reads like one raised by a single setting.
        const auto spell = [](std::string_view k) { return "--" + std::string(k); };
        engine::settleScene(shot, given, spell);
        engine::settleCover(shot, given, spell);
    } catch (const engine::SettingError& e) {
        return e.what();
    }
    return "";
}

// 16 x 16, black but for a square in the middle half: white, or clear.
Picture squareMask() {
    Picture m(16, 16, {0, 0, 0});
    // The last two numbers are the far corner, not a size: from 4 to 12 is half of the 16 pixels
    // on each axis. The square is centred, so flipping the mask would not move it.
    m.paint(4, 4, 12, 12, {255, 255, 255});
    return m;
}

// A point of the front, in the box's own frame, and where its mirror direction goes.
struct FacePoint {
    scene::Vec3 local;
    bool inSquare; // well inside the mask's square
    bool inKey;    // mirrors the softbox's key
    bool inDark;   // mirrors the room's dark, far from every panel
};

// The front's points on a 16 x 16 grid, away from the square's edge, with where the reflection
// law sends the camera's ray from each (as PhotoLookTest finds the key).
std::vector<FacePoint> facePoints(const scene::Scene& s) {
    std::vector<FacePoint> points;
    const float w = s.box.Width, h = s.box.Height;
    // Starting at 1 and stopping at 15 keeps the points off the front's own edges.
    for (int j = 1; j < 16; ++j)
        for (int i = 1; i < 16; ++i) {
            const bool inside = i >= 5 && i <= 11 && j >= 5 && j <= 11;
            const bool outside = i <= 3 || i >= 13 || j <= 3 || j >= 13;
            if (!inside && !outside) continue;
            // Grid steps become box units measured from the centre: i = 8 gives 0 and i = 4 gives
            // -w / 4, the mask's left edge. The front is the plane at minus half the depth.
            const scene::Vec3 local{-w / 2 + i * w / 16, -h / 2 + j * h / 16, -s.box.Depth / 2};
            const std::optional<scene::Vec3> e = mirror::fromFront(s, local);
            if (!e) continue;
            points.push_back({local, inside, mirror::inKey(*e, 0.12f), mirror::inDark(*e)});
        }
    return points;
}

// Shares what the pixel tests need: a search for a pose whose reflections fall where a test wants
// them, and a reading of the rendered pixel under a point of the front. The search works from
// geometry alone, so rendering starts only once a pose is found.
class SpotFinish : public drawn::RendererSuite {
protected:
    // Rendering and projection must use the same size, or a point would be read from the wrong
    // pixel.
    static constexpr int W = 630, H = 439;

    // The image must be W by H and rendered from this same scene. The projected position is cut
    // down to a whole pixel and is not checked against the image's bounds here.
    static Rgb at(const render::RgbaImage& img, const scene::Scene& s, scene::Vec3 local) {
        const scene::Vec2 p = s.projectToView(local, W, H);
        return drawn::rgbOf(img.pixel(int(p.x), int(p.y)));
    }

    // The first pose turning the front towards the key whose points pass enough, with its
    // scene and points.
    static std::optional<std::pair<scene::Scene, std::vector<FacePoint>>>
    poseWhere(const Settings& look, const std::function<bool(const std::vector<FacePoint>&)>& ok) {
        // Tries up to 72 turns by 13 tilts, 936 poses, and stops at the first that fits, so the
        // same look and test give the same pose each run.
        for (int y = 0; y < 360; y += 5)
            for (int x = 300; x <= 360; x += 5) {
                // A fresh shot for each pose keeps settings from an earlier try out of this one.
                engine::Shot shot;
                Settings all = look;
                all.insert(all.end(), {{"reflection", "0"},
                                       {"shadow", "0"},
                                       {"frame", "box"},
                                       {"box", "1:1:0.05"},
                                       {"x", std::to_string(x % 360)},
                                       {"y", std::to_string(y)}});
                EXPECT_EQ(settle(all, shot), "");
                const scene::Scene s = engine::sceneFor(shot);
                std::vector<FacePoint> points = facePoints(s);
                if (ok(points)) return std::pair{s, std::move(points)};
            }
        // Callers must check for this before they dereference the result.
        return std::nullopt;
    }

    static int count(const std::vector<FacePoint>& points,
                     const std::function<bool(const FacePoint&)>& which) {
        int n = 0;
        for (const FacePoint& p : points)
            n += which(p);
        return n;
    }

    // Runs even after a failed ASSERT has ended a test early, so pictures set by one test are
    // released before the next.
    void TearDown() override { renderer->releasePictures(); }
};

TEST_F(SpotFinish, ASpotGlossShowsTheKeyOnItsSquareAndNotOnTheMatteAroundIt) {
    const Picture front(16, 16, {110, 110, 110});
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Side, front.view());
    // Asking for at least three key points on each side of the mask's edge makes sure both
    // branches of the loop below are really checked.
    const auto pose = poseWhere({{"look", "photo"}, {"finish", "matte"}}, [](const auto& points) {
        return count(points, [](const FacePoint& p) { return p.inKey && p.inSquare; }) >= 3 &&
               count(points, [](const FacePoint& p) { return p.inKey && !p.inSquare; }) >= 3;
    });
    ASSERT_TRUE(pose) << "no pose mirrors the key in the square and around it";
    const auto& [s, points] = *pose;
    // Rendered before the mask is set, so the two images differ only by the varnish.
    const render::RgbaImage matte = renderer->renderImage(s, W, H);
    renderer->setPicture(render::Material::SpotGloss, squareMask().view());
    const render::RgbaImage spot = renderer->renderImage(s, W, H);
    for (const FacePoint& p : points) {
        if (!p.inKey) continue;
        const Rgb was = at(matte, s, p.local), is = at(spot, s, p.local);
        if (p.inSquare) {
            EXPECT_GT(is[1], 200) << "the varnish mirrors the key";
            // Compares the green channel, which serves as brightness because the print is grey. If
            // the matte pixel reads 170, the varnished one must exceed 210.
            EXPECT_GT(is[1], was[1] + 40) << "brighter than the matte print beneath it";
        } else {
            EXPECT_TRUE(drawn::near(is, was, 1)) << "the matte around the square stays matte";
        }
    }
}

TEST_F(SpotFinish, AFoilSquareIsAMetalTintedByThePrint) {
    const Rgb blue{25, 40, 120};
    const Picture front(16, 16, blue);
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Side, front.view());
    const Settings look{{"look", "photo"}, {"finish", "matte"}};
    const auto inSquare = [](const std::vector<FacePoint>& points, bool FacePoint::*where) {
        return count(points, [where](const FacePoint& p) { return p.inSquare && p.*where; });
    };
    // The two poses are searched for separately, as one pose need not mirror both the key and the
    // dark within the square.
    const auto keyed = poseWhere(
        look, [&](const auto& points) { return inSquare(points, &FacePoint::inKey) >= 3; });
    const auto darkened = poseWhere(
        look, [&](const auto& points) { return inSquare(points, &FacePoint::inDark) >= 3; });
    ASSERT_TRUE(keyed) << "no pose mirrors the key in the square";
    ASSERT_TRUE(darkened) << "no pose mirrors the dark in the square";
    struct Case {
        const char* what;
        // Refers to the pair inside the optional above rather than copying it, so that optional
        // must outlive the case.
        const std::pair<scene::Scene, std::vector<FacePoint>>& pose;
        bool FacePoint::*where;
    };
    for (const Case& c : {Case{"mirroring the key", *keyed, &FacePoint::inKey},
                          Case{"mirroring the dark", *darkened, &FacePoint::inDark}}) {
        SCOPED_TRACE(c.what);
        const auto& [s, points] = c.pose;
        // On the second round the first round's mask is still set; without clearing it, the plain
        // print would be rendered with foil.
        renderer->clearPicture(render::Material::Foil);
        const render::RgbaImage print = renderer->renderImage(s, W, H);
        renderer->setPicture(render::Material::Foil, squareMask().view());
        const render::RgbaImage foil = renderer->renderImage(s, W, H);
        for (const FacePoint& p : points) {
            if (!p.inSquare || !(p.*c.where)) continue;
            const Rgb was = at(print, s, p.local), is = at(foil, s, p.local);
            // A plain sum of the three channels, 0 to 765, not a weighted brightness. The margin
            // of 60 below therefore means 20 per channel on average.
            const int luma = is[0] + is[1] + is[2], printLuma = was[0] + was[1] + was[2];
            if (p.inKey) {
                EXPECT_GT(luma, printLuma + 60) << "the foil mirrors the key";
            } else {
                EXPECT_LT(luma, printLuma - 30) << "the foil mirrors the dark room";
            }
            // A colourless mirror would give red and blue alike. The print has red 25 and blue
            // 120, so blue must stay ahead in the bright reflection and in the dark one.
            EXPECT_GT(is[2], is[0] + 20) << "blue foil on a blue print";
        }
    }
}

QByteArray pngOf(const Picture& p) {
    // The image borrows the picture's pixels without copying them, so the picture must live until
    // the save is done. A row is four bytes per pixel, 64 for a width of 16.
    QImage image(p.rgba.data(), p.width, p.height, p.width * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

engine::PictureBytesPtr partOf(const std::string& name, QByteArray bytes) {
    return std::make_shared<const engine::PictureBytes>(engine::PictureBytes{name, bytes});
}

// Turns the engine's callback into a blocking call. The callback holds a reference to the local
// promise, so this must not return before the result arrives; it has no time limit, and a callback
// that never came would hang the test.
engine::ShotResult renderAndWait(engine::BatchEngine& e, engine::Shot shot,
                                 engine::PictureBytesPtr main, engine::MaskUploads masks,
                                 engine::PictureBytesPtr cover = nullptr) {
    std::promise<engine::ShotResult> done;
    e.render(
        std::move(shot), std::move(main), nullptr, nullptr,
        [&done](engine::ShotResult r) { done.set_value(std::move(r)); }, nullptr, std::move(cover),
        {}, nullptr, std::move(masks));
    return done.get_future().get();
}

// The extra settings follow the defaults and are settled together with them. A refusal is recorded
// as a test failure, but the shot is still returned.
engine::Shot photoShot(const Settings& more = {}) {
    engine::Shot shot;
    Settings all{{"look", "photo"}, {"finish", "matte"}, {"size", "160x120"}};
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(settle(all, shot), "");
    return shot;
}

TEST(SpotFinishShots, TheSameMasksGiveTheSameBytesAndAShotWithoutKeepsItsOwn) {
    TempDir dir;
    const QByteArray mask = pngOf(squareMask());
    dir.write("mask.png", mask);
    const engine::PictureBytesPtr front = partOf("main", pngOf(Picture(16, 16, {25, 40, 120})));
    // One engine serves all the renders of this test, so a mask lingering from an earlier job
    // would show up in a later one.
    engine::BatchEngine e(2, std::size_t(64) << 20, nullptr);
    const auto bytesOf = [&](engine::Shot shot, engine::MaskUploads masks) {
        const engine::ShotResult r = renderAndWait(e, std::move(shot), front, std::move(masks));
        EXPECT_TRUE(r.ok) << r.error;
        return r.encoded;
    };
    const std::string plain = bytesOf(photoShot(), {});
    for (const char* key : {"foil", "spot-gloss"}) {
        SCOPED_TRACE(key);
        const std::string byFile = bytesOf(photoShot({{key, dir.str("mask.png")}}), {});
        // Fills just the upload that matches the key, leaving the other empty.
        engine::MaskUploads sent;
        (std::string(key) == "foil" ? sent.foil : sent.spotGloss) = partOf(key, mask);
        const std::string bySent = bytesOf(photoShot(), sent);
        // Without this check the equalities below would also hold if masks were ignored
        // altogether.
        EXPECT_NE(byFile, plain);
        EXPECT_EQ(byFile, bySent) << "a mask sent as bytes is its file";
        EXPECT_EQ(bytesOf(photoShot({{key, dir.str("mask.png")}}), {}), byFile);
        // Repeats the plain shot after the masked ones and expects the very bytes of the first
        // render.
        EXPECT_EQ(bytesOf(photoShot(), {}), plain) << "the mask goes with its shot";
    }
}

TEST(SpotFinishShots, AFullCoversMaskIsCutAsTheCoverIs) {
    // Back, spine and front side by side: 60 | 10 | 60 pixels, 90 high, without bleed.
    const Settings layout{{"trim-size", "60x90px"}, {"spine-width", "10px"}, {"bleed", "0px"}};
    // 60 + 10 + 60 makes the width of 130, so the front begins at pixel 70, where the two masks
    // below divide.
    const engine::PictureBytesPtr cover = partOf("cover", pngOf(Picture(130, 90, {25, 40, 120})));
    Picture backAndSpine(130, 90, {0, 0, 0}), front(130, 90, {0, 0, 0});
    backAndSpine.paint(0, 0, 70, 90, {255, 255, 255});
    front.paint(70, 0, 130, 90, {255, 255, 255});
    engine::BatchEngine e(2, std::size_t(64) << 20, nullptr);
    Settings settings = layout;
    settings.emplace_back("cover", "cover");
    const auto shotOf = [&](engine::MaskUploads masks) {
        return renderAndWait(e, photoShot(settings), nullptr, std::move(masks), cover);
    };
    const engine::ShotResult plain = shotOf({});
    const engine::ShotResult unseen = shotOf({partOf("foil", pngOf(backAndSpine)), nullptr});
    const engine::ShotResult seen = shotOf({partOf("foil", pngOf(front)), nullptr});
    // This mask has the size of the front alone, 60 by 90, not of the whole 130 by 90 cover, and
    // is refused as bad input rather than stretched.
    const engine::ShotResult frontOnly =
        shotOf({partOf("foil", pngOf(Picture(60, 90, {}))), nullptr});
    // These stop the test before any bytes are compared, since two failed renders could otherwise
    // pass as equal.
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_TRUE(unseen.ok) << unseen.error;
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(unseen.encoded, plain.encoded) << "the back and the spine take no finish yet";
    EXPECT_NE(seen.encoded, plain.encoded);
    EXPECT_FALSE(frontOnly.ok);
    EXPECT_TRUE(frontOnly.badInput);
    EXPECT_NE(frontOnly.error.find("foil"), std::string::npos) << frontOnly.error;
}

TEST(SpotFinishShots, AMaskTheShotCannotTakeIsRefusedSayingWhy) {
    struct Case {
        Settings settings;
        const char* says;
    };
    // These refusals come from the settings alone, before any rendering; the test never creates a
    // mask.png.
    const Case cases[] = {
        {{{"foil", "mask.png"}}, "--foil goes with a physical look"},
        {{{"look", "studio"}, {"spot-gloss", "mask.png"}},
         "--spot-gloss goes with a physical look"},
        {{{"look", "photo"}, {"foil", ""}}, "--foil needs the file name of its mask"},
        {{{"look", "photo"}, {"shape", "phone"}, {"spot-gloss", "mask.png"}},
         "--spot-gloss changes nothing on --shape phone"},
    };
    for (const Case& c : cases) {
        engine::Shot shot;
        const std::string said = settle(c.settings, shot);
        // Looks for the phrase anywhere in the message, which may say more. Settings wrongly
        // accepted give an empty string and fail here.
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }

    engine::BatchEngine e(1, 0, nullptr);
    const engine::PictureBytesPtr front = partOf("main", pngOf(Picture(16, 16, {25, 40, 120})));
    // The shot itself settles without complaint; the bytes are refused only when the job runs, and
    // the error must name the mask at fault.
    const engine::ShotResult garbled =
        renderAndWait(e, photoShot(), front, {partOf("foil", "not a picture"), nullptr});
    EXPECT_FALSE(garbled.ok);
    EXPECT_TRUE(garbled.badInput);
    EXPECT_NE(garbled.error.find("foil"), std::string::npos) << garbled.error;
    const engine::ShotResult missing =
        renderAndWait(e, photoShot({{"spot-gloss", "/nonexistent/mask.png"}}), front, {});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.badInput);
    EXPECT_NE(missing.error.find("/nonexistent/mask.png"), std::string::npos) << missing.error;
}

} // namespace
