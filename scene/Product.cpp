/*
 * Converts the product's enum settings to and from their text names. Parsing matches the exact
 * lower-case word, and other text, empty included, gives nullopt.
 */
#include "Product.h"

namespace scene {

std::optional<Shape> parseShape(std::string_view text) {
    if (text == "box") return Shape::Box;
    if (text == "book") return Shape::Book;
    return std::nullopt;
}

const char* shapeText(Shape shape) {
    // Values other than Book read as "box"; the returned pointer is to a string literal, so
    // callers must not free it.
    return shape == Shape::Book ? "book" : "box";
}

std::optional<SpineFit> parseSpineFit(std::string_view text) {
    if (text == "around") return SpineFit::Around;
    if (text == "wall") return SpineFit::Wall;
    return std::nullopt;
}

const char* spineFitText(SpineFit fit) {
    return fit == SpineFit::Wall ? "wall" : "around";
}

std::optional<SpineSide> parseSpineSide(std::string_view text) {
    if (text == "left") return SpineSide::Left;
    if (text == "right") return SpineSide::Right;
    return std::nullopt;
}

const char* spineSideText(SpineSide side) {
    return side == SpineSide::Right ? "right" : "left";
}

} // namespace scene
