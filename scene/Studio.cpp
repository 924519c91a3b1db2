/*
 * Converts studio settings to and from text, and applies a look as a bundle of settings. Colours
 * are the base of the background format, which is one colour, two joined by a colon, or "none".
 * Looks, finishes and surrounds share two templates over tables of value and name, so a new value
 * needs a row in its table. The parsers answer nullopt for text they do not know, while the text
 * functions return a string for whatever value they get.
 */
#include "Studio.h"

#include <cstdio>
#include <utility>

namespace scene {

std::optional<Colour> parseColour(std::string_view t) {
    if (t.size() != 7 || t[0] != '#') return std::nullopt;
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        int byte = 0;
        for (int j = 0; j < 2; ++j) {
            // Digit j of channel i, past the '#'. In "#1a2b3c" channel 0 reads '1' and 'a', giving
            // 1 * 16 + 10 = 26.
            const char c = t[1 + 2 * i + j];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::nullopt;
            }
            byte = byte * 16 + digit;
        }
        v[i] = static_cast<std::uint8_t>(byte);
    }
    return Colour{v[0], v[1], v[2]};
}

std::string colourText(Colour c) {
    // Exactly '#', six digits and the closing zero.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

std::optional<Background> parseBackground(std::string_view text) {
    if (text == "none") return Background{};
    const auto colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text, so the one colour serves
    // as top and bottom. A second colon makes the lower part too long for parseColour, and the
    // text is refused.
    const auto top = parseColour(text.substr(0, colon));
    if (!top) return std::nullopt;
    if (colon == std::string_view::npos) return Background{true, *top, *top};
    const auto bottom = parseColour(text.substr(colon + 1));
    if (!bottom) return std::nullopt;
    return Background{true, *top, *bottom};
}

// A background that is not opaque becomes "none", which drops its colours. Equal ends are written
// as one colour, which parseBackground reads back as the same pair.
std::string backgroundText(const Background& b) {
    if (!b.opaque) return "none";
    return b.top == b.bottom ? colourText(b.top) : colourText(b.top) + ':' + colourText(b.bottom);
}

std::optional<Frame> parseFrame(std::string_view text) {
    if (text == "box") return Frame::Box;
    if (text == "studio") return Frame::Studio;
    return std::nullopt;
}

const char* frameText(Frame frame) {
    return frame == Frame::Studio ? "studio" : "box";
}

namespace {

template <class E, std::size_t N>
std::optional<E> parseName(const std::pair<E, const char*> (&names)[N], std::string_view text) {
    for (const auto& [value, name] : names)
        if (text == name) return value;
    return std::nullopt;
}

// A value without a row gets the first row's name, so the order of a table decides its fallback:
// "studio" for looks, "matte" for finishes, "softbox" for surrounds.
template <class E, std::size_t N>
const char* nameOf(const std::pair<E, const char*> (&names)[N], E value) {
    for (const auto& [v, name] : names)
        if (v == value) return name;
    return names[0].second;
}

constexpr std::pair<Look, const char*> kLooks[] = {{Look::Studio, "studio"},
                                                   {Look::Photo, "photo"},
                                                   {Look::Catalogue, "catalogue"},
                                                   {Look::Dark, "dark"}};
constexpr std::pair<Finish, const char*> kFinishes[] = {{Finish::Matte, "matte"},
                                                        {Finish::Satin, "satin"},
                                                        {Finish::Gloss, "gloss"},
                                                        {Finish::SoftTouch, "soft-touch"},
                                                        {Finish::Metallic, "metallic"}};
constexpr std::pair<Surround, const char*> kSurrounds[] = {{Surround::Softbox, "softbox"},
                                                           {Surround::Window, "window"},
                                                           {Surround::Overcast, "overcast"},
                                                           {Surround::Tent, "tent"}};

} // namespace

std::optional<Look> parseLook(std::string_view text) {
    return parseName(kLooks, text);
}
const char* lookText(Look look) {
    return nameOf(kLooks, look);
}
std::optional<Finish> parseFinish(std::string_view text) {
    return parseName(kFinishes, text);
}
const char* finishText(Finish finish) {
    return nameOf(kFinishes, finish);
}
std::optional<Surround> parseSurround(std::string_view text) {
    return parseName(kSurrounds, text);
}
const char* surroundText(Surround surround) {
    return nameOf(kSurrounds, surround);
}

// Overwrites settings in place, so a caller's own choices for these fields have to be made after
// this call or they are lost. The common resets come first, then the base of the physical looks,
// then what sets one look apart.
void applyLook(Studio& studio, Look look) {
    studio.look = look;
    // Each look is the whole of what it stands for: what another look set before it (a settings
    // file's, a service's default) does not show through.
    studio.frame = Frame::Box;
    studio.shadow = 0;
    studio.reflection = 0;
    studio.background = {};
    studio.environmentFile.reset();
    // For this look the light, gloss, finish, environment, its turn and the exposure stay as the
    // caller had them; just the fields reset above change.
    if (look == Look::Studio) return;
    // The studio look's own light has no place in a physical one.
    studio.light = 0;
    studio.gloss = 0;
    studio.frame = Frame::Studio;
    // The common start of the physical looks; the switch below changes shadow, reflection and
    // background alone.
    studio.finish = Finish::Gloss;
    studio.environment = Surround::Softbox;
    studio.environmentFile.reset();
    studio.environmentTurn = 0;
    studio.exposure = 0;
    switch (look) {
    // Keeps the default background set above, the same value that parseBackground gives for
    // "none".
    case Look::Photo:
        studio.shadow = 60;
        studio.reflection = 12;
        break;
    case Look::Catalogue:
        studio.shadow = 45;
        studio.reflection = 0;
        // Both ends are the same white, so backgroundText writes it as the single colour
        // "#ffffff".
        studio.background = {true, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}};
        break;
    case Look::Dark:
        studio.shadow = 50;
        studio.reflection = 25;
        studio.background = {true, {0x22, 0x24, 0x28}, {0x0c, 0x0d, 0x0f}};
        break;
    // Already returned above; the label just keeps this value covered by the switch.
    case Look::Studio:
        break;
    }
}

} // namespace scene
