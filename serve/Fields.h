/*
 * Holds one constant table of the settings a request may carry and a lookup in it by name. Each
 * entry pairs a name with a kind, and the kind says which of the entry's other members limit the
 * value: the range, the list of choices or the pattern. The code here only describes values and
 * checks none of them, so a limit changed in the table has to be changed in engine::setShotSetting
 * as well. Everything is built at compile time and never altered, so any thread may read it
 * without a lock.
 */
#pragma once

// The fields a request may set: the shot's settings, with the values each takes. The service
// refuses any other name, and its OpenAPI document describes exactly these, so the two cannot
// drift apart. The values are checked by engine::setShotSetting; the ranges here say what it
// takes, and the service's tests hold them to it.

#include <array>
#include <string_view>

namespace serve {

// Code that reads a Field should look at the kind first, since the members a kind does not use
// keep their zero or empty values. A range of 0 to 0 on a Choice, such as "corner", therefore
// means that there is no range, not that only 0 is taken.
enum class FieldKind {
    // Both ends belong to the range, and it may reach below zero: "exposure" runs from -10 to 10,
    // so -10 is still within it.
    Number,  // a decimal number within [min, max]
    // Choices, where there are some, replace the range: "samples" lists 4, 8, 16 and 64 and leaves
    // min and max at 0, while "quality" lists none and goes by 0 to 100. Test the first choice for
    // emptiness before using the range.
    Whole,   // a whole number within [min, max], or one of choices
    Choice,  // one of choices
    // A pattern may come with a range for the numbers inside the text. "size" has one: its pattern
    // lets each side have seven digits after leading zeros, so 2000000x200 matches, but 2000000 is
    // above the max of 1048576.
    Pattern, // text matching pattern
};

// The table fills these members by position, so their order is part of its format: a member put in
// the middle would shift the values of every entry, while one added at the end with a default
// leaves them as they are. The views own no text; the table's entries point at string literals,
// which last as long as the program.
struct Field {
    // Must be unique in the table, since the lookup stops at the first match and a second entry of
    // the same name would never be found.
    std::string_view name;
    FieldKind kind;
    // Held as double for whole numbers too, which is exact for the limits used here, the largest
    // being 1 << 20. Fractions are needed by "scale", which starts at 0.01.
    double min = 0, max = 0;
    // The used ones come first, so a reader can stop at the first empty one: "corner" fills two
    // and leaves ten empty. The longest list, that of "shape", has ten; a list of more than twelve
    // does not compile until the array is made larger. Two spellings of one value are two choices,
    // as "colour" and "color" are for "paper".
    std::array<std::string_view, 12> choices{}; // unused ones empty
    // Each one in the table is anchored with ^ and $, so that it speaks for the whole value and
    // not for a piece of it. It gives only the form of the text: 0:9:1 matches the pattern of
    // "box", though its description asks for numbers above 0.
    std::string_view pattern{};
    std::string_view about{};
    // Left empty where choices are listed, as any of those serves as an example; the entries with
    // a range or a pattern alone each give one.
    std::string_view example{}; // a value it takes, as a request would send it
};

// Pictures come only as the request's own bytes, so "main", "side", "back", "cover", the masks
// "foil" and "spot-gloss", and "output" are not among them.
inline constexpr Field kFields[] = {
    {"x", FieldKind::Number, 0, 360, {}, {}, "slider X in degrees", "30"},
    {"y", FieldKind::Number, 0, 360, {}, {}, "slider Y in degrees", "35"},
    {"z", FieldKind::Number, 0, 360, {}, {}, "slider Z in degrees", "10"},
    {"orientation",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^-?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?(:-?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)"
     "([eE][-+]?[0-9]+)?){3}$",
     "X:Y:Z:W, the box's orientation as a unit quaternion, exactly as a window saved it after "
     "turns made in steps; drawn instead of the turn x, y and z give, while they keep the values "
     "it was saved with",
     "0.258819:0:0:0.9659258"},
    {"radius", FieldKind::Whole, 0, 100, {}, {}, "corner radius, tenths of a scene unit", "20"},
    {"corner", FieldKind::Choice, 0, 0, {"left", "right"}, {}, "which top corner is rounded"},
    {"distance", FieldKind::Number, 1, 179, {}, {}, "the camera's angle of view in degrees", "60"},
    {"size",
     FieldKind::Pattern,
     1,
     1 << 20,
     {},
     "^0*[1-9][0-9]{0,6}[xX]0*[1-9][0-9]{0,6}$",
     "view size WxH in window units, each between 1 and 1048576; with scale, the image's "
     "pixels",
     "320x200"},
    {"scale",
     FieldKind::Number,
     0.01,
     64,
     {},
     {},
     "display scale: the image is W*S x H*S pixels",
     "1.5"},
    {"format", FieldKind::Choice, 0, 0, {"png", "webp"}, {}, "the image's format"},
    {"quality",
     FieldKind::Whole,
     0,
     100,
     {},
     {},
     "WebP only: lossy at this quality (alpha stays lossless); without it, lossless",
     "80"},
    {"trim",
     FieldKind::Whole,
     0,
     4096,
     {},
     {},
     "cut the image to the box's rectangle plus this margin in pixels; without it, the whole "
     "view",
     "5"},
    {"samples", FieldKind::Whole, 0, 0, {"4", "8", "16", "64"}, {}, "samples a pixel"},
    {"light", FieldKind::Whole, 0, 100, {}, {}, "studio light", "40"},
    {"gloss", FieldKind::Whole, 0, 100, {}, {}, "studio gloss, seen where there is light", "20"},
    {"reflection", FieldKind::Whole, 0, 100, {}, {}, "the box's reflection on the floor", "30"},
    {"shadow", FieldKind::Whole, 0, 100, {}, {}, "the box's shadow on the floor", "50"},
    {"background",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^(none|#[0-9A-Fa-f]{6}(:#[0-9A-Fa-f]{6})?)$",
     "behind the box: transparent, one colour, or a gradient from top to bottom",
     "#102030:#a0b0c0"},
    {"frame",
     FieldKind::Choice,
     0,
     0,
     {"box", "studio"},
     {},
     "the box alone or with its reflection and shadow"},
    {"look",
     FieldKind::Choice,
     0,
     0,
     {"studio", "photo", "catalogue", "dark"},
     {},
     "the studio look's key light and sheen, or lit physically by an environment: a photo (the "
     "product framed, a gloss laminate, a soft shadow and a faint reflection), a white catalogue "
     "shot or a dark one; the settings it presets may be given beside it"},
    {"finish",
     FieldKind::Choice,
     0,
     0,
     {"matte", "satin", "gloss", "soft-touch", "metallic"},
     {},
     "under a physical look, what the cover is printed on or finished with: uncoated paper, a "
     "satin, gloss or soft-touch laminate, or a metallic foil"},
    {"finish-front",
     FieldKind::Choice,
     0,
     0,
     {"matte", "satin", "gloss", "soft-touch", "metallic"},
     {},
     "under a physical look, the front's own finish over the cover's"},
    {"finish-back",
     FieldKind::Choice,
     0,
     0,
     {"matte", "satin", "gloss", "soft-touch", "metallic"},
     {},
     "under a physical look, the back's own finish over the cover's"},
    {"finish-spine",
     FieldKind::Choice,
     0,
     0,
     {"matte", "satin", "gloss", "soft-touch", "metallic"},
     {},
     "under a physical look, the spine's own finish over the cover's"},
    {"finish-walls",
     FieldKind::Choice,
     0,
     0,
     {"matte", "satin", "gloss", "soft-touch", "metallic"},
     {},
     "under a physical look, the walls' own finish (a box's, a case's) over the cover's"},
    {"environment",
     FieldKind::Choice,
     0,
     0,
     {"softbox", "window", "overcast", "tent"},
     {},
     "under a physical look, the studio that lights it: a softbox studio with key, fill and "
     "rim, a large soft window, an even overcast sky, or a light tent's white all round"},
    {"environment-turn",
     FieldKind::Whole,
     0,
     360,
     {},
     {},
     "under a physical look, the environment turned about the vertical, degrees",
     "90"},
    {"exposure",
     FieldKind::Number,
     -10,
     10,
     {},
     {},
     "under a physical look, stops brighter (or darker) than a face turned to the viewer "
     "showing its picture's colours",
     "0.5"},
    {"shape",
     FieldKind::Choice,
     0,
     0,
     {"box", "book", "hardcover", "dvd-case", "bluray-case", "jewel-case", "magazine", "ereader",
      "tablet", "phone"},
     {},
     "what the product is: a box, a paperback, a hardcover, a DVD or Blu-ray case, a CD's jewel "
     "case, a magazine, or an e-reader, a tablet or a phone with the cover on its screen"},
    {"box",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^(auto|([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?(:([0-9]+(\\.[0-9]*)?|\\.[0-9]+)"
     "([eE][-+]?[0-9]+)?){2})$",
     "W:H:D, the width, height and depth in any one unit, each above 0 and none more than 1000 "
     "times another, scaled so that the larger of width and height keeps the default box's "
     "height; auto: width to height from the front picture, depth from the spine picture's width "
     "to height",
     "6:9:0.75"},
    {"spine-fit",
     FieldKind::Choice,
     0,
     0,
     {"around", "wall"},
     {},
     "the spine picture once around the whole outline, or whole on the spine wall alone, the "
     "other walls in the wall colour"},
    {"spine",
     FieldKind::Choice,
     0,
     0,
     {"left", "right"},
     {},
     "which wall is the spine, seen from the front"},
    {"wall",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^(auto|#[0-9A-Fa-f]{6})$",
     "the colour of walls without a picture; auto: the spine picture's average colour",
     "#806040"},
    {"pages",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^#[0-9A-Fa-f]{6}$",
     "a book's paper colour",
     "#fffff0"},
    {"trim-size",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^ *[0-9.]+ *[xX] *[0-9.]+ *(in|mm|px) *$",
     "with a full cover (the part \"cover\"): the book's trimmed size, WxH in in, mm or px",
     "6x9in"},
    {"bleed",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^ *(0|[0-9.]+ *(in|mm|px)) *$",
     "with a full cover: the bleed on each side, in in, mm or px (default 0.125in; 0: none)",
     "3mm"},
    {"spine-width",
     FieldKind::Pattern,
     0,
     0,
     {},
     "^ *[0-9.]+ *(in|mm|px) *$",
     "with a full cover: the spine's width, in in, mm or px",
     "0.45in"},
    {"page-count",
     FieldKind::Whole,
     1,
     10000,
     {},
     {},
     "with a full cover: the spine from the page count, times the paper's thickness a page",
     "200"},
    {"paper",
     FieldKind::Choice,
     0,
     0,
     {"white", "cream", "colour", "color"},
     {},
     "the paper of page-count: 0.002252, 0.0025 or 0.002347 inch a page"},
    {"pdf-page", FieldKind::Whole, 1, 10000, {}, {}, "the page of a PDF picture or cover", "2"},
    {"dpi",
     FieldKind::Whole,
     1,
     10000,
     {},
     {},
     "the resolution the image says it has, for print layouts (PNG's pHYs, WebP's EXIF)",
     "300"},
};

// Compares the whole name, letter case included: "finish" does not find "finish-front", and "Size"
// finds nothing. The pointer leads into the constant table, so it stays valid after name is gone
// and must not be freed. A name that is not in the table, an empty one among them, gives nullptr,
// which the caller has to test before reading the entry.
inline const Field* findField(std::string_view name) {
    // By reference, because the address of f is returned: a copy would end with the loop.
    for (const Field& f : kFields)
        if (f.name == name) return &f;
    return nullptr;
}

} // namespace serve
