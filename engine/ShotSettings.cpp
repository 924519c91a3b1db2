#include "ShotSettings.h"

#include "SceneFile.h"

#include "Files.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <variant>

namespace engine {
namespace {

std::string shortNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A value as a message quotes it: on one line, control bytes spelt out, and not without end.
std::string shown(const std::string& text) {
    // Counts bytes of the input, not of the result: a control byte grows to four characters, so 64
    // of them make 256 before the dots.
    constexpr std::size_t kLongest = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        // Compared as unsigned: where char is signed, the bytes of UTF-8 letters would be
        // negative, fall below 0x20 and be spelt out as control bytes.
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
    return out;
}

// Whether a decimal that no double holds is too large, rather than too near 0: the power of ten
// of its first digit that is not 0 decides.
bool beyondLargest(std::string_view t) {
    // About 4.6e18, half of what a long long reaches, so adding or subtracting a text's length
    // stays within range. For "1e400" the exponent is 400 and one digit stands before the point: 1
    // + 400 > 0, too large. For "0.001e-400" two zeros follow the point: -400 - 2 is not above 0,
    // so too small.
    constexpr long long kExponentBound = 1LL << 62;
    const auto e = t.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        const std::string_view digits = t.substr(e + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        // The sign is cut off first because from_chars refuses a leading '+', which an exponent
        // such as "e+400" may carry. The flag serves as the length to skip, 0 or 1.
        const std::string_view magnitude =
            digits.substr(!digits.empty() && (digits[0] == '+' || negative));
        const auto [p, ec] =
            std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), exponent);
        // An exponent past any long long outweighs every digit a text of this size can hold.
        if (ec == std::errc::result_out_of_range) return !negative;
        // Far enough past any text's length that the sums below cannot overflow and still
        // decide the same way.
        exponent = std::min(exponent, kExponentBound);
        if (negative) exponent = -exponent;
        t = t.substr(0, e);
    }
    const auto point = t.find('.');
    const std::string_view whole = t.substr(0, point);
    // Skips the sign and leading zeros, so that "000123" counts as three digits before the point.
    const auto lead = whole.find_first_not_of("-+0");
    if (lead != std::string_view::npos) {
        return static_cast<long long>(whole.size() - lead) + exponent > 0;
    }
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    const auto zeros = fraction.find_first_not_of('0');
    // Digits that are all 0 find no first digit and answer false, whatever the exponent says.
    return zeros != std::string_view::npos && exponent - static_cast<long long>(zeros) > 0;
}

// A decimal of the form every number takes, but beyond what a double holds: refused for its
// form, whatever range the setting allows.
[[noreturn]] void unholdable(const std::string& label, const std::string& text) {
    throw SettingError(label + " needs a number it can hold, not \"" + shown(text) + "\" (" +
                       (beyondLargest(text) ? "too far from 0" : "too near 0") + ")");
}

// Reads the whole text as one decimal and holds it to lo..hi, both ends allowed. from_chars
// ignores the locale and takes neither leading spaces nor a leading '+', so such texts are refused
// as no number.
double number(const std::string& label, const std::string& text, double lo, double hi) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    // The p == end test keeps this message for texts that are a number throughout; "1e400abc"
    // falls to the plainer refusal below.
    if (ec == std::errc::result_out_of_range && p == end) unholdable(label, text);
    // from_chars also reads "inf" and "nan". The finite test has to come before the range test,
    // since a NaN compares false with both limits and would pass it.
    if (ec != std::errc() || p != end || !std::isfinite(v)) {
        throw SettingError(label + " needs a number, not \"" + shown(text) + "\"");
    }
    if (v < lo || v > hi) {
        throw SettingError(label + " must lie between " + shortNumber(lo) + " and " +
                           shortNumber(hi) + ", not " + shown(text));
    }
    return v;
}

void parseSize(const std::string& label, const std::string& text, Shot& shot) {
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos) throw SettingError(label + " needs WxH, for example 630x439");
    shot.view.width = wholeNumber(label, text.substr(0, x), 1, 1 << 20);
    shot.view.height = wholeNumber(label, text.substr(x + 1), 1, 1 << 20);
}

// "X:Y:Z:W", the box's orientation as a unit quaternion, each number read as the float it was
// written from, so that a saved orientation comes back to the bit.
scene::Quat parseOrientation(const std::string& label, const std::string& text) {
    const auto fail = [&] {
        return SettingError(label +
                            " needs X:Y:Z:W, the four numbers of a unit quaternion, not \"" +
                            shown(text) + "\"");
    };
    // Floats rather than doubles: reading straight to the stored type avoids rounding twice, which
    // could change the last bit.
    float v[4];
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != ':') throw fail();
            ++p;
        }
        // q marks where this number stopped; the next pass demands a colon there, and after the
        // fourth number it must be the end of the text.
        const auto [q, ec] = std::from_chars(p, end, v[i]);
        if (ec == std::errc::result_out_of_range) {
            // Past what a float holds: a number too near 0 for one is 0 here; too far from 0,
            // it cannot be part of a unit quaternion, and one no double holds is said so.
            double d = 0;
            // Reads the same characters again as a double to tell the cases apart: 1e-50 is held
            // and becomes 0 as a float, 1e39 is held but not below 1 and fails, and 1e400 is
            // beyond a double too.
            const auto [r, dec] = std::from_chars(p, q, d);
            if (dec == std::errc::result_out_of_range) unholdable(label, std::string(p, q));
            if (dec != std::errc() || r != q || !(std::abs(d) < 1)) throw fail();
            v[i] = static_cast<float>(d);
        } else if (ec != std::errc() || !std::isfinite(v[i])) {
            throw fail();
        }
        p = q;
    }
    if (p != end) throw fail();
    // Summed in double so that the check adds next to no rounding of its own. "0:0:0:1" gives 1
    // and passes; "0:0:0:1.001" gives about 1.002, more than 0.001 away, and is refused.
    const double squares =
        double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2] + double(v[3]) * v[3];
    // Turns gather a little rounding; anything further from 1 would stretch the box.
    if (std::abs(squares - 1) > 1e-3) {
        throw SettingError(label +
                           " must be a unit quaternion (X, Y, Z and W whose squares add "
                           "up to 1), not \"" +
                           shown(text) + "\"");
    }
    // Returned as read, without scaling to length 1: normalising here could alter bits that a
    // saved orientation is meant to keep.
    return {v[0], v[1], v[2], v[3]};
}

// The inverse of parseOrientation, in the same order X, Y, Z, W.
std::string orientationText(const scene::Quat& q) {
    std::string text;
    for (const float v : {q.x, q.y, q.z, q.w}) {
        char buf[32];
        // With no precision given, to_chars writes the shortest text that reads back as the same
        // float, so 0.1f becomes "0.1" and not the longer digits of its double.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        if (!text.empty()) text += ':';
        text.append(buf, ec == std::errc() ? end : buf);
    }
    return text;
}

// "W:H:D", three positive numbers in any one unit, or "auto".
Proportions parseProportions(const std::string& label, const std::string& text) {
    // Sets the flag and leaves width, height and depth at the scene's defaults.
    if (text == "auto") return Proportions{true};
    const auto fail = [&] {
        return SettingError(label +
                            " needs W:H:D, three positive numbers in one unit (6:9:0.75), "
                            "or auto, not \"" +
                            shown(text) + "\"");
    };
    double v[3];
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        // The third number runs to the end of the text, so a fourth field leaves characters unread
        // and is refused. "6:9:0.75" is cut into [0,1), [2,3) and [4,8).
        const std::size_t colon = i < 2 ? text.find(':', from) : text.size();
        if (colon == std::string::npos) throw fail();
        const char* first = text.data() + from;
        const char* last = text.data() + colon;
        const auto [p, ec] = std::from_chars(first, last, v[i]);
        // Written as !(v > 0) so that 0, negative numbers and NaN all fail. A number no double
        // holds gets this general message too.
        if (ec != std::errc() || p != last || !std::isfinite(v[i]) || !(v[i] > 0)) throw fail();
        from = colon + 1;
    }
    try {
        checkProportions(v[0], v[1], v[2]);
    } catch (const ShotError& e) {
        // Turned into a SettingError with the label in front, so that a caller catching
        // SettingError also hears about proportions too far apart.
        throw SettingError(label + ": " + e.what());
    }
    return Proportions{false, v[0], v[1], v[2]};
}

// The inverse of parseProportions. "auto" is written even when the numbers have been filled in, so
// the file keeps the choice and not its result for one set of pictures.
std::string proportionsText(const Proportions& p) {
    if (p.fromPictures) return "auto";
    return jsonNumberText(p.width) + ':' + jsonNumberText(p.height) + ':' + jsonNumberText(p.depth);
}

scene::Colour colourSetting(const std::string& label, const std::string& value) {
    const auto colour = scene::parseColour(value);
    if (!colour) throw SettingError(label + " must be #RRGGBB, not \"" + shown(value) + "\"");
    return *colour;
}

// The cover's readers throw their own type; every front end takes a SettingError.
template <typename F> auto coverSetting(F&& read) {
    try {
        return read();
    } catch (const image::CoverSettingError& e) {
        throw SettingError(e.what());
    }
}

// The keys of a settings file, in the order it is written: what the shot looks like, never
// which pictures it shows or where it goes.
constexpr std::string_view kLookKeys[] = {"x",
                                          "y",
                                          "z",
                                          "radius",
                                          "corner",
                                          "distance",
                                          "size",
                                          "scale",
                                          "samples",
                                          "light",
                                          "gloss",
                                          "reflection",
                                          "shadow",
                                          "background",
                                          "frame",
                                          "shape",
                                          "box",
                                          "spine-fit",
                                          "spine",
                                          "wall",
                                          "pages",
                                          "orientation",
                                          "trim-size",
                                          "bleed",
                                          "spine-width",
                                          "page-count",
                                          "paper",
                                          "look",
                                          "finish",
                                          "environment",
                                          "environment-turn",
                                          "exposure",
                                          "finish-front",
                                          "finish-back",
                                          "finish-spine",
                                          "finish-walls"};

// An exact match, case included. Each key listed has a branch in setShotSetting, which
// readSettingsFile relies on when it ignores that function's answer.
bool isLookKey(std::string_view key) {
    for (const std::string_view k : kLookKeys)
        if (k == key) return true;
    return false;
}

// Settings of a shot that a settings file does not carry: they name files or how one is written.
bool isFileKey(std::string_view key) {
    return key == "main" || key == "side" || key == "back" || key == "output" || key == "format" ||
           key == "quality" || key == "trim" || key == "cover" || key == "pdf-page" ||
           key == "dpi" || key == "scene" || key == "foil" || key == "spot-gloss";
}

// Where a JSON parser stopped, as a person finds it in an editor.
std::string lineAndColumn(const QByteArray& text, qsizetype offset) {
    int line = 1, column = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

QByteArray readSmallRegularFile(const std::string& path, const std::string& what,
                                long long maxBytes) {
    const auto fail = [&](const std::string& why) {
        return SettingError("cannot read " + what + " " + path + ": " + why);
    };
    const int fd = platform::openForReading(path);
    if (fd < 0) throw fail(platform::systemMessage(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::optional<platform::FileStatus> st = platform::statusOf(fd);
    if (!st) throw fail(platform::systemMessage(errno));
    if (!st->regular()) throw fail("not a regular file");
    const std::string tooLarge =
        "larger than a " + what + " can be (" + std::to_string(maxBytes >> 20) + " MiB)";
    if (st->size > static_cast<std::uint64_t>(maxBytes)) throw fail(tooLarge);
    // The size is read again as the bytes come: the file may grow while it is read.
    QByteArray bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(platform::systemMessage(errno));
        }
        if (n == 0) break;
        if (bytes.size() + n > maxBytes) throw fail(tooLarge);
        bytes.append(buf, n);
    }
    return bytes;
}

namespace {

// The original box: the box shape at the proportions it always had, without a full cover (which
// gives its own). Any other product is a real one, with defaults of its own.
bool isOriginalBox(const Shot& shot) {
    return shot.product.shape == scene::Shape::Box && shot.proportions == Proportions{} &&
           !shot.coverPicture;
}

// A paperback, a hardcover or a magazine: a product bound as a book is, its spine picture on its
// spine and its depth the spine's.
bool isBound(scene::Shape shape) {
    return shape == scene::Shape::Book || shape == scene::Shape::Hardcover ||
           shape == scene::Shape::Magazine;
}

// What a message calls a bound product: a magazine's depth is not a book's.
const char* boundNoun(scene::Shape shape) {
    return shape == scene::Shape::Magazine ? "magazine" : "book";
}

} // namespace

// The original box keeps its round corner and its spine picture round the outline; a real
// product has square corners, which leave its cover's art whole, and its spine picture on its
// spine, as it is printed.
void followProduct(Shot& shot) {
    const bool original = isOriginalBox(shot);
    if (!shot.radiusGiven) shot.radius = original ? Shot{}.radius : 0;
    if (!shot.spineFitGiven)
        shot.product.spineFit = original ? scene::SpineFit::Around : scene::SpineFit::Wall;
}

namespace {

// A moulded case or a device has corners, pages and a spine of its own making, or none: the
// settings that shape a box's or a book's would change nothing on it. Refused where they are
// asked for; one an earlier layer holds (a service's default radius, a settings file's) is a
// default for the products that take it, and stays one.
void checkShapeTakes(const Shot& shot, const std::function<bool(std::string_view)>& given,
                     const Spelling& spell) {
    using scene::Shape;
    const Shape shape = shot.product.shape;
    const bool moulded =
        shape == Shape::DvdCase || shape == Shape::BlurayCase || shape == Shape::JewelCase;
    const bool device = shape == Shape::Ereader || shape == Shape::Tablet || shape == Shape::Phone;
    if (!moulded && !device) return;
    const std::string what = spell("shape") + " " + scene::shapeText(shape);
    const auto refuse = [&](std::string_view key, bool set, const std::string& why,
                            const char* value = "") {
        if (set && given(key)) {
            throw SettingError(spell(key) + value + " changes nothing on " + what + ", " + why +
                               ": leave it out");
        }
    };
    const std::string own = device ? "a device" : "a case";
    refuse("radius", shot.radiusGiven && shot.radius > 0,
           "whose corners are rounded as " + own + "'s are");
    refuse("pages", shot.product.pages != scene::kPagesColour, "which has no pages");
    refuse("spine-fit", shot.spineFitGiven && shot.product.spineFit == scene::SpineFit::Around,
           device ? "which shows no spine picture"
                  : "whose spine picture lies on its spine, as its sleeve is printed",
           " around");
    if (!device) return;
    refuse("spine", shot.product.spine == scene::SpineSide::Right, "which has no spine", " right");
    // A picture given is refused whether it came as a file or as bytes of a request's part.
    refuse("side", true, "which shows only its front picture, on its screen");
    refuse("back", true, "which shows only its front picture, on its screen");
    refuse("foil", true, "whose front is a screen, lit by its own light");
    refuse("spot-gloss", true, "whose front is a screen, lit by its own light");
}

// Settings the product would leave unused are refused, never dropped. A clash is looked for only
// where given holds one of its settings or one that decides the product, so that each layer of
// settings (a file, a command line, a manifest line over it) answers for what it brings, and a
// front end that gives none of them meets none of these messages.
void checkProduct(const Shot& shot, const std::function<bool(std::string_view)>& given,
                  const Spelling& spell, std::vector<std::string>& notes) {
    const auto any = [&given](std::initializer_list<std::string_view> keys) {
        return std::any_of(keys.begin(), keys.end(), given);
    };
    const bool bound = isBound(shot.product.shape);
    const bool around = shot.product.spineFit == scene::SpineFit::Around;
    if (bound && around && shot.spineFitGiven && any({"shape", "spine-fit"})) {
        throw SettingError(spell("spine-fit") + " around does not go with " + spell("shape") + " " +
                           scene::shapeText(shot.product.shape) +
                           ", whose spine picture lies on its spine wall: give " +
                           spell("spine-fit") + " wall or leave it out");
    }
    if (!bound && around) {
        // Pictures given drop a cover, whose spine was on its wall.
        const auto asked = [&](std::string_view key) {
            return any({key, "spine-fit", "shape", "box", "main", "side", "back"});
        };
        if (shot.product.spine == scene::SpineSide::Right && asked("spine")) {
            throw SettingError(spell("spine") + " right goes with " + spell("spine-fit") +
                               " wall: round the whole outline, the spine picture has no wall of "
                               "its own");
        }
        if (shot.product.wall && asked("wall")) {
            throw SettingError(spell("wall") + " goes with " + spell("spine-fit") +
                               " wall: round the whole outline, the spine picture covers every "
                               "wall");
        }
    }
    checkShapeTakes(shot, given, spell);
    // A hardcover's corners round only on its fore edge: said, as a file the window saved may
    // hold the other side.
    if (shot.product.shape == scene::Shape::Hardcover && shot.radius > 0 &&
        (given("corner") || given("radius")) &&
        shot.roundLeft == (shot.product.spine == scene::SpineSide::Left)) {
        notes.push_back(spell("corner") + (shot.roundLeft ? " left" : " right") +
                        " changes nothing on " + spell("shape") +
                        " hardcover, whose corners round on its fore edge, away from its spine");
    }
    if (shot.roundLeft && shot.radius == 0 && !shot.radiusGiven &&
        any({"corner", "shape", "box"})) {
        throw SettingError(spell("corner") + " left goes with " + spell("radius") +
                           ": a product other than the original box has square corners unless " +
                           spell("radius") + " is given");
    }
}

// A look is a preset of the studio's settings: laid under those the same layer gives, in
// whatever order they came. Then what the look leaves unused: the studio look's key light and
// sheen under a physical look, an environment or a finish under the studio look.
void settleLook(Shot& shot, const std::function<bool(std::string_view)>& given,
                const Spelling& spell) {
    scene::Studio& studio = shot.studio;
    if (given("look")) {
        scene::Studio preset = studio;
        scene::applyLook(preset, studio.look);
        const auto take = [&](std::string_view key, auto scene::Studio::*field) {
            if (!given(key)) studio.*field = preset.*field;
        };
        take("light", &scene::Studio::light);
        take("gloss", &scene::Studio::gloss);
        take("reflection", &scene::Studio::reflection);
        take("shadow", &scene::Studio::shadow);
        take("background", &scene::Studio::background);
        take("frame", &scene::Studio::frame);
        take("finish", &scene::Studio::finish);
        take("environment", &scene::Studio::environment);
        take("environment", &scene::Studio::environmentFile);
        take("environment-turn", &scene::Studio::environmentTurn);
        take("exposure", &scene::Studio::exposure);
    }
    const std::string look = spell("look") + " " + scene::lookText(studio.look);
    if (studio.physical()) {
        if (given("light") && studio.light > 0) {
            throw SettingError(spell("light") + " goes with " + spell("look") + " studio: " + look +
                               " is lit by its " + spell("environment") + "; brighten it with " +
                               spell("exposure"));
        }
        if (given("gloss") && studio.gloss > 0) {
            throw SettingError(spell("gloss") + " goes with " + spell("look") + " studio: under " +
                               look + " a cover's sheen is its " + spell("finish"));
        }
        return;
    }
    for (const std::string_view key :
         {"finish", "environment", "environment-turn", "exposure", "foil", "spot-gloss",
          "finish-front", "finish-back", "finish-spine", "finish-walls"}) {
        if (given(key)) {
            throw SettingError(spell(key) + " goes with a physical look: " + spell("look") +
                               " photo, catalogue or dark");
        }
    }
    // A scene's products' own finishes, given with the scene, likewise.
    if (!given("scene")) return;
    for (std::size_t i = 0; i < shot.products.size(); ++i) {
        if (shot.products[i].product.finishes != scene::Product::Finishes{}) {
            throw SettingError("product " + std::to_string(i + 1) +
                               "'s finish goes with a physical look: " + spell("look") +
                               " photo, catalogue or dark");
        }
    }
}

// After a command line, a manifest line or a request: the product's defaults where it became
// another (wasOriginal: whether it was the original box before the cover was settled) or took a
// cover of its own, which a front end may have set itself, as the service sets an uploaded one;
// then what it leaves unused, and a book that would take its depth from a spine picture it does
// not have.
void settleProduct(Shot& shot, bool wasOriginal, const std::function<bool(std::string_view)>& given,
                   const Spelling& spell) {
    if (given("cover") || isOriginalBox(shot) != wasOriginal) followProduct(shot);
    settleLook(shot, given, spell);
    checkProduct(shot, given, spell, shot.notes);
    // The built-in spine picture is square: the book would be as deep as it is high.
    if (isBound(shot.product.shape) && shot.proportions.fromPictures && !shot.sidePicture &&
        !given("side")) {
        const std::string noun = boundNoun(shot.product.shape);
        throw SettingError(spell("shape") + " " + scene::shapeText(shot.product.shape) + " with " +
                           spell("box") + " auto takes the " + noun +
                           "'s depth from the spine picture, and none is given: give it with " +
                           spell("side") + ", or the " + noun + "'s " + spell("box") + " W:H:D");
    }
}

} // namespace

void settleCover(Shot& shot, const std::vector<std::string>& keysGiven, const Spelling& spell) {
    const auto given = [&keysGiven](std::string_view key) {
        return std::find(keysGiven.begin(), keysGiven.end(), key) != keysGiven.end();
    };
    const bool wasOriginal = isOriginalBox(shot);
    const bool pictures = given("main") || given("side") || given("back");
    if (given("cover") && (pictures || given("box"))) {
        throw SettingError(spell("cover") + " takes the place of " + spell("main") + ", " +
                           spell("side") + ", " + spell("back") + " and " + spell("box") +
                           ": give the full cover or the pictures");
    }
    if (!given("cover") && !pictures && given("box") && shot.coverPicture) {
        throw SettingError(spell("box") + " cannot go with a full cover, which gives the "
                                          "proportions; give the pictures with it instead");
    }
    if (given("cover")) {
        shot.mainPicture.reset();
        shot.sidePicture.reset();
        shot.backPicture.reset();
    } else if (pictures) {
        shot.coverPicture.reset();
    }
    if (!shot.coverPicture) {
        // A full cover's layout said without one cuts nothing; a stored file or a line may hold
        // one beside pictures, so it is said rather than refused.
        for (const std::string_view key :
             {"trim-size", "bleed", "spine-width", "page-count", "paper"}) {
            if (given(key)) {
                shot.notes.push_back(spell(key) + " changes nothing without " + spell("cover") +
                                     ", the full cover it lays out");
            }
        }
        shot.product.leaves = 0;
        return settleProduct(shot, wasOriginal, given, spell);
    }
    if (shot.coverPicture->empty()) throw SettingError("the full cover's file name is empty");
    image::CoverLayout& layout = shot.coverLayout;
    if (!(layout.trim.width > 0)) {
        throw SettingError(spell("cover") + " needs the book's trim size: " + spell("trim-size") +
                           " such as 6x9in or 152x229mm");
    }
    const auto* width = std::get_if<image::Length>(&layout.spine);
    if (width && !(width->value > 0)) {
        throw SettingError(spell("cover") + " needs the spine: " + spell("spine-width") + ", or " +
                           spell("page-count") + " and " + spell("paper"));
    }
    if (given("paper") && !given("page-count") && width) {
        throw SettingError(spell("paper") + " goes with " + spell("page-count") +
                           ": a spine given by its width has no paper to count");
    }
    if (given("spine-width") && given("page-count")) {
        throw SettingError(spell("spine-width") + " and " + spell("page-count") +
                           " each give the spine; give one");
    }
    layout.binding = shot.product.spine == scene::SpineSide::Right ? image::Binding::RightToLeft
                                                                   : image::Binding::LeftToRight;
    shot.coverLabels = {spell("trim-size"), spell("bleed"), spell("spine-width"),
                        spell("page-count")};
    try {
        image::checkCoverLayout(layout, shot.coverLabels);
    } catch (const image::CoverSettingError& e) {
        throw SettingError(e.what());
    }
    if (shot.spineFitGiven && shot.product.spineFit == scene::SpineFit::Around) {
        throw SettingError(spell("spine-fit") + " around does not go with " + spell("cover") +
                           ", whose spine lies on the spine wall: give " + spell("spine-fit") +
                           " wall or leave it out");
    }
    shot.product.spineFit = scene::SpineFit::Wall;
    shot.product.ownBack = true;
    shot.proportions = {};
    // A sheet is two pages; the block shows the edge of each.
    const auto* pages = std::get_if<image::PageSpine>(&layout.spine);
    shot.product.leaves = pages ? (pages->pages + 1) / 2 : 0;
    settleProduct(shot, wasOriginal, given, spell);
}

void settleQuality(Shot& shot, bool qualityGiven, const std::string& webpIs) {
    if (shot.output.quality < 0 || formatOf(shot) == Format::Webp) return;
    if (qualityGiven) throw SettingError("a quality goes with WebP output (" + webpIs + ")");
    shot.output.quality = -1;
}

void checkJsonText(std::string_view json, bool refuseRepeatedKeys,
                   const std::function<std::string(const JsonPath&)>& label) {
    // Each open object or list: the keys it has taken so far, or how many values it holds.
    struct Open {
        bool object;
        std::vector<std::string> keys;
        int values = 0;
    };
    std::vector<Open> open;
    JsonPath path;
    std::string last;
    // A value starts: its place in the object (the key read last) or in the list.
    const auto startValue = [&] {
        if (open.empty()) return;
        if (open.back().object) {
            path.push_back({last, 0});
        } else {
            path.push_back({{}, ++open.back().values});
        }
    };
    const auto endValue = [&] {
        if (!open.empty()) path.pop_back();
    };
    bool keyNext = false; // the next string in an object is a key
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < json.size() && json[j] != '"')
                j += json[j] == '\\' ? 2 : 1;
            const std::string_view text = json.substr(i + 1, std::min(j, json.size()) - i - 1);
            i = j + 1;
            if (keyNext) {
                last = std::string(text);
                std::vector<std::string>& keys = open.back().keys;
                if (refuseRepeatedKeys && std::find(keys.begin(), keys.end(), last) != keys.end()) {
                    path.push_back({last, 0});
                    const std::string named = label(path);
                    throw SettingError(named + " is given twice; give it once");
                }
                keys.push_back(last);
                keyNext = false;
            } else {
                startValue();
                endValue();
            }
        } else if (c == '{' || c == '[') {
            startValue();
            open.push_back({c == '{', {}, 0});
            keyNext = c == '{';
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
            endValue();
            keyNext = false;
            ++i;
        } else if (c == ',') {
            keyNext = !open.empty() && open.back().object;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + 1;
            while (j < json.size() && std::strchr("0123456789.eE+-", json[j]) && json[j] != '\0')
                ++j;
            const std::string token(json.substr(i, j - i));
            startValue();
            double v = 0;
            const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
            if (ec == std::errc::result_out_of_range && p == token.data() + token.size()) {
                unholdable(label(path), token);
            }
            endValue();
            i = j;
        } else {
            ++i;
        }
    }
}

void checkJsonNumbers(std::string_view json) {
    // A flat file's or line's number is named by its key.
    checkJsonText(json, false, [](const JsonPath& path) {
        return path.empty() || path.front().place ? std::string("a value") : path.front().key;
    });
}

// Reads a whole number within lo..hi, both ends allowed. "2.5" stops at the point and is refused
// as not whole; "99999999999" has the right form but overflows an int, so it gets the range
// message instead.
int wholeNumber(const std::string& label, const std::string& text, int lo, int hi) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    const bool tooLarge = ec == std::errc::result_out_of_range && p == end;
    if (!tooLarge && (ec != std::errc() || p != end)) {
        throw SettingError(label + " needs a whole number, not \"" + shown(text) + "\"");
    }
    // tooLarge needs its own test: from_chars leaves v at 0 on overflow, and 0 would pass a range
    // such as 0 to 100.
    if (tooLarge || v < lo || v > hi) {
        throw SettingError(label + " must lie between " + std::to_string(lo) + " and " +
                           std::to_string(hi) + ", not " + shown(text));
    }
    return v;
}

bool setShotSetting(Shot& shot, std::string_view key, const std::string& value,
                    const std::string& label) {
    const bool wasOriginal = isOriginalBox(shot);
    if (key == "main" || key == "side" || key == "back") {
        // One rule in every front end: an empty picture is refused; leaving it out is how the
        // default one is asked for.
        if (value.empty())
            throw SettingError(label + " needs a file name; leave it out for the default picture");
        (key == "main"   ? shot.mainPicture
         : key == "side" ? shot.sidePicture
                         : shot.backPicture) = value;
    } else if (key == "foil" || key == "spot-gloss") {
        if (value.empty()) throw SettingError(label + " needs the file name of its mask");
        (key == "foil" ? shot.foilMask : shot.spotGlossMask) = value;
    } else if (key == "box") {
        shot.proportions = parseProportions(label, value);
    } else if (key == "scene") {
        if (value.empty()) throw SettingError(label + " needs a file name");
        readSceneFile(value, shot);
    } else if (key == "cover") {
        shot.coverPicture = value;
    } else if (key == "trim-size") {
        shot.coverLayout.trim = coverSetting([&] { return image::parseTrimSize(label, value); });
    } else if (key == "bleed") {
        shot.coverLayout.bleed = coverSetting([&] { return image::parseBleed(label, value); });
    } else if (key == "spine-width") {
        shot.coverLayout.spine = coverSetting([&] { return image::parseSpineWidth(label, value); });
    } else if (key == "page-count") {
        const image::Paper paper = std::holds_alternative<image::PageSpine>(shot.coverLayout.spine)
                                       ? std::get<image::PageSpine>(shot.coverLayout.spine).paper
                                       : shot.coverPaper;
        shot.coverLayout.spine = image::PageSpine{
            coverSetting([&] { return image::parsePageCount(label, value); }), paper};
    } else if (key == "paper") {
        shot.coverPaper = coverSetting([&] { return image::parsePaper(label, value); });
        if (auto* pages = std::get_if<image::PageSpine>(&shot.coverLayout.spine))
            pages->paper = shot.coverPaper;
    } else if (key == "pdf-page") {
        shot.pdfPage = wholeNumber(label, value, 1, 10000);
    } else if (key == "dpi") {
        shot.dpi = wholeNumber(label, value, 1, 10000);
    } else if (key == "shape") {
        const auto shape = scene::parseShape(value);
        if (!shape)
            throw SettingError(label + " must be one of " + scene::shapeNames() + ", not \"" +
                               shown(value) + "\"");
        shot.product.shape = *shape;
    } else if (key == "spine-fit") {
        const auto fit = scene::parseSpineFit(value);
        if (!fit)
            throw SettingError(label + " must be around or wall, not \"" + shown(value) + "\"");
        shot.product.spineFit = *fit;
        shot.spineFitGiven = true;
    } else if (key == "spine") {
        const auto side = scene::parseSpineSide(value);
        if (!side)
            throw SettingError(label + " must be left or right, not \"" + shown(value) + "\"");
        shot.product.spine = *side;
    } else if (key == "wall") {
        if (value == "auto") {
            shot.product.wall.reset();
        } else {
            const auto colour = scene::parseColour(value);
            if (!colour) {
                throw SettingError(label + " must be #RRGGBB or auto, not \"" + shown(value) +
                                   "\"");
            }
            shot.product.wall = *colour;
        }
    } else if (key == "pages") {
        shot.product.pages = colourSetting(label, value);
    } else if (key == "x" || key == "y" || key == "z") {
        double& angle = key == "x" ? shot.view.x : key == "y" ? shot.view.y : shot.view.z;
        const double v = number(label, value, 0, 360);
        // An orientation belongs to the slider values it was seen with.
        if (v != angle) shot.view.orientation.reset();
        angle = v;
    } else if (key == "orientation") {
        shot.view.orientation = parseOrientation(label, value);
    } else if (key == "radius") {
        shot.radius = wholeNumber(label, value, 0, 100);
        shot.radiusGiven = true;
    } else if (key == "corner") {
        if (value != "left" && value != "right") {
            throw SettingError(label + " must be left or right, not \"" + shown(value) + "\"");
        }
        shot.roundLeft = value == "left";
    } else if (key == "distance") {
        shot.view.distance = number(label, value, 1, 179);
    } else if (key == "size") {
        parseSize(label, value, shot);
    } else if (key == "scale") {
        shot.view.scale = number(label, value, 0.01, 64);
    } else if (key == "format") {
        if (value != "png" && value != "webp") {
            throw SettingError(label + " must be png or webp, not \"" + shown(value) + "\"");
        }
        shot.output.format = value == "webp" ? Format::Webp : Format::Png;
    } else if (key == "quality") {
        shot.output.quality = wholeNumber(label, value, 0, 100);
    } else if (key == "samples") {
        // Four choices, not a range: any whole number outside them hears what they are.
        int n = 0;
        const char* end = value.data() + value.size();
        const auto [p, ec] = std::from_chars(value.data(), end, n);
        if (p != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
            throw SettingError(label + " needs a whole number, not \"" + shown(value) + "\"");
        }
        if (ec != std::errc() || (n != 4 && n != 8 && n != 16 && n != 64)) {
            throw SettingError(label + " must be 4, 8, 16 or 64, not " + shown(value));
        }
        shot.view.samples = n;
    } else if (key == "trim") {
        shot.output.trim = wholeNumber(label, value, 0, 4096);
    } else if (key == "output") {
        if (value.empty()) throw SettingError("the output file name is empty");
        shot.output.file = value;
    } else if (key == "light") {
        shot.studio.light = wholeNumber(label, value, 0, 100);
    } else if (key == "gloss") {
        shot.studio.gloss = wholeNumber(label, value, 0, 100);
    } else if (key == "reflection") {
        shot.studio.reflection = wholeNumber(label, value, 0, 100);
    } else if (key == "shadow") {
        shot.studio.shadow = wholeNumber(label, value, 0, 100);
    } else if (key == "background") {
        const auto background = scene::parseBackground(value);
        if (!background) {
            throw SettingError(label + " must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"" +
                               shown(value) + "\"");
        }
        shot.studio.background = *background;
    } else if (key == "frame") {
        const auto frame = scene::parseFrame(value);
        if (!frame)
            throw SettingError(label + " must be box or studio, not \"" + shown(value) + "\"");
        shot.studio.frame = *frame;
    } else if (key == "look") {
        // The preset itself is laid when the layer is settled (settleLook), under the layer's
        // own settings.
        const auto look = scene::parseLook(value);
        if (!look) {
            throw SettingError(label + " must be studio, photo, catalogue or dark, not \"" +
                               shown(value) + "\"");
        }
        shot.studio.look = *look;
    } else if (key == "finish") {
        const auto finish = scene::parseFinish(value);
        if (!finish) {
            throw SettingError(label +
                               " must be matte, satin, gloss, soft-touch or metallic, not \"" +
                               shown(value) + "\"");
        }
        shot.studio.finish = *finish;
    } else if (key == "finish-front" || key == "finish-back" || key == "finish-spine" ||
               key == "finish-walls") {
        const auto finish = scene::parseFinish(value);
        if (!finish) {
            throw SettingError(label +
                               " must be matte, satin, gloss, soft-touch or metallic, not \"" +
                               shown(value) + "\"");
        }
        scene::Product::Finishes& own = shot.product.finishes;
        (key == "finish-front"   ? own.front
         : key == "finish-back"  ? own.back
         : key == "finish-spine" ? own.spine
                                 : own.walls) = *finish;
    } else if (key == "environment") {
        // A built-in studio by its name; anything else names an HDR file.
        if (const auto surround = scene::parseSurround(value)) {
            shot.studio.environment = *surround;
            shot.studio.environmentFile.reset();
        } else if (value.empty()) {
            throw SettingError(label +
                               " must be softbox, window, overcast, tent or an HDR file, not "
                               "empty");
        } else {
            // "Softbox" for softbox, where no file of that name is: said, rather than a file
            // not found.
            std::string lower = value;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (scene::parseSurround(lower) && !platform::statusOf(value)) {
                throw SettingError(label + " names no file \"" + shown(value) + "\"; the studio " +
                                   lower + " is named in lower case");
            }
            shot.studio.environmentFile = value;
        }
    } else if (key == "environment-turn") {
        // A whole turn is no turn, as the pose's sliders take it.
        shot.studio.environmentTurn = wholeNumber(label, value, 0, 360) % 360;
    } else if (key == "exposure") {
        shot.studio.exposure = number(label, value, -10, 10);
    } else {
        return false;
    }
    // A shape, a box or a cover can make another product, with its own defaults.
    if (isOriginalBox(shot) != wasOriginal) followProduct(shot);
    return true;
}

bool isTextSetting(std::string_view key) {
    return key == "main" || key == "side" || key == "back" || key == "output" || key == "corner" ||
           key == "size" || key == "format" || key == "background" || key == "frame" ||
           key == "shape" || key == "box" || key == "spine-fit" || key == "spine" ||
           key == "wall" || key == "pages" || key == "orientation" || key == "cover" ||
           key == "trim-size" || key == "bleed" || key == "spine-width" || key == "paper" ||
           key == "scene" || key == "look" || key == "finish" || key == "environment" ||
           key == "finish-front" || key == "finish-back" || key == "finish-spine" ||
           key == "finish-walls" || key == "foil" || key == "spot-gloss";
}

// The shortest text that reads back as the same double. A whole value such as 4.0 comes out as
// "4", which lets a JSON number pass through wholeNumber; 2.5 stays "2.5" and is refused there.
// The longest such text is 24 characters, so the buffer suffices.
std::string jsonNumberText(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// QJsonObject goes through its keys in sorted order, which puts "orientation" before x, y and z,
// whose changes would then drop it. Moving it to the end prevents that. The iterators point into
// object, which must outlive them unchanged.
std::vector<QJsonObject::const_iterator> settingsInOrder(const QJsonObject& object) {
    std::vector<QJsonObject::const_iterator> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != u"orientation") keys.push_back(it);
    if (const auto it = object.constFind(u"orientation"); it != object.constEnd())
        keys.push_back(it);
    return keys;
}

void readSettingsFile(const std::string& path, Shot& shot) {
    const QByteArray bytes = readSmallRegularFile(path, "settings file", kMaxSettingsFileBytes);
    const std::string where = "settings file " + path;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A number the parser calls illegal may be one no value can hold: said so, by its key.
    if (error.error == QJsonParseError::IllegalNumber || error.error == QJsonParseError::NoError) {
        try {
            checkJsonNumbers(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        } catch (const SettingError& e) {
            throw SettingError(where + ": " + e.what());
        }
    }
    if (error.error != QJsonParseError::NoError) {
        throw SettingError(where + ": not valid JSON: " + error.errorString().toStdString() +
                           " at " + lineAndColumn(bytes, error.offset));
    }
    if (!doc.isObject()) throw SettingError(where + " is not a JSON object");

    Shot laid = shot;
    const QJsonObject object = doc.object();
    // A file that names the pose puts the box there, wherever it had been turned before.
    if (object.contains(u"x") || object.contains(u"y") || object.contains(u"z"))
        laid.view.orientation.reset();
    for (const auto& it : settingsInOrder(object)) {
        const std::string key = it.key().toStdString();
        if (isFileKey(key)) {
            throw SettingError(where + ": \"" + key +
                               "\" does not belong there; a settings file holds the look of a "
                               "shot, not its pictures or its output");
        }
        if (!isLookKey(key)) throw SettingError(where + ": unknown key \"" + key + "\"");
        const QJsonValue value = it.value();
        if (key == "environment" && value.isString() &&
            !scene::parseSurround(value.toString().toStdString())) {
            throw SettingError(where +
                               ": \"environment\" is softbox, window, overcast or tent there; a "
                               "settings file holds the look of a shot, not its files: name an "
                               "environment file on the command line or in a manifest line");
        }
        std::string text;
        if (isTextSetting(key)) {
            if (!value.isString()) throw SettingError(where + ": \"" + key + "\" must be a string");
            text = value.toString().toStdString();
        } else {
            if (!value.isDouble()) throw SettingError(where + ": \"" + key + "\" must be a number");
            text = jsonNumberText(value.toDouble());
        }
        try {
            setShotSetting(laid, key, text, key);
        } catch (const SettingError& e) {
            throw SettingError(where + ": " + e.what());
        }
    }
    try {
        const auto given = [&object](std::string_view key) {
            return object.contains(QString::fromUtf8(key.data(), qsizetype(key.size())));
        };
        const auto spell = [](std::string_view key) { return std::string(key); };
        settleLook(laid, given, spell);
        // A settings file's unused settings were said when it was saved; reading it says none.
        std::vector<std::string> unsaid;
        checkProduct(laid, given, spell, unsaid);
    } catch (const SettingError& e) {
        throw SettingError(where + ": " + e.what());
    }
    shot = std::move(laid);
}

std::string settingsFileText(const Shot& shot) {
    const auto quoted = [](const std::string& s) { return '"' + s + '"'; };
    const std::pair<std::string_view, std::string> entries[] = {
        {"x", jsonNumberText(shot.view.x)},
        {"y", jsonNumberText(shot.view.y)},
        {"z", jsonNumberText(shot.view.z)},
        {"radius", std::to_string(shot.radius)},
        {"corner", quoted(shot.roundLeft ? "left" : "right")},
        {"distance", jsonNumberText(shot.view.distance)},
        {"size", quoted(std::to_string(shot.view.width) + 'x' + std::to_string(shot.view.height))},
        {"scale", jsonNumberText(shot.view.scale)},
        {"samples", std::to_string(shot.view.samples)},
        {"light", std::to_string(shot.studio.light)},
        {"gloss", std::to_string(shot.studio.gloss)},
        {"reflection", std::to_string(shot.studio.reflection)},
        {"shadow", std::to_string(shot.studio.shadow)},
        {"background", quoted(scene::backgroundText(shot.studio.background))},
        {"frame", quoted(scene::frameText(shot.studio.frame))},
        {"shape", quoted(scene::shapeText(shot.product.shape))},
        {"box", quoted(proportionsText(shot.proportions))},
        {"spine-fit", quoted(scene::spineFitText(shot.product.spineFit))},
        {"spine", quoted(scene::spineSideText(shot.product.spine))},
        {"wall", quoted(shot.product.wall ? scene::colourText(*shot.product.wall) : "auto")},
        {"pages", quoted(scene::colourText(shot.product.pages))},
    };
    // All but the orientation, which only a box turned in steps has, after the angles it goes with,
    // the full cover's, which only a book made from one has, and a physical look's, which only
    // such a look has (so that the studio look's files read as they always did).
    static_assert(std::size(entries) + 15 == std::size(kLookKeys));
    std::vector<std::pair<std::string_view, std::string>> all(std::begin(entries),
                                                              std::end(entries));
    const scene::Studio& studio = shot.studio;
    if (studio.physical()) {
        all.emplace_back("look", quoted(scene::lookText(studio.look)));
        all.emplace_back("finish", quoted(scene::finishText(studio.finish)));
        all.emplace_back("environment", quoted(scene::surroundText(studio.environment)));
        all.emplace_back("environment-turn", std::to_string(studio.environmentTurn));
        all.emplace_back("exposure", jsonNumberText(studio.exposure));
        const scene::Product::Finishes& own = shot.product.finishes;
        for (const auto& [key, finish] :
             {std::pair{"finish-front", own.front}, std::pair{"finish-back", own.back},
              std::pair{"finish-spine", own.spine}, std::pair{"finish-walls", own.walls}})
            if (finish) all.emplace_back(key, quoted(scene::finishText(*finish)));
    }
    const image::CoverLayout& cover = shot.coverLayout;
    if (cover.trim.width > 0) {
        all.emplace_back("trim-size",
                         quoted(jsonNumberText(cover.trim.width) + 'x' +
                                jsonNumberText(cover.trim.height) + unitText(cover.trim.unit)));
        if (cover.bleed) all.emplace_back("bleed", quoted(lengthText(*cover.bleed)));
        if (const auto* width = std::get_if<image::Length>(&cover.spine); width && width->value > 0)
            all.emplace_back("spine-width", quoted(image::lengthText(*width)));
        if (const auto* pages = std::get_if<image::PageSpine>(&cover.spine)) {
            all.emplace_back("page-count", std::to_string(pages->pages));
            all.emplace_back("paper", quoted(image::paperText(pages->paper)));
        }
    }
    std::string text = "{\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        text += "  \"" + std::string(all[i].first) + "\": " + all[i].second;
        text += i + 1 < all.size() ? ",\n" : "\n";
        if (all[i].first == "z" && shot.view.orientation)
            text += "  \"orientation\": " + quoted(orientationText(*shot.view.orientation)) + ",\n";
    }
    return text + "}\n";
}

} // namespace engine
