// Settings files: what the window saves reads back as the same look, and a file that is not one
// says why and leaves the shot as it was.
#include "ShotSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each field set here differs from the value a default Shot is written with, so a key that gets
// lost in writing or reading shows as a mismatch instead of matching by luck.
engine::Shot studioShot() {
    engine::Shot s;
    // Neither 20.37 nor 0.1 has an exact binary form, so the exact comparisons made after reading
    // hold only if the file carries enough digits.
    s.x = 20.37;
    s.y = 0.1;
    s.z = 360;
    s.radius = 35;
    s.roundLeft = true;
    s.distance = 12.5;
    s.width = 800;
    s.height = 601;
    s.scale = 1.5;
    s.samples = 16;
    s.studio.light = 70;
    s.studio.gloss = 40;
    s.studio.reflection = 25;
    s.studio.shadow = 100;
    // parseBackground gives an empty optional for text it does not take, so the dereference relies
    // on both colours having all six hex digits.
    s.studio.background = *scene::parseBackground("#102030:#A0B0C0");
    s.studio.frame = scene::Frame::Studio;
    return s;
}

// Only a SettingError counts as a fault; another exception passes through and fails the test. The
// shot is the caller's own, so that the caller can check what a refused file left in it. The text
// for a file that was taken equals no message expected here, so a wrong acceptance fails the
// comparison.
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

    engine::Shot read;
    // These three values differ from a fresh Shot's and have no key in the file, so a reader that
    // reset the whole shot before filling it would lose them.
    read.output = "keep.png";
    read.mainPicture = "cover.png";
    read.trim = 3;
    engine::readSettingsFile(dir.str("look.json"), read);
    // What is expected is the saved look with the reader's own output, main picture and trim laid
    // over it. Comparing field by field makes a failure name the field.
    engine::Shot expected = saved;
    expected.output = "keep.png";
    expected.mainPicture = "cover.png";
    expected.trim = 3;
    EXPECT_EQ(read.x, expected.x);
    EXPECT_EQ(read.y, expected.y);
    EXPECT_EQ(read.z, expected.z);
    EXPECT_EQ(read.radius, expected.radius);
    EXPECT_EQ(read.roundLeft, expected.roundLeft);
    EXPECT_EQ(read.distance, expected.distance);
    EXPECT_EQ(read.width, expected.width);
    EXPECT_EQ(read.height, expected.height);
    EXPECT_EQ(read.scale, expected.scale);
    EXPECT_EQ(read.samples, expected.samples);
    EXPECT_EQ(read.studio, expected.studio);
    EXPECT_EQ(read.output, "keep.png");
    EXPECT_EQ(read.mainPicture, "cover.png");
    EXPECT_EQ(read.trim, 3);
    // Saving what was read gives the same file.
    EXPECT_EQ(engine::settingsFileText(read), engine::settingsFileText(saved));
}

TEST(SettingsFile, TheDefaultLookIsWrittenWithEveryKeyInItsOrder) {
    // The comparison is of the whole text, so key order, the two-space indent, number format and
    // the final newline are all fixed. A new key or a changed default has to be entered here too.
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
        // A fresh shot for each case keeps a value wrongly taken from one file out of the next
        // check.
        engine::Shot shot;
        const std::string fault = faultOf(dir.str("look.json"), shot);
        EXPECT_EQ(fault.rfind("settings file " + dir.str("look.json") + c.fault, 0), 0u)
            << c.text << "\n"
            << fault;
        EXPECT_EQ(engine::settingsFileText(shot), engine::settingsFileText(engine::Shot{}))
            << c.text;
    }
}

TEST(SettingsFile, WhatCannotBeReadIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.str("fifo").c_str(), 0600), 0);
    // The text is valid JSON, padded with blanks before the closing brace, so only its size can
    // get it refused. The 11 bytes before the blanks and the one after them put it 12 bytes over
    // the limit.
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
        // Starting from a look that is not the default also catches a reader that resets the shot
        // before it finds the file unreadable.
        engine::Shot shot = studioShot();
        EXPECT_EQ(faultOf(c.path, shot), c.fault);
        EXPECT_EQ(engine::settingsFileText(shot), engine::settingsFileText(studioShot()));
    }
}

// A double reaches down to about 4.9e-324, so 4e-320 is taken and 1e-400 is not. Zero is exact
// whatever its exponent, so 0e-999 is taken as well. Exponents too long for an integer type must
// still be told apart as too far or too near.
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
        // This stays empty when nothing is thrown, which is what a case with an empty fault
        // expects.
        std::string fault;
        try {
            engine::setShotSetting(shot, c.key, c.text, std::string("--") + c.key);
        } catch (const engine::SettingError& e) {
            fault = e.what();
        }
        const std::string expected = c.fault;
        // An expected text that starts with a bracket is only looked for within the message, which
        // spares repeating the very long number. The others must match in full.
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
    // Each step turns the box on from where the last one left it, so roundings add up and the
    // result differs in its bits from a single turn to 15.
    for (int x = 1; x <= 15; ++x)
        stepped.setRotationAngleX(static_cast<float>(x));
    engine::Shot shot;
    shot.x = 15;
    // Were the two equal, the angles alone would restore the box and the checks below would prove
    // nothing about the stored orientation.
    ASSERT_NE(engine::sceneFor(shot).box.orientation(), stepped.orientation());
    shot.orientation = stepped.orientation();

    TempDir dir;
    const std::string text = engine::settingsFileText(shot);
    // The orientation is written straight after the angles, and only when the shot has one.
    EXPECT_NE(text.find("  \"z\": 0,\n  \"orientation\": \""), std::string::npos) << text;
    EXPECT_EQ(engine::settingsFileText(engine::Shot{}).find("orientation"), std::string::npos);
    dir.write("stepped.json", QByteArray::fromStdString(text));
    engine::Shot read;
    engine::readSettingsFile(dir.str("stepped.json"), read);
    EXPECT_EQ(engine::sceneFor(read).box.orientation(), stepped.orientation());
    EXPECT_EQ(engine::settingsFileText(read), text);

    // The angles it was saved with keep it; another angle is another pose.
    engine::setShotSetting(read, "x", "15", "--x");
    // Setting x to the 15 it already has changes no angle, so the orientation stays. The next call
    // moves y from its default of 20 to 30 and drops it.
    EXPECT_TRUE(read.orientation);
    engine::setShotSetting(read, "y", "30", "--y");
    EXPECT_FALSE(read.orientation);
    // A file that names the pose puts the box there; one that does not keeps it as it was.
    dir.write("pose.json", R"({"x": 15, "light": 20})");
    dir.write("light.json", R"({"light": 20})");
    // In a file, naming an angle is enough: pose.json gives the same x of 15 that the shot holds,
    // yet the orientation goes. This is stricter than setting x on its own, where an equal value
    // keeps it.
    for (const auto& [name, kept] :
         {std::pair{"pose.json", false}, std::pair{"light.json", true}}) {
        engine::Shot over = shot;
        engine::readSettingsFile(dir.str(name), over);
        EXPECT_EQ(over.orientation.has_value(), kept) << name;
    }

    // Refused are a wrong count of parts, squares that do not add up to about 1, parts that are no
    // number, and blanks or a plus sign. 1e99 fits a double but not a float, and 1e-400 fits
    // neither. For 1.0006 the square is about 1.0012 and for 0.9994 about 0.9988, both too far
    // from 1.
    for (const char* bad :
         {"0:0:0", "0:0:0:1:0", "0:0:0:2", "0:0:0:0", "a:b:c:d", "0:0:nan:1", "0:0:1e99:0",
          "0:0:1e-400:1", "0:0:0:1.0006", "0:0:0:0.9994", " 0:0:0:1", "0:0:0:1 ", "+0:0:0:1", ""}) {
        engine::Shot s = shot;
        try {
            engine::setShotSetting(s, "orientation", bad, "--orientation");
            ADD_FAILURE() << "taken: " << bad;
        } catch (const engine::SettingError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("--orientation ", 0), 0u) << e.what();
        }
        // A refused value must leave the earlier orientation in place, not clear it.
        EXPECT_EQ(s.orientation, shot.orientation) << bad;
    }
    // A number too near 0 for a float is 0; the squares may miss 1 by a rounding.
    engine::setShotSetting(shot, "orientation", "0:-1e-50:0:1.0004", "--orientation");
    // The square of 1.0004 is about 1.0008, which is near enough to 1. The part is kept as given,
    // not scaled to unit length.
    EXPECT_EQ(shot.orientation, (scene::Quat{0, 0, 0, 1.0004f}));
}
