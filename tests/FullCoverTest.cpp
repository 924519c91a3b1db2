/*
 * Checks how a print cover's settings become lengths, and how a flat cover file is then cut into
 * front, spine and back. The parse functions turn option texts into sizes, and cutCover sets a
 * layout of trim, bleed, spine and binding against the file's measured size to give rectangles,
 * depth, resolution and warnings. Two exception types divide the failures: CoverSettingError for
 * settings wrong alone or together, CoverMismatch for a file that does not fit them. Most tests
 * run tables of cases and compare messages whole, so rewording a message means changing its case
 * here too.
 */
#include "FullCover.h"

#include <gtest/gtest.h>

#include <functional>

using namespace image;

namespace {

// Runs f and returns the message of the expected exception E. Another std::exception comes back
// with a prefix and a normal return as "no exception", so either one fails the caller's comparison
// with a readable text. The handler for E has to stay first: an E derived from std::exception
// would otherwise be taken for a wrong type.
template <typename E> std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

std::string shown(const CoverRect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + "}";
}

// Compares the four numbers one by one, so a failure tells which edge is off, and prints the whole
// rectangle beside it.
void expectRect(const CoverRect& got, const CoverRect& want, const std::string& what) {
    // Edges are fractions of a pixel worked out through a resolution, such as 1837.44, which a
    // double cannot hold exactly.
    constexpr double kNear = 1e-6;
    EXPECT_NEAR(got.x, want.x, kNear) << what << " " << shown(got);
    EXPECT_NEAR(got.y, want.y, kNear) << what << " " << shown(got);
    EXPECT_NEAR(got.width, want.width, kNear) << what << " " << shown(got);
    EXPECT_NEAR(got.height, want.height, kNear) << what << " " << shown(got);
}

// Half an inch is 150 pixels at 300 dpi and 36 points in a PDF; with two 6 inch covers it makes
// 12.5 inches before bleed.
const Length kInch05{0.5, Unit::Inch};

} // namespace

// The numbers are compared exactly, so each text must parse to the same double as the literal
// beside it.
TEST(FullCover, ParsesTheTextsOptionsTake) {
    EXPECT_EQ(parseTrimSize("--trim-size", "6x9in"), (TrimSize{6, 9, Unit::Inch}));
    EXPECT_EQ(parseTrimSize("--trim-size", "5.5X8.5in"), (TrimSize{5.5, 8.5, Unit::Inch}));
    EXPECT_EQ(parseTrimSize("--trim-size", "152x229mm"), (TrimSize{152, 229, Unit::Millimetre}));
    // Blanks are allowed around the numbers and the unit of a size, while a page count with a
    // leading blank is refused in the next test.
    EXPECT_EQ(parseTrimSize("--trim-size", " 6 x 9 in "), (TrimSize{6, 9, Unit::Inch}));
    EXPECT_EQ(parseTrimSize("--trim-size", "1800x2700px"), (TrimSize{1800, 2700, Unit::Pixel}));
    EXPECT_EQ(parseBleed("--bleed", "0.125in"), (Length{0.125, Unit::Inch}));
    EXPECT_EQ(parseBleed("--bleed", "3 mm"), (Length{3, Unit::Millimetre}));
    EXPECT_EQ(parseBleed("--bleed", "36px"), (Length{36, Unit::Pixel}));
    // A bare 0 is the one length here without a unit. It comes back in inches, and cutCover takes
    // that zero beside a trim size in millimetres or pixels as well.
    EXPECT_EQ(parseBleed("--bleed", "0"), (Length{0, Unit::Inch}));
    EXPECT_EQ(parseSpineWidth("--spine-width", ".45in"), (Length{0.45, Unit::Inch}));
    EXPECT_EQ(parsePaper("--paper", "white"), Paper::White);
    EXPECT_EQ(parsePaper("--paper", "cream"), Paper::Cream);
    EXPECT_EQ(parsePaper("--paper", "colour"), Paper::Colour);
    // Both spellings give the same paper; messages and the paper table use "colour".
    EXPECT_EQ(parsePaper("--paper", "color"), Paper::Colour);
    // The two ends of the accepted range; 0 and 10001 are refused below.
    EXPECT_EQ(parsePageCount("--page-count", "1"), 1);
    EXPECT_EQ(parsePageCount("--page-count", "10000"), 10000);
}

// Each case gives a text and the full message it must raise. The message quotes the user's text
// back, with a control character made visible: the line break in one case appears as \x0a.
TEST(FullCover, RefusesTextsInTheUsersWords) {
    using Parse = std::function<void(const std::string&)>;
    // These wrappers drop the parsers' different results and fix the option name, so one table can
    // hold calls to all five.
    const Parse trim = [](const std::string& t) { parseTrimSize("--trim-size", t); };
    const Parse bleed = [](const std::string& t) { parseBleed("--bleed", t); };
    const Parse spine = [](const std::string& t) { parseSpineWidth("--spine-width", t); };
    // The name here has no dashes, which shows that the parser repeats the name it is given
    // instead of adding its own.
    const Parse paper = [](const std::string& t) { parsePaper("paper", t); };
    const Parse pages = [](const std::string& t) { parsePageCount("--page-count", t); };
    const std::string trimForm = "--trim-size needs a size such as 6x9in or 152x229mm, not ";
    const std::string trimUnit = "--trim-size needs a unit, in, mm or px, as in 6x9in or "
                                 "152x229mm, not ";
    const std::string trimAbove = "--trim-size needs a width and height above 0, not ";
    const std::string bleedForm = "--bleed needs a length such as 0.125in or 3mm (or 0), not ";
    const std::string pagesRange = "--page-count needs a whole number of pages from 1 to 10000, "
                                   "not ";
    // Texts a general number parser would take, such as nan, inf and 6e0, are refused as a wrong
    // form. The upper limit follows the unit: 100 in and 2540 mm are the same length, and pixels
    // stop at 1048576. A number of 28 digits is refused by its form, not by that limit.
    const struct Case {
        const Parse& parse;
        std::string text, message;
    } cases[] = {
        {trim, "6x", trimForm + "\"6x\""},
        {trim, "6x9", trimUnit + "\"6x9\""},
        {trim, "6inx9in", trimForm + "\"6inx9in\""},
        {trim, "6x9inch", trimForm + "\"6x9inch\""},
        {trim, "6x9IN", trimForm + "\"6x9IN\""},
        {trim, "6*9in", trimForm + "\"6*9in\""},
        {trim, "nanx9in", trimForm + "\"nanx9in\""},
        {trim, "infx9in", trimForm + "\"infx9in\""},
        {trim, "6e0x9in", trimForm + "\"6e0x9in\""},
        {trim, "6.0.1x9in", trimForm + "\"6.0.1x9in\""},
        {trim, "6x9\nin", trimForm + "\"6x9\\x0ain\""},
        {trim, "", trimForm + "\"\""},
        {trim, "0x9in", trimAbove + "\"0x9in\""},
        {trim, "6x-9mm", trimAbove + "\"6x-9mm\""},
        {trim, "101x9in", "--trim-size must be at most 100 in a side, not \"101x9in\""},
        {trim, "6x2541mm", "--trim-size must be at most 2540 mm a side, not \"6x2541mm\""},
        {trim, "1x1048577px", "--trim-size must be at most 1048576 px a side, not \"1x1048577px\""},
        {trim, "6x1000000000000000000000000000in",
         trimForm + "\"6x1000000000000000000000000000in\""},
        {bleed, "0.125", "--bleed needs a unit, in, mm or px, as in 0.125in or 3mm, not \"0.125\""},
        {bleed, "-3mm", "--bleed needs a length of 0 or more, not \"-3mm\""},
        {bleed, "3 mm mm", bleedForm + "\"3 mm mm\""},
        {bleed, "in", bleedForm + "\"in\""},
        {bleed, "101in", "--bleed must be at most 100 in, not \"101in\""},
        {spine, "0", "--spine-width needs a length above 0, not \"0\""},
        {spine, "0mm", "--spine-width needs a length above 0, not \"0mm\""},
        {spine, "wide", "--spine-width needs a length such as 0.45in or 11mm, not \"wide\""},
        {paper, "Cream", "paper needs white, cream or colour, not \"Cream\""},
        {paper, "", "paper needs white, cream or colour, not \"\""},
        {pages, "0", pagesRange + "\"0\""},
        {pages, "10001", pagesRange + "\"10001\""},
        {pages, "99999999999", pagesRange + "\"99999999999\""},
        {pages, "-5", pagesRange + "\"-5\""},
        {pages, "+5", pagesRange + "\"+5\""},
        {pages, "200.5", pagesRange + "\"200.5\""},
        {pages, " 200", pagesRange + "\" 200\""},
    };
    for (const Case& c : cases) {
        // The type is checked along with the text: an exception other than CoverSettingError would
        // carry the "wrong exception" prefix.
        EXPECT_EQ(messageOf<CoverSettingError>([&] { c.parse(c.text); }), c.message) << c.text;
    }
}

TEST(FullCover, PaperTableHoldsThePrintersFigures) {
    // Stops the test when the count differs, since the lines below index the table up to 2.
    ASSERT_EQ(std::size(kPapers), 3u);
    EXPECT_EQ(kPapers[0].name, "white");
    // Thickness is in inches per page, whatever unit the trim size has: 200 white pages make
    // 0.4504 in, and 100 cream pages make 0.25 in or 6.35 mm.
    EXPECT_DOUBLE_EQ(kPapers[0].inchPerPage, 0.002252);
    EXPECT_EQ(kPapers[1].name, "cream");
    EXPECT_DOUBLE_EQ(kPapers[1].inchPerPage, 0.0025);
    EXPECT_EQ(kPapers[2].name, "colour");
    EXPECT_DOUBLE_EQ(kPapers[2].inchPerPage, 0.002347);
}

// Each case's rectangles are worked out by hand from the printer's template.
TEST(FullCover, CutsFrontSpineAndBackWithoutTheBleed) {
    const TrimSize sixByNine{6, 9, Unit::Inch};
    const PageSpine twoHundredWhite{200, Paper::White};
    // For the first case, the height gives the resolution: 2775 / 9.25 is 300. The layout is
    // 3810.12 wide, so centring it on 3810 starts it at -0.06. The back follows the 37.5 bleed at
    // 37.44, the spine comes 1800 later at 1837.44, and the front 135.12 after that at 1972.56.
    // Binding right to left swaps front and back and leaves the spine where it is.
    const struct Case {
        const char* name;
        // A bleed of nullopt stands for the default of 0.125 in, and the spine is either a length
        // or a page count with its paper.
        CoverLayout layout;
        CoverFile file;
        // In the file's own measure, pixels or points. A front left empty means the case is about
        // the resolution, and the rectangles are not compared.
        CoverRect front, spine, back;
        // The spine's thickness in the trim size's unit: 100 cream pages are 0.25 in, expected as
        // 6.35 for a trim size in millimetres.
        double depth;
        // Absent for a PDF, which has no pixels, and for a trim size in pixels, which has no
        // physical length to divide by.
        std::optional<double> dpi;
        // The resolution is rounded before it is held against 300: 2771 / 9.25 is 299.57 and
        // passes as 300, while 2770 / 9.25 is 299.46 and warns as 299.
        std::vector<std::string> warnings;
    } cases[] = {
        // 12.7004 x 9.25 in at 300 dpi is 3810.12 x 2775: the file's 3810 is centred on it.
        {"6x9in, 200 white pages, left to right",
         {sixByNine, std::nullopt, twoHundredWhite, Binding::LeftToRight},
         {CoverMeasure::Pixels, 3810, 2775},
         {1972.56, 37.5, 1800, 2700},
         {1837.44, 37.5, 135.12, 2700},
         {37.44, 37.5, 1800, 2700},
         0.4504,
         300,
         {}},
        {"6x9in, 200 white pages, right to left",
         {sixByNine, std::nullopt, twoHundredWhite, Binding::RightToLeft},
         {CoverMeasure::Pixels, 3810, 2775},
         {37.44, 37.5, 1800, 2700},
         {1837.44, 37.5, 135.12, 2700},
         {1972.56, 37.5, 1800, 2700},
         0.4504,
         300,
         {}},
        // 254 dpi is 10 pixels a millimetre.
        {"152x229mm, 3mm bleed, 11mm spine, at 254 dpi",
         {{152, 229, Unit::Millimetre}, Length{3, Unit::Millimetre}, Length{11, Unit::Millimetre}},
         {CoverMeasure::Pixels, 3210, 2350},
         {1660, 30, 1520, 2290},
         {1550, 30, 110, 2290},
         {30, 30, 1520, 2290},
         11,
         254,
         {"the cover is 254 dpi at its trim size; print covers need 300"}},
        {"pages on cream paper, spine in mm",
         {{152, 229, Unit::Millimetre}, Length{0, Unit::Inch}, PageSpine{100, Paper::Cream}},
         {CoverMeasure::Pixels, 3103.5, 2290},
         {1583.5, 0, 1520, 2290},
         {1520, 0, 63.5, 2290},
         {0, 0, 1520, 2290},
         6.35,
         254,
         {"the cover is 254 dpi at its trim size; print covers need 300"}},
        {"no bleed",
         {sixByNine, Length{0, Unit::Inch}, kInch05},
         {CoverMeasure::Pixels, 3750, 2700},
         {1950, 0, 1800, 2700},
         {1800, 0, 150, 2700},
         {0, 0, 1800, 2700},
         0.5,
         300,
         {}},
        // 10 pixels short, the layout reaches 5 beyond each edge: the rectangles stop at it.
        {"no bleed, a little narrow",
         {sixByNine, Length{0, Unit::Inch}, kInch05},
         {CoverMeasure::Pixels, 3740, 2700},
         {1945, 0, 1795, 2700},
         {1795, 0, 150, 2700},
         {0, 0, 1795, 2700},
         0.5,
         300,
         {}},
        {"pixels",
         {{1800, 2700, Unit::Pixel}, Length{36, Unit::Pixel}, Length{135, Unit::Pixel}},
         {CoverMeasure::Pixels, 3807, 2772},
         {1971, 36, 1800, 2700},
         {1836, 36, 135, 2700},
         {36, 36, 1800, 2700},
         135,
         std::nullopt,
         {}},
        {"pixels, bleed 0 without a unit",
         {{1800, 2700, Unit::Pixel}, Length{0, Unit::Inch}, Length{135, Unit::Pixel}},
         {CoverMeasure::Pixels, 3735, 2700},
         {1935, 0, 1800, 2700},
         {1800, 0, 135, 2700},
         {0, 0, 1800, 2700},
         135,
         std::nullopt,
         {}},
        // 12.75 x 9.25 in is 918 x 666 points.
        {"PDF page box",
         {sixByNine, std::nullopt, kInch05, Binding::RightToLeft},
         {CoverMeasure::Points, 918, 666},
         {9, 9, 432, 648},
         {441, 9, 36, 648},
         {477, 9, 432, 648},
         0.5,
         std::nullopt,
         {}},
        {"rounds to 300 dpi",
         {sixByNine, std::nullopt, kInch05},
         {CoverMeasure::Pixels, 3819.5, 2771},
         {},
         {},
         {},
         0.5,
         2771 / 9.25,
         {}},
        {"rounds to 299 dpi",
         {sixByNine, std::nullopt, kInch05},
         {CoverMeasure::Pixels, 3818, 2770},
         {},
         {},
         {},
         0.5,
         2770 / 9.25,
         {"the cover is 299 dpi at its trim size; print covers need 300"}},
    };
    for (const Case& c : cases) {
        const CoverCut cut = cutCover(c.layout, c.file);
        // A skipped rectangle has width 0, as value-initialised by the {} in its case.
        if (c.front.width > 0) {
            expectRect(cut.front, c.front, std::string(c.name) + ": front");
            expectRect(cut.spine, c.spine, std::string(c.name) + ": spine");
            expectRect(cut.back, c.back, std::string(c.name) + ": back");
        }
        // The cut reports the trimmed front's size just as it was set, in the same unit, so exact
        // equality holds.
        EXPECT_EQ(cut.width, c.layout.trim.width) << c.name;
        EXPECT_EQ(cut.height, c.layout.trim.height) << c.name;
        EXPECT_NEAR(cut.depth, c.depth, 1e-9) << c.name;
        // No resolution is compared as -1, so a value present on one side and absent on the other
        // fails.
        EXPECT_NEAR(cut.dpi.value_or(-1), c.dpi.value_or(-1), 1e-9) << c.name;
        EXPECT_EQ(cut.warnings, c.warnings) << c.name;
    }
}

// Tries file sizes on both sides of the tolerance and checks the hint added to the refusal. Where
// the width is off, the hint gives the spine the file would imply; if the file fits the layout
// without bleed, that is suggested instead.
TEST(FullCover, RefusesAFileOffItsSize) {
    const TrimSize sixByNine{6, 9, Unit::Inch};
    // Needs 6 + 6 + 0.45 + 2 x 0.125 = 12.7 in by 9.25 in: 3810 x 2775 pixels at 300 dpi, or 914.4
    // x 666 points.
    const CoverLayout spine045{sixByNine, std::nullopt, Length{0.45, Unit::Inch}};
    // Needs 2 x 1800 + 135 + 2 x 36 = 3807 pixels across and 2700 + 72 = 2772 down.
    const CoverLayout pixels{
        {1800, 2700, Unit::Pixel}, Length{36, Unit::Pixel}, Length{135, Unit::Pixel}};
    // Computed inches are written with three decimals and millimetres with one, while the trim
    // size appears as it was given.
    const std::string needs045 = "but a book of 6 x 9 in with a spine of 0.450 in and 0.125 in "
                                 "bleed needs 12.700 x 9.250 in";
    const std::string needsPixels = "but a book of 1800 x 2700 px with a spine of 135 px and 36 px "
                                    "bleed needs 3807 x 2772 px";
    // With physical units each side may be off by 1/16 inch, so 18 pixels pass and 19 do not, and
    // 4.5 points pass and 4.6 do not. With pixels it is 1 %: 38 of 3807 pass and 39 do not. The
    // implied spine is the file's width less both covers and both bleeds, as in 13.1 - 12.25 =
    // 0.85 in. When nothing is left, the message says there is no room for one.
    const struct Case {
        CoverLayout layout;
        // Pixels carry no resolution of their own, so it is taken from the height with bleed. A
        // 2700 pixel file without bleed therefore reads as 292 dpi and 12.796 in wide, though the
        // hint still recognises it.
        CoverFile file;
        std::string message; // empty: taken
    } cases[] = {
        {spine045,
         {CoverMeasure::Pixels, 3930, 2775},
         "the cover is 13.100 x 9.250 in (3930 x 2775 px at 300 dpi), " + needs045 +
             " (the file's width implies a spine of 0.850 in)"},
        // 1/16 inch is 18.75 pixels at 300 dpi.
        {spine045, {CoverMeasure::Pixels, 3810 + 18, 2775}, ""},
        {spine045, {CoverMeasure::Pixels, 3810 - 18, 2775}, ""},
        {spine045,
         {CoverMeasure::Pixels, 3810 - 19, 2775},
         "the cover is 12.637 x 9.250 in (3791 x 2775 px at 300 dpi), " + needs045 +
             " (the file's width implies a spine of 0.387 in)"},
        {spine045,
         {CoverMeasure::Pixels, 1875, 2775},
         "the cover is 6.250 x 9.250 in (1875 x 2775 px at 300 dpi), " + needs045 +
             " (the file's width leaves no room for a spine)"},
        // 6 x 9 in with a 0.45 in spine and no bleed, at 300 dpi.
        {spine045,
         {CoverMeasure::Pixels, 3735, 2700},
         "the cover is 12.796 x 9.250 in (3735 x 2700 px at 292 dpi), " + needs045 +
             " (it looks like a cover without bleed: give --bleed 0)"},
        {{{152, 229, Unit::Millimetre}, Length{3, Unit::Millimetre}, PageSpine{200, Paper::White}},
         {CoverMeasure::Pixels, 3300, 2350},
         "the cover is 330.0 x 235.0 mm (3300 x 2350 px at 254 dpi), but a book of 152 x 229 mm "
         "with a spine of 11.4 mm (200 pages of white paper) and 3.0 mm bleed needs 321.4 x 235.0 "
         "mm (the file's width implies a spine of 20.0 mm)"},
        {{sixByNine, Length{0, Unit::Inch}, PageSpine{1, Paper::Colour}},
         {CoverMeasure::Pixels, 3000, 2700},
         "the cover is 10.000 x 9.000 in (3000 x 2700 px at 300 dpi), but a book of 6 x 9 in "
         "with a spine of 0.002 in (1 page of colour paper) and no bleed needs 12.002 x 9.000 in "
         "(the file's width leaves no room for a spine)"},
        {spine045,
         {CoverMeasure::Points, 914.4, 792},
         "the cover is 12.700 x 11.000 in, " + needs045},
        {spine045, {CoverMeasure::Points, 914.4, 666 + 4.5}, ""},
        {spine045,
         {CoverMeasure::Points, 914.4, 666 - 4.6},
         "the cover is 12.700 x 9.186 in, " + needs045},
        {spine045,
         {CoverMeasure::Points, 896.4, 648},
         "the cover is 12.450 x 9.000 in, " + needs045 +
             " (it looks like a cover without bleed: give --bleed 0)"},
        {spine045,
         {CoverMeasure::Points, 896.4, 720},
         "the cover is 12.450 x 10.000 in, " + needs045 +
             " (the file's width implies a spine of 0.200 in)"},
        {{sixByNine, Length{5, Unit::Inch}, Length{0.45, Unit::Inch}},
         {CoverMeasure::Points, 914.4, 666},
         "--bleed 5.000 in leaves nothing of the cover, which is 12.700 x 9.250 in"},
        // 1 % of 3807 x 2772 pixels.
        {pixels, {CoverMeasure::Pixels, 3807 + 38, 2772 - 27}, ""},
        {pixels,
         {CoverMeasure::Pixels, 3807 + 39, 2772},
         "the cover is 3846 x 2772 px, " + needsPixels +
             " (the file's width implies a spine of 174 px)"},
        {pixels,
         {CoverMeasure::Pixels, 3807, 2772 + 28},
         "the cover is 3807 x 2800 px, " + needsPixels},
        {pixels,
         {CoverMeasure::Pixels, 3735, 2700},
         "the cover is 3735 x 2700 px, " + needsPixels +
             " (it looks like a cover without bleed: give --bleed 0)"},
        {pixels,
         {CoverMeasure::Pixels, 3807, 72},
         "--bleed 36 px leaves nothing of the cover, which is 3807 x 72 px"},
        {spine045, {CoverMeasure::Pixels, 0, 2775}, "the cover has no size"},
    };
    for (const Case& c : cases) {
        // The label is the file's size, because an accepted case has no message to be known by.
        const std::string what =
            std::to_string(c.file.width) + " x " + std::to_string(c.file.height);
        if (c.message.empty()) {
            EXPECT_NO_THROW(cutCover(c.layout, c.file)) << what;
        } else {
            // A bleed that uses up the cover and a file of no size are also reported as
            // CoverMismatch: 2 x 36 pixels of bleed leave nothing of a height of 72.
            EXPECT_EQ(messageOf<CoverMismatch>([&] { cutCover(c.layout, c.file); }), c.message)
                << what;
        }
    }
}

// Pixels and physical lengths cannot be mixed, as no resolution is known when the settings are
// combined. A zero bleed is the exception, being zero in any unit.
TEST(FullCover, RefusesLengthsThatCannotGoTogether) {
    const TrimSize pixels{1800, 2700, Unit::Pixel}, inches{6, 9, Unit::Inch};
    const Length px36{36, Unit::Pixel}, px135{135, Unit::Pixel};
    // Replaces the option names in messages, for settings that come from keys without dashes. The
    // case that uses it repeats the one before it, so the names are the sole difference.
    const CoverLabels keys{"trim-size", "bleed", "spine-width", "page-count"};
    const std::string withPx = "with --trim-size in px, ";
    const std::string noResolution =
        ": inches and millimetres cannot be turned into pixels without the picture's resolution";
    // The case with 0 pages shows that cutCover checks the count itself, since a layout can be
    // built without parsePageCount; its message gives the number without quotes. The last case
    // concerns the file's measure: points are a physical length, so a trim size in pixels cannot
    // be set against them.
    const struct Case {
        CoverLayout layout;
        CoverMeasure measure;
        std::string message;
        CoverLabels labels = {};
    } cases[] = {
        {{pixels, std::nullopt, px135},
         CoverMeasure::Pixels,
         withPx + "the bleed must be in px too: give --bleed in px, or 0 for a file without bleed "
                  "(the default, 0.125 in, cannot be turned into pixels without the picture's "
                  "resolution)"},
        {{pixels, Length{3, Unit::Millimetre}, px135},
         CoverMeasure::Pixels,
         withPx + "--bleed must be in px too, or 0, not 3 mm" + noResolution},
        {{pixels, px36, Length{0.45, Unit::Inch}},
         CoverMeasure::Pixels,
         withPx + "--spine-width must be in px too, not 0.45 in" + noResolution},
        {{pixels, px36, PageSpine{200, Paper::White}},
         CoverMeasure::Pixels,
         withPx + "the spine must be in px too: give --spine-width in px rather than --page-count "
                  "(pages make a spine in inches, which cannot be turned into pixels without the "
                  "picture's resolution)"},
        {{pixels, px36, PageSpine{200, Paper::White}},
         CoverMeasure::Pixels,
         "with trim-size in px, the spine must be in px too: give spine-width in px rather than "
         "page-count (pages make a spine in inches, which cannot be turned into pixels without "
         "the picture's resolution)",
         keys},
        {{inches, px36, kInch05},
         CoverMeasure::Pixels,
         "--bleed 36 px is in pixels but --trim-size is not: give both in in or mm, or both in px"},
        {{inches, std::nullopt, px135},
         CoverMeasure::Pixels,
         "--spine-width 135 px is in pixels but --trim-size is not: give both in in or mm, or "
         "both in px"},
        {{inches, std::nullopt, PageSpine{0, Paper::White}},
         CoverMeasure::Pixels,
         "--page-count needs a whole number of pages from 1 to 10000, not 0"},
        {{pixels, px36, px135},
         CoverMeasure::Points,
         "a PDF cover is measured in points: give --trim-size in in or mm, not px"},
    };
    for (const Case& c : cases) {
        // The file is 3807 x 2772 throughout, just what the pixel lengths add up to, so in the
        // case where all three are in pixels the refusal comes from the measure and not from a
        // wrong size.
        EXPECT_EQ(messageOf<CoverSettingError>([&] {
                      cutCover(c.layout, {c.measure, 3807, 2772}, c.labels);
                  }),
                  c.message);
    }
}
