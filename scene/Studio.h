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

// How the product is lit: the studio look's key light and painted sheen, or physically, by an
// environment all round it, each look a preset of the settings below.
enum class Look : std::uint8_t { Studio, Photo, Catalogue, Dark };

// What a cover is printed on or finished with, as printers name them: uncoated paper, a satin,
// gloss or soft-touch laminate, or a metallic foil over all of it. The pages stay paper.
enum class Finish : std::uint8_t { Matte, Satin, Gloss, SoftTouch, Metallic };

// The studios made in code that light a physical look; a tent is a light tent's even white all
// round.
enum class Surround : std::uint8_t { Softbox, Window, Overcast, Tent };

// The studio look of a shot. Every setting at its default gives the unlit box on transparent
// black; each strength runs from 0 (off) to 100.
struct Studio {
    int light = 0;
    int gloss = 0; // shows only where light > 0
    int reflection = 0;
    int shadow = 0;
    Background background;
    Frame frame = Frame::Box;
    // A physical look (anything but Look::Studio) lights the product by its environment, turned
    // about the vertical by environmentTurn degrees and exposed exposure stops brighter than
    // the level at which a face turned to the viewer shows its picture's colours.
    Look look = Look::Studio;
    Finish finish = Finish::Gloss;
    Surround environment = Surround::Softbox;
    // A user's own HDR environment in place of the built-in one: the file's name as the user
    // gave it (or the upload's), whose decoded map the renderer is given beside the scene.
    std::optional<std::string> environmentFile{};
    int environmentTurn = 0;
    double exposure = 0;

    bool physical() const { return look != Look::Studio; }
    friend bool operator==(const Studio&, const Studio&) = default;
};

std::optional<Look> parseLook(std::string_view text);
const char* lookText(Look look);
std::optional<Finish> parseFinish(std::string_view text);
const char* finishText(Finish finish);
std::optional<Surround> parseSurround(std::string_view text);
const char* surroundText(Surround surround);

// The settings a look stands for, laid over studio: a photo (the product framed, a gloss
// laminate, the softbox studio, a soft shadow and a faint reflection, transparent behind), a
// white catalogue shot, a dark one with the studio's rim light; Look::Studio the studio look
// with its floor, frame and background as they start (its light and gloss left as they are).
void applyLook(Studio& studio, Look look);

// "none", "#RRGGBB" or "#RRGGBB:#RRGGBB" (top to bottom); hex digits in either case. Answers
// nothing for any other text.
std::optional<Background> parseBackground(std::string_view text);
// The text parseBackground reads back: lower-case hex, one colour when both ends are equal.
std::string backgroundText(const Background& background);

std::optional<Frame> parseFrame(std::string_view text);
const char* frameText(Frame frame);

} // namespace scene
