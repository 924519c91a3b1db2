#pragma once

#include "Studio.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scene {

// What the product is: a box, a paperback whose thin covers hold a page block flush with their
// edges, or one of the products people sell, each drawn by its own builder (scene/shapes/).
enum class Shape : std::uint8_t {
    Box,
    Book,
    Hardcover,
    DvdCase,
    BlurayCase,
    JewelCase,
    Magazine,
    Ereader,
    Tablet,
    Phone,
};

// How the spine picture dresses the walls: once around the whole outline, or whole on the spine
// wall alone, the other walls in the wall colour.
enum class SpineFit : std::uint8_t { Around, Wall };

// The wall that is the spine, as seen from the front.
enum class SpineSide : std::uint8_t { Left, Right };

// A warm white, the paper of most books.
constexpr Colour kPagesColour{0xf4, 0xef, 0xe1};

// How each face of the product is dressed, beyond its proportions (Box::Width, Height, Depth).
// Every setting at its default gives the box as it always was.
struct Product {
    Shape shape = Shape::Box;
    SpineFit spineFit = SpineFit::Around;
    SpineSide spine = SpineSide::Left;
    bool ownBack = false;       // the back face shows the back picture, else the front's (a
                                // book's: the wall colour)
    std::optional<Colour> wall; // walls without a picture; none: the spine picture's average
    Colour pages = kPagesColour;
    // A book's leaves (two pages each), a page line each across its page block; 0: not known,
    // a line every kPageLine.
    int leaves = 0;
    // The front picture's width to its height, for a shape that shows it whole in its own
    // proportions (shapes::showsFrontWhole): set from the decoded picture; 0: not known, or a
    // shape that stretches it across its face.
    float frontRatio = 0;
    // Under a physical look, each face group's own finish over the look's (Studio::finish):
    // a cover printed on one stock and laminated only on its front, a spine foiled all over.
    struct Finishes {
        std::optional<Finish> front, back, spine, walls;
        friend bool operator==(const Finishes&, const Finishes&) = default;
    } finishes{};

    friend bool operator==(const Product&, const Product&) = default;
};

std::optional<Shape> parseShape(std::string_view text);
const char* shapeText(Shape shape);
// Every shape's name, for messages and help: "box, book, hardcover, ...".
std::string shapeNames();
std::optional<SpineFit> parseSpineFit(std::string_view text);
const char* spineFitText(SpineFit fit);
std::optional<SpineSide> parseSpineSide(std::string_view text);
const char* spineSideText(SpineSide side);

// The largest of a product's width and height in scene units: the box the camera was made for
// is 9 high, and every product keeps that scale, so that distance and framing mean the same.
constexpr double kProductExtent = 9.0;

// The proportions of the box the window starts with.
constexpr double kDefaultWidth = 5.864582, kDefaultHeight = 9.0, kDefaultDepth = 2.450944;

// The most one of width, height and depth may be of another.
constexpr double kMostProportion = 1000.0;

} // namespace scene
