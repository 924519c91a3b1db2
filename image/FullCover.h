#pragma once

// A paperback's print-ready cover: one picture of back, spine and front side by side with bleed
// around them, cut into its faces as a printer checks and trims it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace image {

// A cover whose settings cannot be read or do not go together (the user's options are at fault);
// what() is the message for the user.
class CoverSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A cover file whose size does not fit the book's settings: what() says both sizes and the spine
// the file's width implies.
class CoverMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Unit : std::uint8_t { Inch, Millimetre, Pixel };

// A length as the user gave it. A bare "0" is kept in inches: a zero needs no unit, in pixels as
// anywhere else.
struct Length {
    double value = 0;
    Unit unit = Unit::Inch;
    friend bool operator==(const Length&, const Length&) = default;
};

// The book's trimmed size, one unit for both sides.
struct TrimSize {
    double width = 0, height = 0;
    Unit unit = Unit::Inch;
    friend bool operator==(const TrimSize&, const TrimSize&) = default;
};

enum class Paper : std::uint8_t { White, Cream, Colour };

// The thickness a page adds to the spine, as print-on-demand printers give it; written out in
// the README and --help from here.
struct PaperStock {
    std::string_view name;
    Paper paper;
    double inchPerPage;
};
inline constexpr PaperStock kPapers[] = {
    {"white", Paper::White, 0.002252},
    {"cream", Paper::Cream, 0.0025},
    {"colour", Paper::Colour, 0.002347},
};

// The spine given by its pages rather than its width.
struct PageSpine {
    int pages = 0;
    Paper paper = Paper::White;
    friend bool operator==(const PageSpine&, const PageSpine&) = default;
};

// Which way the book reads, which decides the file's order: left to right, [back | spine |
// front] (the spine on the front's left, scene::SpineSide::Left); right to left, [front | spine
// | back] (scene::SpineSide::Right).
enum class Binding : std::uint8_t { LeftToRight, RightToLeft };

// What the printer's cover template is made from.
struct CoverLayout {
    TrimSize trim;
    std::optional<Length> bleed; // none: kDefaultBleed, which px trims cannot take
    std::variant<Length, PageSpine> spine;
    Binding binding = Binding::LeftToRight;
};

inline constexpr Length kDefaultBleed{0.125, Unit::Inch};

// The options' names as the front end spells them, for messages about how they go together.
struct CoverLabels {
    std::string trimSize = "--trim-size", bleed = "--bleed", spineWidth = "--spine-width",
                pageCount = "--page-count";
};

// Texts as the options take them; label names the option in a message. Numbers are plain
// decimals ("5.5", no exponent, "inf" or "nan"), units lower case, spaces allowed between the
// parts but not inside a number ("6 x 9 in"). All throw CoverSettingError.
// A trim size: "WxH" and one unit, in, mm or px ("6x9in", "152x229mm", "1800x2700px").
TrimSize parseTrimSize(const std::string& label, const std::string& text);
// A bleed: 0 or more, in in, mm or px ("0.125in", "3mm", "36px"); a bare "0" for none.
Length parseBleed(const std::string& label, const std::string& text);
// A spine width: above 0, in in, mm or px ("0.45in", "11mm", "135px").
Length parseSpineWidth(const std::string& label, const std::string& text);
// A paper of kPapers by name, or "color" for "colour".
Paper parsePaper(const std::string& label, const std::string& text);
// A whole number of pages, 1 to kMostPages.
int parsePageCount(const std::string& label, const std::string& text);

// The texts the parsers above read back: "in", "mm", "px"; "0.125in" ("0" for none); "6x9in";
// "white". Numbers in the fewest digits that give them back.
const char* unitText(Unit unit);
std::string lengthText(const Length& length);
std::string trimSizeText(const TrimSize& trim);
std::string paperText(Paper paper);

// The largest trim, bleed or spine taken: far past any book, short of sizes no picture has.
inline constexpr double kMostInches = 100, kMostMillimetres = 2540, kMostPixels = 1 << 20;
inline constexpr int kMostPages = 10000;

// Throws CoverSettingError when the layout's lengths cannot be had together: with a trim in px,
// a bleed (the default one too) or spine in in or mm, or a spine from pages, which pixels of no
// known resolution cannot give; with a trim in in or mm, a bleed or spine in px.
void checkCoverLayout(const CoverLayout& layout, const CoverLabels& labels = {});

// A cover file's size: a raster picture's pixels, or a PDF page box's points (1/72 inch).
enum class CoverMeasure : std::uint8_t { Pixels, Points };
struct CoverFile {
    CoverMeasure measure = CoverMeasure::Pixels;
    double width = 0, height = 0;
};

// A rectangle of the file, in its own pixels or points, the origin at its top left.
struct CoverRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const CoverRect&, const CoverRect&) = default;
};

struct CoverCut {
    CoverRect front, spine, back; // without the bleed
    // The product's proportions: trim width, trim height and spine width, in the trim's unit.
    double width = 0, height = 0, depth = 0;
    // A raster's pixels per inch, from its height (trim height and bleed); none for a PDF (its
    // pictures have their own) or a trim in px.
    std::optional<double> dpi;
    std::vector<std::string> warnings; // for the user, as printers warn: a raster below 300 dpi
};

// The resolution print covers are made at; a raster whose dpi rounds below it is warned about.
inline constexpr int kPrintDpi = 300;
// How far a file's size may be from the layout's: a printer's 1/16 inch; with a trim in px, 1 %
// of each side (no resolution makes an inch of pixels).
inline constexpr double kSizeToleranceInches = 1.0 / 16, kSizeTolerancePixels = 0.01;

// The front, spine and back of the cover file. The layout is centred on the file, as printers
// place it, so a file a little off its size loses or gains only bleed at its edges and keeps its
// spine where it was drawn; the rectangles stay within the file. A raster's resolution comes
// from its height, so only a PDF's height (or a px trim's) can be wrong. Throws
// CoverSettingError as checkCoverLayout does, and for a PDF with a trim in px; CoverMismatch
// when the file is off its size by more than the tolerance (either side for a PDF or a px trim,
// the width for a raster), when its width leaves no room for a spine, and when the bleed leaves
// nothing of it. Messages give inches with 3 decimals, mm when the trim is in mm.
CoverCut cutCover(const CoverLayout& layout, const CoverFile& file, const CoverLabels& labels = {});

} // namespace image
