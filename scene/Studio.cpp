/*
 * Converts colours, backgrounds and framing between their setting text and their values. The
 * parsers answer nothing for text they do not accept, and the background pair is built on the
 * colour pair.
 */
#include "Studio.h"

#include <cstdio>

namespace scene {

std::optional<Colour> parseColour(std::string_view t) {
    if (t.size() != 7 || t[0] != '#') return std::nullopt;
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        int byte = 0;
        for (int j = 0; j < 2; ++j) {
            // Byte i has its two digits at 1 + 2 * i, after the '#': "#1a2B3c" gives 26, 43 and
            // 60.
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
    // Room for '#', six digits and the terminating null.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

std::optional<Background> parseBackground(std::string_view text) {
    if (text == "none") return Background{};
    const auto colon = text.find(':');
    // Without a colon, substr takes the whole text, so one call serves both forms.
    const auto top = parseColour(text.substr(0, colon));
    if (!top) return std::nullopt;
    if (colon == std::string_view::npos) return Background{true, *top, *top};
    // A trailing colon or a second one leaves text that is not seven characters long, which
    // parseColour refuses.
    const auto bottom = parseColour(text.substr(colon + 1));
    if (!bottom) return std::nullopt;
    return Background{true, *top, *bottom};
}

std::string backgroundText(const Background& b) {
    // A background that is not opaque is written as "none" whatever colours it holds.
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

} // namespace scene
