// Settings files: what the window saves reads back as the same look, and a file that is not one
// says why and leaves the shot as it was. The product's defaults and the settings it would leave
// unused, as every front end settles them, and what the products they make show.
#include "ShotSettings.h"
#include "DrawnShot.h"
#include "HeadlessContext.h"
#include "Renderer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sys/stat.h>

namespace {

// Each field set here differs from the default look that settingsFileText writes for a fresh Shot,
// so a key lost in writing or reading comes back as its default and shows. The product is left at
// its defaults. 20.37 and 0.1 have no exact binary form, so they survive a round trip only if the
// text carries enough digits.
engine::Shot studioShot() {
    engine::Shot s;
    s.view.x = 20.37;
    s.view.y = 0.1;
    s.view.z = 360;
    s.radius = 35;
    s.roundLeft = true;
    s.view.distance = 12.5;
    s.view.width = 800;
    s.view.height = 601;
    s.view.scale = 1.5;
    s.view.samples = 16;
    s.studio.light = 70;
    s.studio.gloss = 40;
    s.studio.reflection = 25;
    s.studio.shadow = 100;
    // The two-colour form, first and second colour joined by a colon. The result is dereferenced
    // unchecked, so the text here must stay one that parses.
    s.studio.background = *scene::parseBackground("#102030:#A0B0C0");
    s.studio.frame = scene::Frame::Studio;
    return s;
}

// Reads the file over shot and gives the refusal's text. The shot is taken by reference so that
// callers can look at what a refused read left in it. A success gives "(no fault)" rather than an
// empty string, so it can't be mistaken for an error with no message. Other exceptions pass
// through and fail the test.
std::string faultOf(const std::string& path, engine::Shot& shot) {
    try {
        engine::readSettingsFile(path, shot);
    } catch (const engine::SettingError& e) {
        return e.what();
    }
    return "(no fault)";
}

} // namespace

TEST(SettingsFile, WhatIsSavedReadsBackAsTheSameLookAndLeavesFilesAndOutputAlone) {
    TempDir dir;
    const engine::Shot saved = studioShot();
    dir.write("look.json", QByteArray::fromStdString(engine::settingsFileText(saved)));

    // The output file, main picture and trim are set before reading because a look file holds none
    // of them: they must come through untouched while all the look's own fields are replaced.
    engine::Shot read;
    read.output.file = "keep.png";
    read.mainPicture = "cover.png";
    read.output.trim = 3;
    engine::readSettingsFile(dir.str("look.json"), read);
    engine::Shot expected = saved;
    expected.output.file = "keep.png";
    expected.mainPicture = "cover.png";
    expected.output.trim = 3;
    // The fields are compared one by one so that a failure names the one that differs. The
    // product's settings are compared through the saved text at the end.
    EXPECT_EQ(read.view.x, expected.view.x);
    EXPECT_EQ(read.view.y, expected.view.y);
    EXPECT_EQ(read.view.z, expected.view.z);
    EXPECT_EQ(read.radius, expected.radius);
    EXPECT_EQ(read.roundLeft, expected.roundLeft);
    EXPECT_EQ(read.view.distance, expected.view.distance);
    EXPECT_EQ(read.view.width, expected.view.width);
    EXPECT_EQ(read.view.height, expected.view.height);
    EXPECT_EQ(read.view.scale, expected.view.scale);
    EXPECT_EQ(read.view.samples, expected.view.samples);
    EXPECT_EQ(read.studio, expected.studio);
    EXPECT_EQ(read.output.file, "keep.png");
    EXPECT_EQ(read.mainPicture, "cover.png");
    EXPECT_EQ(read.output.trim, 3);
    // Saving what was read gives the same file.
    EXPECT_EQ(engine::settingsFileText(read), engine::settingsFileText(saved));
}

// The text is compared byte for byte, so key order, indentation, number form and the final newline
// all count. A new key, or a changed default, has to be entered here too. There is no
// "orientation" line, since a fresh shot holds none.
TEST(SettingsFile, TheDefaultLookIsWrittenWithEveryKeyInItsOrder) {
    EXPECT_EQ(engine::settingsFileText(engine::Shot{}), R"({
  "x": 0,
  "y": 20,
  "z": 0,
  "radius": 2,
  "corner": "right",
  "distance": 45,
  "size": "630x439",
  "scale": 1,
  "samples": 4,
  "light": 0,
  "gloss": 0,
  "reflection": 0,
  "shadow": 0,
  "background": "none",
  "frame": "box",
  "shape": "box",
  "box": "5.864582:9:2.450944",
  "spine-fit": "around",
  "spine": "left",
  "wall": "auto",
  "pages": "#f4efe1"
}
)");
}

TEST(SettingsFile, AFileThatIsNotOneSaysWhyAndChangesNothing) {
    const struct {
        const char* text;
        const char* fault; // after "settings file <path>"
    } cases[] = {
        {R"({"light": 140})", ": light must lie between 0 and 100, not 140"},
        {R"({"lihgt": 10})", ": unknown key \"lihgt\""},
        {R"([{"light": 10}])", " is not a JSON object"},
        {"{\n  \"light\": 10,\n  \"gloss\": \n}",
         ": not valid JSON: object is missing after a comma at line 4"},
        {"", ": not valid JSON: illegal value at line 1, column 1"},
        {R"({"main": "cover.png"})", ": \"main\" does not belong there"},
        {R"({"output": "a.png"})", ": \"output\" does not belong there"},
        {R"({"trim": 4})", ": \"trim\" does not belong there"},
        {R"({"light": "10"})", ": \"light\" must be a number"},
        {R"({"frame": 1})", ": \"frame\" must be a string"},
        {R"({"background": "#12345"})",
         ": background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"#12345\""},
        {R"({"frame": "wide"})", ": frame must be box or studio, not \"wide\""},
        {R"({"z": 1e400})", ": z needs a number it can hold, not \"1e400\" (too far from 0)"},
        {R"({"radius": 4.5e-999})",
         ": radius needs a number it can hold, not \"4.5e-999\" (too near 0)"},
        // Exponents at the edge of what a 64-bit integer holds.
        {R"({"z": 123e9223372036854775807})",
         ": z needs a number it can hold, not \"123e9223372036854775807\" (too far from 0)"},
        {R"({"z": 0.001e-9223372036854775807})",
         ": z needs a number it can hold, not \"0.001e-9223372036854775807\" (too near 0)"},
        // A fault after good keys: none of them is kept.
        {R"({"light": 50, "x": 10, "shadow": 101})",
         ": shadow must lie between 0 and 100, not 101"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.write("look.json", c.text);
        engine::Shot shot;
        const std::string fault = faultOf(dir.str("look.json"), shot);
        // A search from position 0 that must answer 0 tests for a prefix: the message has to start
        // with the path and the listed fault, and may go on after it.
        EXPECT_EQ(fault.rfind("settings file " + dir.str("look.json") + c.fault, 0), 0u)
            << c.text << "\n"
            << fault;
        // The saved text stands for the whole look. In the last case light 50 and x 10 are good
        // and come before the bad shadow, so a reader that applied keys as it met them would fail
        // here.
        EXPECT_EQ(engine::settingsFileText(shot), engine::settingsFileText(engine::Shot{}))
            << c.text;
    }
}

// Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
// plainly would hang this test instead of failing it. The messages are compared whole here, unlike
// the prefixes of the test before.
TEST(SettingsFile, WhatCannotBeReadIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.str("fifo").c_str(), 0600), 0);
    // Valid JSON, so that size is the one reason to refuse it: 11 characters before the padding
    // and the closing brace after it make the file 12 bytes larger than the limit.
    dir.write("large.json", "{\"light\": 1" + QByteArray(engine::kMaxSettingsFileBytes, ' ') + "}");
    const struct {
        std::string path;
        std::string fault;
    } cases[] = {
        {dir.str("missing.json"),
         "cannot read settings file " + dir.str("missing.json") + ": No such file or directory"},
        // A FIFO without a writer would hold the reader forever.
        {dir.str("fifo"), "cannot read settings file " + dir.str("fifo") + ": not a regular file"},
        {dir.str(""), "cannot read settings file " + dir.str("") + ": not a regular file"},
        {dir.str("large.json"), "cannot read settings file " + dir.str("large.json") +
                                    ": larger than a settings file can be (1 MiB)"},
    };
    for (const auto& c : cases) {
        // Starting from a look that isn't the default shows that a failed read neither changes the
        // shot nor resets it, which a fresh shot could not tell apart.
        engine::Shot shot = studioShot();
        EXPECT_EQ(faultOf(c.path, shot), c.fault);
        EXPECT_EQ(engine::settingsFileText(shot), engine::settingsFileText(studioShot()));
    }
}

// The form has to be checked apart from the range: 1e-400 rounds to 0 as a double, which y's range
// of 0 to 360 would take without a word. 4e-320 lies below the smallest normal double, about
// 2.2e-308, but is still held as a subnormal, and 0e-999 is exactly 0 whatever its exponent.
// Radius takes whole numbers, so 1e400 gets a different message there.
TEST(Settings, ANumberNoDoubleHoldsIsRefusedForItsFormNotItsRange) {
    // Every option, manifest value and service field that takes a number reads it here.
    const struct {
        const char* key;
        const char* text;
        const char* fault; // empty: taken
    } cases[] = {
        {"y", "1e-400", "--y needs a number it can hold, not \"1e-400\" (too near 0)"},
        {"x", "1e400", "--x needs a number it can hold, not \"1e400\" (too far from 0)"},
        {"z", "-1e999", "--z needs a number it can hold, not \"-1e999\" (too far from 0)"},
        {"distance", "-0.0001e-99999999999999999999999",
         "--distance needs a number it can hold, not \"-0.0001e-99999999999999999999999\" (too "
         "near 0)"},
        {"scale", "0.5e99999999999999999999999",
         "--scale needs a number it can hold, not \"0.5e99999999999999999999999\" (too far from "
         "0)"},
        {"y",
         "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000001",
         "(too near 0)"},
        // Within what a double holds, the range rules as ever; a subnormal is a number like any.
        {"y", "400", "--y must lie between 0 and 360, not 400"},
        {"y", "4e-320", ""},
        {"y", "0e-999", ""},
        {"radius", "1e400", "--radius needs a whole number, not \"1e400\""},
    };
    for (const auto& c : cases) {
        engine::Shot shot;
        std::string fault;
        try {
            engine::setShotSetting(shot, c.key, c.text, std::string("--") + c.key);
        } catch (const engine::SettingError& e) {
            fault = e.what();
        }
        // An expectation that starts with a bracket is looked for anywhere in the message, which
        // spares repeating the very long number. The others must match the message whole, and an
        // empty one means that the value was taken.
        const std::string expected = c.fault;
        if (expected.empty() || expected.front() != '(') {
            EXPECT_EQ(fault, expected) << c.key << " " << c.text;
        } else {
            EXPECT_NE(fault.find(expected), std::string::npos) << c.text << "\n" << fault;
        }
    }
}

TEST(SettingsFile, AnOrientationReadsBackToTheBitAndGoesWithThePoseItWasSavedWith) {
    // The box turned from the start pose to X 15 by one-degree steps, as arrow keys turn it.
    scene::Object3D stepped = scene::Scene().box;
    // Fifteen small turns gather rounding that a single turn to 15 degrees doesn't have, so the
    // result is an orientation that the angles alone can't give back.
    for (int x = 1; x <= 15; ++x)
        stepped.setRotationAngleX(static_cast<float>(x));
    engine::Shot shot;
    shot.view.x = 15;
    // If both ways of reaching X 15 gave the same orientation, the checks below would pass even
    // with the orientation left out of the file, so the test stops here.
    ASSERT_NE(engine::sceneFor(shot).box.orientation(), stepped.orientation());
    shot.view.orientation = stepped.orientation();

    TempDir dir;
    const std::string text = engine::settingsFileText(shot);
    // The orientation follows the angles it belongs to, and is written only when the shot holds
    // one, as the next check on a fresh shot shows.
    EXPECT_NE(text.find("  \"z\": 0,\n  \"orientation\": \""), std::string::npos) << text;
    EXPECT_EQ(engine::settingsFileText(engine::Shot{}).find("orientation"), std::string::npos);
    dir.write("stepped.json", QByteArray::fromStdString(text));
    engine::Shot read;
    engine::readSettingsFile(dir.str("stepped.json"), read);
    EXPECT_EQ(engine::sceneFor(read).box.orientation(), stepped.orientation());
    EXPECT_EQ(engine::settingsFileText(read), text);

    // The angles it was saved with keep it; another angle is another pose.
    engine::setShotSetting(read, "x", "15", "--x");
    // Setting x to the 15 it already has is no change of pose. Moving y from its default 20 to 30
    // is, and the stored orientation, which no longer fits the angles, is dropped.
    EXPECT_TRUE(read.view.orientation);
    engine::setShotSetting(read, "y", "30", "--y");
    EXPECT_FALSE(read.view.orientation);
    // A file that names the pose puts the box there; one that does not keeps it as it was.
    dir.write("pose.json", R"({"x": 15, "light": 20})");
    dir.write("light.json", R"({"light": 20})");
    for (const auto& [name, kept] :
         {std::pair{"pose.json", false}, std::pair{"light.json", true}}) {
        engine::Shot over = shot;
        // pose.json gives x the value it already has, and the orientation still goes, unlike with
        // the single setting above: for a file, naming the angle without an orientation is enough
        // to ask for the plain pose.
        engine::readSettingsFile(dir.str(name), over);
        EXPECT_EQ(over.view.orientation.has_value(), kept) << name;
    }

    // The texts fail by count, by form, by range or by length. The four numbers must have squares
    // that add up to about 1: 1.0006 gives 1.0012 and 0.9994 gives 0.9988, both refused, while the
    // 1.0004 taken further down gives 1.0008. 1e-400 is refused since no double holds it, before a
    // float comes into it.
    for (const char* bad :
         {"0:0:0", "0:0:0:1:0", "0:0:0:2", "0:0:0:0", "a:b:c:d", "0:0:nan:1", "0:0:1e99:0",
          "0:0:1e-400:1", "0:0:0:1.0006", "0:0:0:0.9994", " 0:0:0:1", "0:0:0:1 ", "+0:0:0:1", ""}) {
        engine::Shot s = shot;
        try {
            engine::setShotSetting(s, "orientation", bad, "--orientation");
            // Reached only if the setting did not throw, so a bad text that is taken fails the
            // test by name and the loop goes on to the next.
            ADD_FAILURE() << "taken: " << bad;
        } catch (const engine::SettingError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("--orientation ", 0), 0u) << e.what();
        }
        EXPECT_EQ(s.view.orientation, shot.view.orientation) << bad;
    }
    // A number too near 0 for a float is 0; the squares may miss 1 by a rounding.
    engine::setShotSetting(shot, "orientation", "0:-1e-50:0:1.0004", "--orientation");
    // 1.0004 is kept as given, not scaled to length 1. -1e-50 fits a double but lies below the
    // smallest float, about 1.4e-45, and so becomes 0.
    EXPECT_EQ(shot.view.orientation, (scene::Quat{0, 0, 0, 1.0004f}));
}

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Lays the settings over shot in order, as one command line gives them, and settles it: the
// fault, if the settings are refused.
std::string settle(const Settings& settings, engine::Shot& shot) {
    // The keys are gathered because the shot alone can't tell a given value from a default. With
    // radius 2 and shape book the radius stays 2 because "radius" is in the list; without it the
    // book would get 0. A key given twice is listed twice.
    std::vector<std::string> keys;
    try {
        for (const auto& [key, value] : settings) {
            engine::setShotSetting(shot, key, value, "--" + key);
            keys.push_back(key);
        }
        // Settling comes once, after all the settings are laid over the shot, so it sees the final
        // combination and "radius" may stand before or after "box". The function passed in spells
        // a key as the messages should name it, here as an option. On a fault nothing here puts
        // the shot back as it was.
        engine::settleCover(shot, keys,
                            [](std::string_view key) { return "--" + std::string(key); });
    } catch (const engine::SettingError& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Two defaults hang on the product: the original box has its spine picture around it and a radius
// of 2, others the picture on the spine wall and a radius of 0. Either can be given without the
// other: spine-fit around with box 135:190:14 still gets radius 0, and spine-fit wall on the
// original box still has radius 2.
TEST(Product, ARealProductStartsWithSquareCornersAndItsSpinePictureOnItsWall) {
    using scene::SpineFit;
    const struct {
        Settings settings;
        SpineFit fit;
        int radius;
    } cases[] = {
        {{}, SpineFit::Around, 2},
        // The original box's own proportions given outright are the original box.
        {{{"box", "5.864582:9:2.450944"}, {"shape", "box"}}, SpineFit::Around, 2},
        {{{"box", "135:190:14"}}, SpineFit::Wall, 0},
        {{{"box", "auto"}}, SpineFit::Wall, 0},
        {{{"shape", "book"}}, SpineFit::Wall, 0},
        {{{"cover", "wrap.png"}, {"trim-size", "6x9in"}, {"page-count", "200"}}, SpineFit::Wall, 0},
        // What is given stays, before the product or after it, the old defaults too.
        {{{"box", "135:190:14"}, {"radius", "5"}}, SpineFit::Wall, 5},
        {{{"radius", "5"}, {"box", "135:190:14"}}, SpineFit::Wall, 5},
        {{{"radius", "2"}, {"shape", "book"}}, SpineFit::Wall, 2},
        {{{"spine-fit", "around"}, {"box", "135:190:14"}}, SpineFit::Around, 0},
        {{{"spine-fit", "wall"}}, SpineFit::Wall, 2},
        // Back to the original box, back to its defaults.
        {{{"shape", "book"}, {"shape", "box"}}, SpineFit::Around, 2},
        {{{"box", "1:1:1"}, {"box", "5.864582:9:2.450944"}}, SpineFit::Around, 2},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& [key, value] : c.settings)
            what += " --" + key + " " + value;
        engine::Shot shot;
        ASSERT_EQ(settle(c.settings, shot), "") << what;
        EXPECT_EQ(shot.product.spineFit, c.fit) << what;
        EXPECT_EQ(shot.radius, c.radius) << what;
        // Saved, the same look reads back.
        TempDir dir;
        dir.write("look.json", QByteArray::fromStdString(engine::settingsFileText(shot)));
        engine::Shot read;
        // The saved file names the spine fit and the radius outright, so on reading they count as
        // given. A radius of 0 that came from the product's default must come back as 0, and a fit
        // of around on a real product must still be accepted.
        engine::readSettingsFile(dir.str("look.json"), read);
        EXPECT_EQ(read.product.spineFit, c.fit) << what;
        EXPECT_EQ(read.radius, c.radius) << what;
    }
    // A full cover's page count gives its book's leaves; pictures in its place drop them.
    engine::Shot cover;
    ASSERT_EQ(settle({{"cover", "wrap.png"}, {"trim-size", "6x9in"}, {"page-count", "201"}}, cover),
              "");
    // A leaf has two pages, and an odd last page needs a leaf of its own: 201 pages make 101
    // leaves.
    EXPECT_EQ(cover.product.leaves, 101);
    // Only the key of this second step is listed, as for a later layer of settings. The cover's
    // keys belong to the step before, so its fit and radius are free to go back to the original
    // box's defaults once a main picture takes its place.
    std::vector<std::string> main{"main"};
    engine::setShotSetting(cover, "main", "front.png", "--main");
    engine::settleCover(cover, main, [](std::string_view key) { return std::string(key); });
    EXPECT_EQ(cover.product.leaves, 0);
    EXPECT_EQ(cover.product.spineFit, SpineFit::Around);
    EXPECT_EQ(cover.radius, 2);
}

// A refusal rests on the combination, not on the order, which the first two cases show by swapping
// their keys. Where a message was spelled out in an earlier case, a later one lists just its
// beginning, so faults are compared as prefixes. The cases with an empty fault mark the other side
// of each rule: the same settings with what they need.
TEST(Product, ASettingTheProductWouldLeaveUnusedIsRefusedNamingWhatItNeeds) {
    const struct {
        Settings settings;
        const char* fault; // empty: taken
    } cases[] = {
        {{{"shape", "book"}, {"spine-fit", "around"}},
         "--spine-fit around does not go with --shape book, whose spine picture lies on its "
         "spine wall: give --spine-fit wall or leave it out"},
        {{{"spine-fit", "around"}, {"shape", "book"}},
         "--spine-fit around does not go with --shape book"},
        {{{"spine", "right"}},
         "--spine right goes with --spine-fit wall: round the whole outline, the spine picture "
         "has no wall of its own"},
        {{{"wall", "#336699"}},
         "--wall goes with --spine-fit wall: round the whole outline, the spine picture covers "
         "every wall"},
        {{{"box", "135:190:14"}, {"spine-fit", "around"}, {"spine", "right"}},
         "--spine right goes with --spine-fit wall"},
        {{{"shape", "book"}, {"box", "auto"}},
         "--shape book with --box auto takes the book's depth from the spine picture, and none "
         "is given: give it with --side, or the book's --box W:H:D"},
        {{{"shape", "book"}, {"corner", "left"}},
         "--corner left goes with --radius: a product other than the original box has square "
         "corners unless --radius is given"},
        {{{"cover", "wrap.png"},
          {"trim-size", "6x9in"},
          {"page-count", "200"},
          {"spine-fit", "around"}},
         "--spine-fit around does not go with --cover, whose spine lies on the spine wall"},
        // A case's or a device's corners, pages and spine are its own.
        {{{"shape", "dvd-case"}, {"radius", "20"}},
         "--radius changes nothing on --shape dvd-case, whose corners are rounded as a case's "
         "are: leave it out"},
        {{{"shape", "jewel-case"}, {"spine-fit", "around"}},
         "--spine-fit around changes nothing on --shape jewel-case"},
        {{{"shape", "bluray-case"}, {"pages", "#ffffff"}},
         "--pages changes nothing on --shape bluray-case, which has no pages"},
        {{{"shape", "phone"}, {"side", "spine.png"}},
         "--side changes nothing on --shape phone, which shows only its front picture"},
        {{{"shape", "tablet"}, {"back", "back.png"}}, "--back changes nothing on --shape tablet"},
        {{{"shape", "ereader"}, {"spine", "right"}},
         "--spine right changes nothing on --shape ereader, which has no spine"},
        // Where they take effect.
        {{{"shape", "dvd-case"}, {"spine", "right"}, {"wall", "#336699"}, {"side", "s.png"}}, ""},
        {{{"shape", "phone"}, {"radius", "0"}, {"spine-fit", "wall"}, {"wall", "#336699"}}, ""},
        {{{"shape", "hardcover"}, {"radius", "20"}, {"pages", "#ffffff"}}, ""},
        {{{"box", "135:190:14"}, {"spine", "right"}, {"wall", "#336699"}}, ""},
        {{{"spine-fit", "wall"}, {"spine", "right"}, {"wall", "#336699"}}, ""},
        {{{"shape", "book"}, {"box", "auto"}, {"side", "spine.png"}}, ""},
        {{{"shape", "book"}, {"corner", "left"}, {"radius", "30"}}, ""},
        {{{"shape", "book"}, {"spine-fit", "wall"}}, ""},
        // As they always were: the defaults given outright, and a radius of 0 given.
        {{{"spine-fit", "around"}, {"spine", "left"}, {"wall", "auto"}, {"pages", "#f4efe1"}}, ""},
        {{{"radius", "0"}, {"corner", "left"}}, ""},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& [key, value] : c.settings)
            what += " --" + key + " " + value;
        engine::Shot shot;
        const std::string fault = settle(c.settings, shot);
        // A first character of 0 means an empty string: the case expects the settings to be taken.
        if (*c.fault == 0) {
            EXPECT_EQ(fault, "") << what;
        } else {
            EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << what << "\n" << fault;
        }
    }
}

// These settings are accepted, and what has no effect is reported in the shot's notes instead of
// thrown. Corner left on a hardcover shows the rule: with the spine on its default left side the
// fore edge is on the right, so "left" does nothing, while with spine right the same setting fits
// and gives no note.
TEST(Product, ASettingAStoredFileMayHoldThatChangesNothingIsSaidAsAWarning) {
    const struct {
        Settings settings;
        const char* note; // empty: none
    } cases[] = {
        {{{"main", "front.png"}, {"page-count", "300"}},
         "--page-count changes nothing without --cover, the full cover it lays out"},
        {{{"trim-size", "6x9in"}}, "--trim-size changes nothing without --cover"},
        {{{"shape", "hardcover"}, {"radius", "30"}, {"corner", "left"}},
         "--corner left changes nothing on --shape hardcover, whose corners round on its fore "
         "edge, away from its spine"},
        // Where they do something.
        {{{"shape", "hardcover"}, {"radius", "30"}, {"corner", "right"}}, ""},
        {{{"shape", "hardcover"}, {"radius", "30"}, {"corner", "left"}, {"spine", "right"}}, ""},
        {{{"shape", "book"}, {"pages", "#00ff00"}}, ""},
    };
    for (const auto& c : cases) {
        engine::Shot shot;
        ASSERT_EQ(settle(c.settings, shot), "") << c.note;
        if (*c.note == 0) {
            // The message calls front() on the notes, which is evaluated only when the expectation
            // fails, that is when there is a note to show.
            EXPECT_TRUE(shot.notes.empty()) << shot.notes.front();
        } else {
            // Exactly one note is expected, and the assertion ends the test before the next line
            // would index an empty list.
            ASSERT_EQ(shot.notes.size(), 1u) << c.note;
            EXPECT_EQ(shot.notes[0].rfind(c.note, 0), 0u) << shot.notes[0];
        }
    }
}

TEST(Product, ARadiusAnEarlierLayerHoldsStaysADefaultForTheProductsThatTakeIt) {
    // A service's or a settings file's radius, then a request for a phone: taken, the phone's
    // corners its own.
    engine::Shot shot;
    // Each call to settle stands for one layer, with its own list of given keys. The radius of 30
    // is in the shot when the phone is asked for, but not among that call's keys, so it isn't held
    // against it.
    ASSERT_EQ(settle({{"radius", "30"}}, shot), "");
    EXPECT_EQ(settle({{"shape", "phone"}}, shot), "");
    // The shot is still a phone from the call before. This time "radius" is among the call's own
    // keys, so it is refused.
    EXPECT_EQ(settle({{"radius", "10"}}, shot).rfind("--radius changes nothing on", 0), 0u);
}

// Reading a file settles it by the same rules as the options, with the keys named bare in the
// messages, as "spine-fit" and not "--spine-fit". The saved looks in the table guard the other
// direction: what settingsFileText writes must not be refused by the reader.
TEST(SettingsFile, AFileAnswersForTheProductSettingsItGives) {
    engine::Shot book;
    ASSERT_EQ(settle({{"shape", "book"}, {"spine", "right"}}, book), "");
    const struct {
        std::string text;
        const char* fault; // after "settings file <path>"; empty: taken
    } cases[] = {
        {R"({"shape": "book", "spine-fit": "around"})",
         ": spine-fit around does not go with shape book"},
        {R"({"spine": "right"})", ": spine right goes with spine-fit wall"},
        {R"({"box": "1:1:1", "spine-fit": "around", "wall": "#336699"})",
         ": wall goes with spine-fit wall"},
        {R"({"shape": "book", "corner": "left"})", ": corner left goes with radius"},
        {R"({"box": "135:190:14", "spine": "right"})", ""},
        // Saved looks: the original box's, and a book's.
        {engine::settingsFileText({}), ""},
        {engine::settingsFileText(book), ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string& text = c.text;
        dir.write("look.json", QByteArray::fromStdString(text));
        engine::Shot shot;
        const std::string fault = faultOf(dir.str("look.json"), shot);
        if (*c.fault == 0) {
            EXPECT_EQ(fault, "(no fault)") << text;
        } else {
            EXPECT_EQ(fault.rfind("settings file " + dir.str("look.json") + c.fault, 0), 0u)
                << text << "\n"
                << fault;
            EXPECT_EQ(engine::settingsFileText(shot), engine::settingsFileText(engine::Shot{}));
        }
    }
    // A clash the file does not bring is not the file's: laid over a shot that holds one (a
    // window's), a file of the light alone is read.
    engine::Shot held;
    // Set on the field directly, because settling would refuse a right spine while the picture
    // goes around the box. The same clash written in a file is refused in the table above; here
    // the file doesn't name it.
    held.product.spine = scene::SpineSide::Right;
    dir.write("light.json", R"({"light": 50})");
    EXPECT_EQ(faultOf(dir.str("light.json"), held), "(no fault)");
    // Shows that the file was applied, not just passed over without a fault.
    EXPECT_EQ(held.studio.light, 50);
}

namespace {

// What the products these settings make show, rendered as the front ends render them.
class ProductShot : public drawn::RendererSuite {
protected:
    using Rgb = drawn::Rgb;
    using Picture = drawn::Picture;
    // The pixel that holds the point, its coordinates cut to whole numbers. Nothing here checks
    // the bounds, so the point must lie inside the view.
    static const std::uint8_t* at(const render::RgbaImage& img, scene::Vec2 p) {
        return img.pixel(int(p.x), int(p.y));
    }
    // Each colour channel may be off by up to `by`. The pixel must also be fully opaque, so a
    // blended edge or an empty background doesn't match even where its colour would.
    static bool near(const std::uint8_t* px, Rgb c, int by = 3) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(px[i] - c[i]) > by) return false;
        return px[3] == 255;
    }
};

} // namespace

TEST_F(ProductShot, ADvdCaseShowsItsSpinePictureUprightOnItsSpineWallAndPlainWallsElsewhere) {
    // Marks in the spine picture's corners: red and green at its top, blue and yellow at its
    // bottom, each read from outside with the front to the right of a left spine.
    constexpr Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
    constexpr Rgb grey{128, 128, 128}, wall{0, 96, 96};
    // Each mark takes half the width and 32 of the 256 rows, an eighth of the height. Sampling at
    // a quarter and three quarters across, 0.06 and 0.94 down, lands near the middle of a mark:
    // 0.06 of 256 is row 15.
    Picture spine(64, 256, grey);
    spine.paint(0, 0, 32, 32, red);
    spine.paint(32, 0, 64, 32, green);
    spine.paint(0, 224, 32, 256, blue);
    spine.paint(32, 224, 64, 256, yellow);
    renderer->setPicture(render::Material::Main, Picture(8, 8, {255, 255, 255}).view());
    renderer->setPicture(render::Material::Side, spine.view());
    const int W = 1260, H = 878;
    // At 270 degrees the left wall, which carries the spine picture by default, faces the camera,
    // and at 90 the right one does.
    for (const char* y : {"270", "90"}) {
        engine::Shot shot;
        // This box is not the original one, so settling puts the spine picture on the wall and
        // makes the corners square without either being given. #006060 is the `wall` colour above,
        // 0x60 being 96.
        ASSERT_EQ(settle({{"box", "135:190:14"}, {"wall", "#006060"}, {"y", y}}, shot), "");
        const scene::Scene s = engine::sceneFor(shot);
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const float hw = s.box.Width / 2, hh = s.box.Height / 2, d = s.box.Depth;
        if (std::string(y) == "90") {
            // The other wall, turned to the camera: the wall colour, no picture mirrored.
            EXPECT_TRUE(near(at(img, s.projectToView({hw, 0, 0}, W, H)), wall));
            // Nine tenths of the way up from the middle is 0.05 down the wall, among the rows of
            // the top marks. Had the picture been drawn here too, the middle would show its grey
            // and this point a mark.
            EXPECT_TRUE(near(at(img, s.projectToView({hw, -hh * 0.9f, 0}, W, H)), wall));
            continue;
        }
        // The left wall at (u, v) of the picture: u = 0 at its back, v = 0 at its top.
        const auto wallAt = [&](float u, float v) {
            // The front lies at -z and the top at -y. So u = 1 gives z = d/2 - d = -d/2, the front
            // edge, and v = 0.06 gives y = -0.88 hh, just below the top.
            return s.projectToView({-hw, -hh + v * 2 * hh, d / 2 - u * d}, W, H);
        };
        // The difference is signed, so this also makes sure that the front edge is on the right in
        // the view. With more than 30 pixels across, the points at a quarter and three quarters
        // stay clear of the wall's edges and of the line between two marks.
        ASSERT_GT(wallAt(1, 0.5f).x - wallAt(0, 0.5f).x, 30) << "the spine wall is in view";
        EXPECT_TRUE(near(at(img, wallAt(0.25f, 0.06f)), red));
        EXPECT_TRUE(near(at(img, wallAt(0.75f, 0.06f)), green));
        EXPECT_TRUE(near(at(img, wallAt(0.25f, 0.94f)), blue));
        EXPECT_TRUE(near(at(img, wallAt(0.75f, 0.94f)), yellow));
        EXPECT_TRUE(near(at(img, s.projectToView({0, -hh, 0}, W, H)), wall)) << "the top";
    }
    renderer->releasePictures();
}

// Whether a corner is square is read from the picture's alpha just inside it: a square corner
// covers that point, a rounded one leaves it mostly or wholly empty.
TEST_F(ProductShot, ARealProductHasSquareCornersUnlessARadiusIsGiven) {
    renderer->setPicture(render::Material::Main, Picture(8, 8, {255, 255, 255}).view());
    renderer->setPicture(render::Material::Side, Picture(8, 8, {128, 128, 128}).view());
    const struct {
        const char* name;
        Settings settings;
        bool round; // the top right corner, as the corner setting's default says
    } cases[] = {
        {"the original box", {}, true},
        {"a DVD case", {{"box", "135:190:14"}}, false},
        {"a book", {{"shape", "book"}}, false},
        {"a book with a radius", {{"shape", "book"}, {"radius", "30"}}, true},
        {"a box with a radius", {{"radius", "2"}, {"box", "6:9:1"}}, true},
    };
    const int W = 630, H = 439;
    for (const auto& c : cases) {
        engine::Shot shot;
        Settings settings = c.settings;
        // The pose is added after the case's own settings. X 335 with y 0 turns the front squarely
        // to the camera, so its corners project without a slant.
        settings.insert(settings.end(), {{"x", "335"}, {"y", "0"}});
        ASSERT_EQ(settle(settings, shot), "") << c.name;
        const scene::Scene s = engine::sceneFor(shot);
        const render::RgbaImage img = renderer->renderImage(s, W, H);
        const float hw = s.box.Width / 2, hh = s.box.Height / 2, z = -s.box.Depth / 2;
        const scene::Vec2 middle = s.projectToView({0, 0, z}, W, H);
        // Two pixels in from a corner of the front towards its middle.
        const auto inside = [&](float x) {
            // Steps two pixels along the line to the front's middle, dividing by its length to get
            // a unit step. On the corner itself the edge's smoothing would blur the answer; much
            // further in, a small rounding would no longer be seen.
            const scene::Vec2 p = s.projectToView({x, -hh, z}, W, H);
            const float dx = middle.x - p.x, dy = middle.y - p.y, len = std::hypot(dx, dy);
            return img.pixel(int(p.x + 2 * dx / len), int(p.y + 2 * dy / len))[3];
        };
        // The corner setting defaults to right, so the left corner stays square in all five cases,
        // whatever the radius. It also proves that the product is drawn where the projection says,
        // without which an empty right corner would mean nothing.
        EXPECT_EQ(inside(-hw), 255) << c.name << ": the top left corner is square";
        if (c.round) {
            EXPECT_LT(inside(hw), 128) << c.name;
        } else {
            EXPECT_EQ(inside(hw), 255) << c.name;
        }
    }
    renderer->releasePictures();
}
