/*
 * Turns the user's text for trim size, bleed, spine, paper and page count into typed values, then
 * works out where back, spine and front lie on a wraparound cover file. The parse functions read
 * through one Scanner and throw CoverSettingError, naming the setting by the label the caller
 * gives. cutCover first runs checkCoverLayout, then brings the layout into inches or pixels as a
 * Plan, compares the size this needs with the file's, and returns the three rectangles in the
 * file's own units. A file of the wrong size ends in CoverMismatch, whose message also tries to
 * name the likely cause. The text functions at the end write values in forms the parsers read
 * back.
 */
#include "FullCover.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace image {
namespace {

constexpr double kMillimetresPerInch = 25.4, kPointsPerInch = 72;
// Longer than any length is written; keeps every number's text short enough to quote and print.
constexpr std::size_t kLongestNumber = 24;

// A value as a message quotes it: on one line, control bytes spelt out, and not without end.
std::string quoted(const std::string& text) {
    // Counts bytes of the input, not of the result: a control byte grows to four characters, so 64
    // of them give 256 between the quotes.
    constexpr std::size_t kLongest = 64;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        // Where char is signed, a byte above 0x7f would be negative and pass for a control byte,
        // so the bytes of UTF-8 letters would be spelt out too.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kLongest) out += "...";
    return out + "\"";
}

// The number as the user wrote it: parsed from a plain decimal, its shortest text is that one.
std::string shortest(double v) {
    char buf[64];
    // The fixed format keeps an exponent out of messages. A number whose text does not fit the
    // buffer comes out as "?" rather than cut short.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : "?";
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string asGiven(const Length& l) {
    return shortest(l.value) + " " + unitText(l.unit);
}

// The limit applies to the number in its own unit; nothing is converted before the comparison.
double most(Unit unit) {
    return unit == Unit::Inch         ? kMostInches
           : unit == Unit::Millimetre ? kMostMillimetres
                                      : kMostPixels;
}

// Reads the parts of a text left to right; spaces may stand between them.
class Scanner {
public:
    // Only a view is kept, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : rest_(text) {}

    void skipSpaces() {
        while (!rest_.empty() && rest_.front() == ' ')
            rest_.remove_prefix(1);
    }
    bool atEnd() {
        skipSpaces();
        return rest_.empty();
    }
    // Takes one character if it is a or b. When it answers false, only spaces have been passed
    // over.
    bool take(char a, char b) {
        skipSpaces();
        if (rest_.empty() || (rest_.front() != a && rest_.front() != b)) return false;
        rest_.remove_prefix(1);
        return true;
    }
    // A plain decimal, perhaps negative: no exponent, no "inf" or "nan".
    std::optional<double> number() {
        skipSpaces();
        // The minus sign is taken here so that "-3mm" is read as a number and the caller can say
        // that it must be above 0, instead of calling it unreadable.
        std::size_t n = rest_.starts_with('-') ? 1 : 0;
        int digits = 0, points = 0;
        for (; n < rest_.size(); ++n) {
            const char c = rest_[n];
            if (c >= '0' && c <= '9') {
                ++digits;
            } else if (c == '.') {
                ++points;
            } else {
                // Stops at the first other character and leaves it for the next step: "6x9in"
                // gives 6 and leaves "x9in". "1e5" gives 1 and leaves "e5", which the callers then
                // refuse as neither a unit nor the end.
                break;
            }
        }
        // The length limit counts the sign and the point too. Nothing has been removed from the
        // text yet when this refuses it.
        if (digits == 0 || points > 1 || n > kLongestNumber) return std::nullopt;
        double v = 0;
        const auto [p, ec] = std::from_chars(rest_.data(), rest_.data() + n, v);
        if (ec != std::errc() || p != rest_.data() + n) return std::nullopt;
        rest_.remove_prefix(n);
        return v + 0.0; // no "-0" in messages
    }
    std::optional<Unit> unit() {
        skipSpaces();
        for (const Unit u : {Unit::Inch, Unit::Millimetre, Unit::Pixel}) {
            const std::string_view name = unitText(u);
            // Matches only the start of what is left and minds case: "6 inches" yields inches and
            // leaves "ches", so a caller must also check atEnd().
            if (rest_.starts_with(name)) {
                rest_.remove_prefix(name.size());
                return u;
            }
        }
        return std::nullopt;
    }

private:
    std::string_view rest_;
};

// A length with its unit, or a bare number (a unit is checked for by the caller).
struct ReadLength {
    double value;
    std::optional<Unit> unit;
};

std::optional<ReadLength> readLength(const std::string& text) {
    Scanner s(text);
    const auto v = s.number();
    if (!v) return std::nullopt;
    // A missing unit is no failure here: "3" gives 3 without a unit, while "3cm" fails because
    // "cm" is still left at the end.
    const auto unit = s.unit();
    if (!s.atEnd()) return std::nullopt;
    return ReadLength{*v, unit};
}

Length lengthOf(const std::string& label, const std::string& text, const char* examples,
                bool zeroAllowed) {
    const auto read = readLength(text);
    if (!read) {
        throw CoverSettingError(label + " needs a length such as " + examples +
                                (zeroAllowed ? " (or 0)" : "") + ", not " + quoted(text));
    }
    // The sign is checked before the unit, so "-3" is reported as negative and not as lacking a
    // unit.
    if (read->value < 0 || (!zeroAllowed && read->value == 0)) {
        throw CoverSettingError(
            label +
            (zeroAllowed ? " needs a length of 0 or more, not " : " needs a length above 0, not ") +
            quoted(text));
    }
    // Zero is the same in every unit. It gets here only when zeroAllowed, as the check above
    // refuses it otherwise, and checkCoverLayout lets a bleed of 0 stand beside a trim in pixels
    // whatever its unit.
    if (read->value == 0 && !read->unit) return Length{0, Unit::Inch};
    if (!read->unit) {
        throw CoverSettingError(label + " needs a unit, in, mm or px, as in " + examples +
                                ", not " + quoted(text));
    }
    if (read->value > most(*read->unit)) {
        throw CoverSettingError(label + " must be at most " + shortest(most(*read->unit)) + " " +
                                unitText(*read->unit) + ", not " + quoted(text));
    }
    return Length{read->value, *read->unit};
}

const PaperStock& stockOf(Paper paper) {
    for (const PaperStock& s : kPapers)
        if (s.paper == paper) return s;
    // A value that is not in the table gets the first stock, so the reference always names a row.
    return kPapers[0];
}

} // namespace

TrimSize parseTrimSize(const std::string& label, const std::string& text) {
    Scanner s(text);
    const auto w = s.number();
    // Each part is read only if the one before it was found. For "6 x 9 in" that gives 6, the x,
    // 9, inches and the end; for "6x9" all but the unit, which earns the more exact message below.
    const bool by = w && s.take('x', 'X');
    const auto h = by ? s.number() : std::nullopt;
    const auto unit = h ? s.unit() : std::nullopt;
    const bool ends = h && s.atEnd();
    if (h && !unit && ends) {
        throw CoverSettingError(
            label + " needs a unit, in, mm or px, as in 6x9in or 152x229mm, not " + quoted(text));
    }
    // Past this check w and h hold values too, since a unit is only looked for after both were
    // read.
    if (!unit || !ends) {
        throw CoverSettingError(label + " needs a size such as 6x9in or 152x229mm, not " +
                                quoted(text));
    }
    if (*w <= 0 || *h <= 0) {
        throw CoverSettingError(label + " needs a width and height above 0, not " + quoted(text));
    }
    if (*w > most(*unit) || *h > most(*unit)) {
        throw CoverSettingError(label + " must be at most " + shortest(most(*unit)) + " " +
                                unitText(*unit) + " a side, not " + quoted(text));
    }
    return TrimSize{*w, *h, *unit};
}

Length parseBleed(const std::string& label, const std::string& text) {
    // 0 is allowed and means a file without bleed; that differs from giving no bleed, for which
    // kDefaultBleed is used.
    return lengthOf(label, text, "0.125in or 3mm", true);
}

Length parseSpineWidth(const std::string& label, const std::string& text) {
    return lengthOf(label, text, "0.45in or 11mm", false);
}

Paper parsePaper(const std::string& label, const std::string& text) {
    for (const PaperStock& s : kPapers)
        if (text == s.name) return s.paper;
    // The American spelling, which the table leaves out so that help lists each paper once.
    if (text == "color") return Paper::Colour;
    std::string names;
    for (std::size_t i = 0; i < std::size(kPapers); ++i) {
        // Commas between the names and "or" before the last, as in "a, b or c".
        if (i > 0) names += i + 1 == std::size(kPapers) ? " or " : ", ";
        names += kPapers[i].name;
    }
    throw CoverSettingError(label + " needs " + names + ", not " + quoted(text));
}

int parsePageCount(const std::string& label, const std::string& text) {
    int v = 0;
    // from_chars alone would stop at the first other character and accept a minus sign. The test
    // for empty text is needed because find_first_not_of finds nothing wrong in it.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (!digits || ec != std::errc() || p != text.data() + text.size() || v < 1 || v > kMostPages) {
        throw CoverSettingError(label + " needs a whole number of pages from 1 to " +
                                std::to_string(kMostPages) + ", not " + quoted(text));
    }
    return v;
}

// Repeats the range checks of the parsers, as a layout may be filled in without them, and adds the
// rules between settings. planOf relies on these: beside a trim in px, any other length is in px
// or is 0.
void checkCoverLayout(const CoverLayout& layout, const CoverLabels& labels) {
    const TrimSize& trim = layout.trim;
    // Written as "not above 0" so that a NaN is refused as well; "at most 0" would let it through.
    if (!(trim.width > 0 && trim.height > 0) || trim.width > most(trim.unit) ||
        trim.height > most(trim.unit)) {
        throw CoverSettingError(labels.trimSize + " needs a width and height above 0 and at most " +
                                shortest(most(trim.unit)) + " " + unitText(trim.unit));
    }
    const bool inPixels = trim.unit == Unit::Pixel;
    const std::string withPixels = "with " + labels.trimSize + " in px, ";
    const std::string noResolution = "inches and millimetres cannot be turned into pixels "
                                     "without the picture's resolution";
    // Only builds the exception; the callers throw it.
    const auto mixed = [&](const std::string& label, const Length& l) {
        return CoverSettingError(label + " " + asGiven(l) + " is in pixels but " + labels.trimSize +
                                 " is not: give both in in or mm, or both in px");
    };
    // Without this, planOf would fall back on the default bleed and inUnit would take its number
    // for pixels.
    if (!layout.bleed && inPixels) {
        throw CoverSettingError(withPixels + "the bleed must be in px too: give " + labels.bleed +
                                " in px, or 0 for a file without bleed (the default, " +
                                asGiven(kDefaultBleed) +
                                ", cannot be turned into pixels without the picture's "
                                "resolution)");
    }
    if (layout.bleed) {
        const Length& b = *layout.bleed;
        if (!(b.value >= 0) || b.value > most(b.unit)) {
            throw CoverSettingError(labels.bleed + " needs a length of 0 or more, not " +
                                    asGiven(b));
        }
        if (b.value > 0 && inPixels && b.unit != Unit::Pixel) {
            throw CoverSettingError(withPixels + labels.bleed + " must be in px too, or 0, not " +
                                    asGiven(b) + ": " + noResolution);
        }
        if (b.value > 0 && !inPixels && b.unit == Unit::Pixel) throw mixed(labels.bleed, b);
    }
    if (const auto* width = std::get_if<Length>(&layout.spine)) {
        if (!(width->value > 0) || width->value > most(width->unit)) {
            throw CoverSettingError(labels.spineWidth + " needs a length above 0, not " +
                                    asGiven(*width));
        }
        // Unlike the bleed, a spine has no exception for 0, because 0 was refused just above.
        if (inPixels && width->unit != Unit::Pixel) {
            throw CoverSettingError(withPixels + labels.spineWidth + " must be in px too, not " +
                                    asGiven(*width) + ": " + noResolution);
        }
        if (!inPixels && width->unit == Unit::Pixel) throw mixed(labels.spineWidth, *width);
    } else {
        const PageSpine& pages = std::get<PageSpine>(layout.spine);
        if (pages.pages < 1 || pages.pages > kMostPages) {
            throw CoverSettingError(labels.pageCount + " needs a whole number of pages from 1 to " +
                                    std::to_string(kMostPages) + ", not " +
                                    std::to_string(pages.pages));
        }
        if (inPixels) {
            throw CoverSettingError(withPixels + "the spine must be in px too: give " +
                                    labels.spineWidth + " in px rather than " + labels.pageCount +
                                    " (pages make a spine in inches, which cannot be turned into "
                                    "pixels without the picture's resolution)");
        }
    }
}

namespace {

// The layout in one unit: inches for a trim in in or mm, pixels for one in px.
struct Plan {
    bool inPixels;
    // Only for display; the lengths below are not in this unit when it is millimetres.
    Unit shownIn; // the trim's unit, in which messages and proportions are given
    // Inches even for a trim in mm, or pixels when inPixels is set; shown() turns them back for
    // messages.
    double trimWidth, trimHeight, spine, bleed;
};

double inUnit(const Length& l, bool inPixels) {
    // In a pixel plan the number is used as it stands, which is right only because
    // checkCoverLayout has refused nonzero lengths in other units.
    if (inPixels || l.unit == Unit::Inch) return l.value;
    return l.value / kMillimetresPerInch; // in px only when 0, as checkCoverLayout leaves it
}

// Expects a layout that has passed checkCoverLayout.
Plan planOf(const CoverLayout& layout) {
    const TrimSize& t = layout.trim;
    const bool inPixels = t.unit == Unit::Pixel;
    const double toInches = t.unit == Unit::Millimetre ? 1 / kMillimetresPerInch : 1;
    double spine = 0;
    if (const auto* width = std::get_if<Length>(&layout.spine)) {
        spine = inUnit(*width, inPixels);
    } else {
        const PageSpine& pages = std::get<PageSpine>(layout.spine);
        // The stock's thickness is in inches per page, so this branch suits only a plan in inches;
        // pages with a trim in px were refused earlier.
        spine = pages.pages * stockOf(pages.paper).inchPerPage;
    }
    return Plan{inPixels,
                t.unit,
                inPixels ? t.width : t.width * toInches,
                inPixels ? t.height : t.height * toInches,
                spine,
                inUnit(layout.bleed.value_or(kDefaultBleed), inPixels)};
}

// A length of the plan's unit as messages give it: inches with 3 decimals, mm with 1, pixels
// with 1 where they have a fraction.
std::string shown(const Plan& plan, double v) {
    switch (plan.shownIn) {
    case Unit::Millimetre:
        return fixed(v * kMillimetresPerInch, 1);
    case Unit::Pixel: {
        std::string s = fixed(v, 1);
        // Tested after rounding, so 1800.04 is shown as "1800" too, while 1800.5 keeps its
        // decimal.
        if (s.ends_with(".0")) s.resize(s.size() - 2);
        return s;
    }
    case Unit::Inch:
        break;
    }
    return fixed(v, 3);
}

std::string shownLength(const Plan& plan, double v) {
    return shown(plan, v) + " " + unitText(plan.shownIn);
}

std::string shownSize(const Plan& plan, double w, double h) {
    return shown(plan, w) + " x " + shown(plan, h) + " " + unitText(plan.shownIn);
}

CoverRect clampedTo(const CoverFile& file, double x, double y, double w, double h) {
    // Both edges are clamped, not the origin and the size, so a part outside the file is cut off
    // instead of shifted: x = -2 with w = 10 gives 0 to 8, a width of 8. This matters when a file
    // slightly too small is still within the tolerance.
    const double x0 = std::clamp(x, 0.0, file.width), x1 = std::clamp(x + w, 0.0, file.width);
    const double y0 = std::clamp(y, 0.0, file.height), y1 = std::clamp(y + h, 0.0, file.height);
    return CoverRect{x0, y0, x1 - x0, y1 - y0};
}

} // namespace

CoverCut cutCover(const CoverLayout& layout, const CoverFile& file, const CoverLabels& labels) {
    checkCoverLayout(layout, labels);
    const bool pdf = file.measure == CoverMeasure::Points;
    if (pdf && layout.trim.unit == Unit::Pixel) {
        throw CoverSettingError("a PDF cover is measured in points: give " + labels.trimSize +
                                " in in or mm, not px");
    }
    // A height of 0 would make a raster's perUnit 0, and the sizes below are divided by it.
    if (!(file.width > 0 && file.height > 0 && std::isfinite(file.width) &&
          std::isfinite(file.height))) {
        throw CoverMismatch("the cover has no size");
    }
    const Plan plan = planOf(layout);
    // Bleed lies only on the outer edges, not at the spine. A 6 x 9 in trim with a 0.45 in spine
    // and 0.125 in bleed needs 12 + 0.45 + 0.25 = 12.7 in by 9.25 in.
    const double needW = 2 * plan.trimWidth + plan.spine + 2 * plan.bleed;
    const double needH = plan.trimHeight + 2 * plan.bleed;
    // The file's units to one of the plan's; a raster's own height gives its resolution.
    const bool heightKnown = pdf || plan.inPixels;
    // For that book a raster of 3810 x 2775 px gives 2775 / 9.25 = 300 pixels per inch, and so a
    // width of 12.7 in. Its height then fits by definition, which is why only the width can be
    // checked when heightKnown is false.
    const double perUnit = plan.inPixels ? 1 : pdf ? kPointsPerInch : file.height / needH;
    const double fileW = file.width / perUnit, fileH = file.height / perUnit;

    if (heightKnown && (2 * plan.bleed >= fileW || 2 * plan.bleed >= fileH)) {
        throw CoverMismatch((layout.bleed ? labels.bleed + " " : "the default bleed of ") +
                            shownLength(plan, plan.bleed) +
                            " leaves nothing of the cover, which is " +
                            shownSize(plan, fileW, fileH));
    }

    // For pixels the tolerance is a share of the needed size; otherwise it is a fixed length in
    // inches.
    const double toleranceW = plan.inPixels ? kSizeTolerancePixels * needW : kSizeToleranceInches;
    const double toleranceH = plan.inPixels ? kSizeTolerancePixels * needH : kSizeToleranceInches;
    // What the width leaves for the spine once two trims and the bleed are taken off. It differs
    // from the planned spine by just as much as fileW differs from needW.
    const double impliedSpine = fileW - 2 * plan.trimWidth - 2 * plan.bleed;
    const bool widthOff = std::abs(fileW - needW) > toleranceW;
    const bool heightOff = heightKnown && std::abs(fileH - needH) > toleranceH;
    // The implied spine is tested by itself because a planned spine thinner than the tolerance
    // would pass the width check even in a file with no room for one.
    if (impliedSpine <= 0 || widthOff || heightOff) {
        // A file without bleed is the commonest wrong size; a raster's is read at the
        // resolution its height would have without it.
        const double bareW = heightKnown ? fileW : file.width * plan.trimHeight / file.height;
        // Chooses only the hint, as the file is already refused. For the book above, 3735 x 2700
        // px read without bleed is 3735 * 9 / 2700 = 12.45 in wide, exactly needW less the two
        // bleeds.
        const bool bare = plan.bleed > 0 &&
                          std::abs(bareW - (needW - 2 * plan.bleed)) <= toleranceW &&
                          (!heightKnown || std::abs(fileH - plan.trimHeight) <= toleranceH);
        std::string message = "the cover is " + shownSize(plan, fileW, fileH);
        if (!heightKnown) {
            message += " (" + shortest(file.width) + " x " + shortest(file.height) + " px at " +
                       fixed(perUnit, 0) + " dpi)";
        }
        message += ", but a book of " + shortest(layout.trim.width) + " x " +
                   shortest(layout.trim.height) + " " + unitText(layout.trim.unit) +
                   " with a spine of " + shownLength(plan, plan.spine);
        if (const auto* pages = std::get_if<PageSpine>(&layout.spine)) {
            message += " (" + std::to_string(pages->pages) +
                       (pages->pages == 1 ? " page of " : " pages of ") +
                       std::string(stockOf(pages->paper).name) + " paper)";
        }
        message += plan.bleed > 0 ? " and " + shownLength(plan, plan.bleed) + " bleed"
                                  : std::string(" and no bleed");
        message += " needs " + shownSize(plan, needW, needH);
        // One hint at most, the missing bleed first, since it also explains a wrong width. When
        // only the height is off, the two sizes have to speak for themselves.
        if (bare) {
            message += " (it looks like a cover without bleed: give " + labels.bleed + " 0)";
        } else if (impliedSpine <= 0) {
            message += " (the file's width leaves no room for a spine)";
        } else if (widthOff) {
            message +=
                " (the file's width implies a spine of " + shownLength(plan, impliedSpine) + ")";
        }
        throw CoverMismatch(message);
    }

    CoverCut cut;
    // Centred as printers place it: the difference within the tolerance falls in the bleed.
    const double x0 = (file.width - needW * perUnit) / 2 + plan.bleed * perUnit;
    // For a raster whose height set perUnit the first term is 0 but for rounding, so y0 is just
    // the bleed: 37.5 px in the 300 dpi example.
    const double y0 = (file.height - needH * perUnit) / 2 + plan.bleed * perUnit;
    const double trimW = plan.trimWidth * perUnit, trimH = plan.trimHeight * perUnit;
    const double spineW = plan.spine * perUnit;
    // The rectangles are laid from left to right. With left-to-right binding the back cover is on
    // the left of the spine; otherwise the front is.
    CoverRect& first = layout.binding == Binding::LeftToRight ? cut.back : cut.front;
    CoverRect& last = layout.binding == Binding::LeftToRight ? cut.front : cut.back;
    // In the example the panels start at 37.5, 1837.5 and 1972.5 px, and the last ends at 3772.5,
    // leaving 37.5 px of bleed on the right. The edges are not rounded to whole pixels.
    first = clampedTo(file, x0, y0, trimW, trimH);
    cut.spine = clampedTo(file, x0 + trimW, y0, spineW, trimH);
    last = clampedTo(file, x0 + trimW + spineW, y0, trimW, trimH);

    // The book's proportions go back in the trim's own unit, unlike the rectangles, so a spine
    // held in inches is turned back into mm for a trim in mm.
    cut.width = layout.trim.width;
    cut.height = layout.trim.height;
    cut.depth = plan.shownIn == Unit::Millimetre ? plan.spine * kMillimetresPerInch : plan.spine;
    if (!heightKnown) {
        cut.dpi = perUnit;
        // Rounded before it is compared, so 299.6 is judged as the 300 it would be shown as. A low
        // resolution only warns; the cut is still returned.
        const long dpi = std::lround(perUnit);
        if (dpi < kPrintDpi) {
            cut.warnings.push_back("the cover is " + std::to_string(dpi) +
                                   " dpi at its trim size; print covers need " +
                                   std::to_string(kPrintDpi));
        }
    }
    return cut;
}

} // namespace image

namespace image {

// Scanner::unit() looks for these same words, so changing one also changes what the user may type.
const char* unitText(Unit unit) {
    switch (unit) {
    case Unit::Millimetre:
        return "mm";
    case Unit::Pixel:
        return "px";
    case Unit::Inch:
        break;
    }
    return "in";
}

std::string lengthText(const Length& l) {
    // Zero goes without a unit, which parseBleed accepts.
    return l.value == 0 ? std::string("0") : shortest(l.value) + unitText(l.unit);
}

std::string trimSizeText(const TrimSize& t) {
    return shortest(t.width) + 'x' + shortest(t.height) + unitText(t.unit);
}

std::string paperText(Paper paper) {
    for (const PaperStock& p : kPapers)
        if (p.paper == paper) return std::string(p.name);
    // Only reached for a value that the table does not hold.
    return "white";
}

} // namespace image
