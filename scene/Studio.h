#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scene {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// "#RRGGBB", hex digits in either case; nothing for any other text.
std::optional<Colour> parseColour(std::string_view text);
// The text parseColour reads back, in lower-case hex.
std::string colourText(Colour colour);

// What lies behind the box: nothing (transparent), one colour, or a gradient from top to bottom
// of the image. A single colour is a gradient whose ends are equal.
struct Background {
    bool opaque = false;
    Colour top, bottom;
    friend bool operator==(const Background&, const Background&) = default;
};

// How the camera frames the shot: the box alone as the window starts, or the box with its
// reflection and shadow, from the same direction.
enum class Frame : std::uint8_t { Box, Studio };

// The studio look of a shot. Every setting at its default gives the unlit box on transparent
// black; each strength runs from 0 (off) to 100.
struct Studio {
    int light = 0;
    int gloss = 0; // shows only where light > 0
    int reflection = 0;
    int shadow = 0;
    Background background;
    Frame frame = Frame::Box;

    friend bool operator==(const Studio&, const Studio&) = default;
};

// "none", "#RRGGBB" or "#RRGGBB:#RRGGBB" (top to bottom); hex digits in either case. Answers
// nothing for any other text.
std::optional<Background> parseBackground(std::string_view text);
// The text parseBackground reads back: lower-case hex, one colour when both ends are equal.
std::string backgroundText(const Background& background);

std::optional<Frame> parseFrame(std::string_view text);
const char* frameText(Frame frame);

} // namespace scene
