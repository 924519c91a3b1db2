// Batch manifest lines and shards: pure parsing, as tables.
#include "Manifest.h"

#include <gtest/gtest.h>

#include <set>

using namespace cli;

TEST(Manifest, EveryKeyWithTheCommandLinesRulesAndPathsFromTheManifestsFolder) {
    const auto shot = parseManifestLine(
        R"({"main": "covers/a.jpg", "side": "/abs/spine.png", "x": 10.5, "y": 0, "z": 360,)"
        R"( "radius": 20, "corner": "left", "distance": 60, "size": "800x600", "scale": 1.5,)"
        R"( "output": "out/a.png"})",
        Options{}, "/data/run");
    // A skipped line gives an empty result, so this check must come before the first dereference.
    // It is an ASSERT because the expectations below would read through nothing.
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->mainPicture, "/data/run/covers/a.jpg");
    EXPECT_EQ(shot->sidePicture, "/abs/spine.png");
    EXPECT_EQ(shot->view.x, 10.5);
    EXPECT_EQ(shot->view.y, 0);
    EXPECT_EQ(shot->view.z, 360);
    EXPECT_EQ(shot->radius, 20);
    EXPECT_TRUE(shot->roundLeft);
    EXPECT_EQ(shot->view.distance, 60);
    EXPECT_EQ(shot->view.width, 800);
    EXPECT_EQ(shot->view.height, 600);
    EXPECT_EQ(shot->view.scale, 1.5);
    EXPECT_EQ(shot->output.file, "/data/run/out/a.png");
}

// Both masks follow the same folder rule as the pictures: the relative one is joined, the absolute
// one kept.
TEST(Manifest, SpotFinishMasksAreFilesFromTheManifestsFolder) {
    const auto shot = parseManifestLine(
        R"({"look": "photo", "foil": "masks/foil.png", "spot-gloss": "/abs/gloss.png",)"
        R"( "output": "a.png"})",
        Options{}, "/data/run");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->foilMask, "/data/run/masks/foil.png");
    EXPECT_EQ(shot->spotGlossMask, "/abs/gloss.png");
}

// Merging goes key by key. Light is in both places and the line's 60 replaces 10, while gloss has
// no key in the line and keeps the 15 of the defaults.
TEST(Manifest, StudioKeysOverTheCommandLinesStudio) {
    Options defaults;
    defaults.studio.light = 10;
    defaults.studio.gloss = 15;
    const auto shot =
        parseManifestLine(R"({"output": "a.png", "light": 60, "reflection": 25, "shadow": 100,)"
                          R"( "background": "#FFFFFF:#d0d0d8", "frame": "studio"})",
                          defaults, "");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->studio.light, 60);
    EXPECT_EQ(shot->studio.gloss, 15);
    EXPECT_EQ(shot->studio.reflection, 25);
    EXPECT_EQ(shot->studio.shadow, 100);
    // The colours are compared through their text form, which writes hex digits in lower case, so
    // #FFFFFF comes back as #ffffff.
    EXPECT_EQ(scene::backgroundText(shot->studio.background), "#ffffff:#d0d0d8");
    EXPECT_EQ(shot->studio.frame, scene::Frame::Studio);
}

TEST(Manifest, TheCommandLineGivesTheDefaultsAndBlankOrCommentLinesAreSkipped) {
    Options defaults;
    defaults.sidePicture = "spine.png"; // relative to the working folder, as typed
    defaults.view.y = 35;
    defaults.radius = 30;
    // With an empty folder the output name stays a.png, with nothing put in front of it.
    const auto shot = parseManifestLine(R"({"output": "a.png", "radius": 5})", defaults, "");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->sidePicture, "spine.png");
    EXPECT_EQ(shot->view.y, 35);
    EXPECT_EQ(shot->radius, 5);
    EXPECT_EQ(shot->output.file, "a.png");
    // Skipping is a result, not an error: an exception here would fail the test. The tab and
    // carriage return stand for a blank line with a Windows line ending, and a comment may be
    // indented.
    for (const char* skipped : {"", "   ", "\t\r", "# a comment", "  # indented comment"})
        EXPECT_FALSE(parseManifestLine(skipped, defaults, "")) << '"' << skipped << '"';
}

// A quality on the command line is a default that applies where the output turns out to be WebP,
// and is quietly dropped to -1 elsewhere. One in the line itself is a demand, so it is refused for
// PNG. The format outranks the file ending: a.png under --format webp still gets 80.
TEST(Manifest, ADefaultQualityIsForWebpLinesAndALinesOwnQualityNeedsWebp) {
    const struct {
        std::vector<std::string> commandLine;
        const char* line;
        int quality; // below -1: the line is refused
    } cases[] = {
        {{"--format", "webp", "--quality", "80"}, R"({"output": "a.png", "format": "png"})", -1},
        {{"--format", "webp", "--quality", "80"}, R"({"output": "a.png"})", 80},
        {{"--format", "webp", "--quality", "80"}, R"({"output": "a.webp", "quality": 30})", 30},
        {{"--format", "webp", "--quality", "80"},
         R"({"output": "a.png", "format": "png", "quality": 30})",
         -2},
        {{"--quality", "80"}, R"({"output": "a.png"})", -1},
        {{"--quality", "80"}, R"({"output": "a.webp"})", 80},
        {{"--quality", "80"}, R"({"output": "a.png", "quality": 30})", -2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.commandLine;
        args.insert(args.end(), {"--batch", "m.jsonl"});
        // Parsed outside the try block, so a refused command line fails the test instead of
        // passing for a refused manifest line.
        const Options defaults = parseOptions(args);
        try {
            const auto shot = parseManifestLine(c.line, defaults, "");
            ASSERT_TRUE(shot);
            // This also catches a line that should have been refused: if the PNG line with quality
            // 30 were accepted, its quality would be compared with -2 and fail.
            EXPECT_EQ(shot->output.quality, c.quality) << c.line;
        } catch (const ManifestError& e) {
            EXPECT_EQ(c.quality, -2) << c.line << ": " << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "a quality goes with WebP output (an output ending in .webp or "
                      "\"format\": \"webp\")");
        }
    }
    // A command line that names PNG for every line cannot give them a quality.
    EXPECT_THROW(parseOptions({"--batch", "m.jsonl", "--format", "png", "--quality", "80"}),
                 UsageError);
}

// The rows also fix the order of checks. Broken syntax is reported first, then numbers a double
// cannot hold, then a value that is not an object: [1, 2] is told to be an object, but [1e400]
// hears about its number. Types are strict, so "20" in quotes is no number for x.
TEST(Manifest, ABadLineSaysWhy) {
    const struct {
        const char* line;
        // Compared in full, so a change of wording needs a change here. In the two rows that lack
        // the closing brace, the column is one past the end: 18 characters give column 19, and 31
        // give column 32.
        const char* reason;
    } cases[] = {
        {R"({"output": "a.png")", "not valid JSON: unterminated string at column 19"},
        {R"([1, 2])", "a line must be a JSON object"},
        {R"("a.png")", "not valid JSON: illegal value at column 2"},
        {R"({"output": "a.png", "frob": 1})", "unknown key \"frob\""},
        {R"({"output": "a.png", "x": "20"})", "\"x\" must be a number"},
        {R"({"output": 7})", "\"output\" must be a string"},
        {R"({"output": "a.png", "main": null})", "\"main\" must be a string"},
        {R"({"output": "a.png", "x": 400})", "x must lie between 0 and 360, not 400"},
        {R"({"output": "a.png", "scale": 0})", "scale must lie between 0.01 and 64, not 0"},
        {R"({"output": "a.png", "radius": 2.5})", "radius needs a whole number, not \"2.5\""},
        {R"({"output": "a.png", "corner": "up"})", "corner must be left or right, not \"up\""},
        {R"({"output": "a.png", "size": "630"})", "size needs WxH, for example 630x439"},
        {R"({"output": "a.png", "size": "0x5"})", "size must lie between 1 and 1048576, not 0"},
        {R"({"output": "a.png", "light": 140})", "light must lie between 0 and 100, not 140"},
        {R"({"output": "a.png", "gloss": 12.5})", "gloss needs a whole number, not \"12.5\""},
        {R"({"output": "a.png", "reflection": "30"})", "\"reflection\" must be a number"},
        {R"({"output": "a.png", "shadow": -1})", "shadow must lie between 0 and 100, not -1"},
        {R"({"output": "a.png", "background": "#gggggg"})",
         "background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"#gggggg\""},
        {R"({"output": "a.png", "background": "#000000:"})",
         "background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"#000000:\""},
        {R"({"output": "a.png", "frame": 1})", "\"frame\" must be a string"},
        {R"({"output": "a.png", "frame": "wide"})", "frame must be box or studio, not \"wide\""},
        // Numbers no double holds: refused for their form, as written, not as a parser reads
        // them (illegal, infinite or 0).
        {R"({"output": "a.png", "y": 1e-400})",
         "y needs a number it can hold, not \"1e-400\" (too near 0)"},
        {R"({"output": "a.png", "distance": 1E400})",
         "distance needs a number it can hold, not \"1E400\" (too far from 0)"},
        {R"({"output": "a.png", "light": -1e999})",
         "light needs a number it can hold, not \"-1e999\" (too far from 0)"},
        {R"({"output": "a.png", "scale": 0.00001e-999999999999999999999})",
         "scale needs a number it can hold, not \"0.00001e-999999999999999999999\" (too near 0)"},
        {R"([1e400])", "a value needs a number it can hold, not \"1e400\" (too far from 0)"},
        // Other faults of the line are said as before.
        {R"({"output": "a.png", "y": 1e-400)",
         "not valid JSON: invalid termination by number at column 32"},
        {R"({"x": 5})", "no \"output\" given"},
        {R"({"output": ""})", "the output file name is empty"},
        {R"({"output": "a\u0000.png"})", "\"output\" holds a NUL character"},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped because returning at all is the failure. Without the check on
            // a number's form, 1e-400 could be read as 0, which is a valid y, and the line would
            // pass with a value nobody wrote.
            parseManifestLine(c.line, Options{}, "/m");
            ADD_FAILURE() << c.line << " was accepted";
        } catch (const ManifestError& e) {
            EXPECT_EQ(std::string(e.what()), c.reason) << c.line;
        }
    }
}

// Defaults that depend on the product must be worked out after the line is merged, from what was
// really given. With --shape book and a line saying box, the fit becomes Around and the radius 2.
// With --spine-fit wall the fit was given and stays Wall, while the radius still follows the box
// to 2.
TEST(Manifest, ALineOverTheCommandLineMakesItsOwnProductWithItsDefaults) {
    using scene::SpineFit;
    const struct {
        std::vector<std::string> commandLine;
        const char* line;
        // The fit and radius are compared for accepted lines; in rows with a fault they are
        // placeholders.
        SpineFit fit;
        int radius;
        const char* fault; // empty: taken
    } cases[] = {
        // What the command line did not give follows the line's product.
        {{"--shape", "book"}, R"({"output": "a.png", "shape": "box"})", SpineFit::Around, 2, ""},
        {{}, R"({"output": "a.png", "box": "135:190:14"})", SpineFit::Wall, 0, ""},
        {{"--box", "135:190:14"}, R"({"output": "a.png"})", SpineFit::Wall, 0, ""},
        // What it gave stays.
        {{"--radius", "5"}, R"({"output": "a.png", "shape": "book"})", SpineFit::Wall, 5, ""},
        {{"--spine-fit", "wall"}, R"({"output": "a.png", "shape": "box"})", SpineFit::Wall, 2, ""},
        // A line that leaves a setting of the command line unused is refused, alone.
        {{"--spine-fit", "around"},
         R"({"output": "a.png", "shape": "book"})",
         SpineFit::Around,
         0,
         "\"spine-fit\" around does not go with \"shape\" book"},
        {{"--shape", "book", "--spine", "right"},
         R"({"output": "a.png", "shape": "box"})",
         SpineFit::Around,
         0,
         "\"spine\" right goes with \"spine-fit\" wall"},
        {{},
         R"({"output": "a.png", "shape": "book", "box": "auto"})",
         SpineFit::Wall,
         0,
         "\"shape\" book with \"box\" auto takes the book's depth from the spine picture, and "
         "none is given: give it with \"side\""},
        {{"--side", "spine.png"},
         R"({"output": "a.png", "shape": "book", "box": "auto"})",
         SpineFit::Wall,
         0,
         ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.commandLine;
        args.insert(args.end(), {"--batch", "m.jsonl"});
        // Each command line here must be valid by itself. A setting such as --spine-fit around
        // clashes once the line names a book, and the error then belongs to that line.
        const Options defaults = parseOptions(args);
        try {
            const auto shot = parseManifestLine(c.line, defaults, "");
            ASSERT_TRUE(shot);
            // The first character of the fault is 0 when the text is empty, so this fails if a
            // line with an expected fault was taken.
            EXPECT_EQ(*c.fault, 0) << c.line << " was accepted";
            EXPECT_EQ(shot->product.spineFit, c.fit) << c.line;
            EXPECT_EQ(shot->radius, c.radius) << c.line;
        } catch (const ManifestError& e) {
            // Searching backwards from position 0 can match at the very start and nowhere else,
            // which makes this a prefix test: the message may go on after the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.fault, 0), 0u) << c.line << ": " << e.what();
            // Needed beside the prefix test, since an empty fault is a prefix of every message and
            // a wrongly refused line would slip through.
            EXPECT_NE(*c.fault, 0) << c.line << ": " << e.what();
        }
    }
}

// A shard is written k/n with k counted from 0, so three shards are 0/3, 1/3 and 2/3. Separate
// runs share no state, so the split must follow from the line index alone.
TEST(Shard, NShardsTakeEveryLineExactlyOnce) {
    for (int n = 1; n <= 5; ++n) {
        // A multiset keeps duplicates; a plain set would hide a line taken by two shards.
        std::multiset<long long> taken;
        for (int k = 0; k < n; ++k) {
            const Shard s = parseShard(std::to_string(k) + "/" + std::to_string(n));
            // A hundred lines do not divide evenly by 3, so shards of unequal size are covered
            // too.
            for (long long i = 0; i < 100; ++i)
                if (s.takes(i)) taken.insert(i);
        }
        // The total alone is not enough, as one line missed and another taken twice still add up
        // to 100. The count per line below rules that out.
        ASSERT_EQ(taken.size(), 100u) << n << " shards";
        for (long long i = 0; i < 100; ++i)
            EXPECT_EQ(taken.count(i), 1u);
    }
    // Since k starts at 0, 4/4 is already out of range. Zero shards, a missing or extra part,
    // letters and a leading blank are refused as well, not read in part.
    for (const char* bad : {"4/4", "-1/4", "1/0", "a/b", "1/", "/2", "1", "1/2/3", " 1/2"})
        EXPECT_THROW(parseShard(bad), UsageError) << bad;
}
