/*
 * Translates between the product enums and the words that stand for them in text. Shapes go both
 * ways through one table, which also supplies the list of names, while the spine settings compare
 * against their two words directly. Parsing wants an exact match and answers nullopt otherwise;
 * the way back gives a word for whatever value it gets.
 */
#include "Product.h"

#include <utility>

namespace scene {

namespace {

// A shape without a row here cannot be parsed, and shapeText writes it as "box". The row order is
// the order shapeNames lists.
constexpr std::pair<Shape, const char*> kShapes[] = {
    {Shape::Box, "box"},
    {Shape::Book, "book"},
    {Shape::Hardcover, "hardcover"},
    {Shape::DvdCase, "dvd-case"},
    {Shape::BlurayCase, "bluray-case"},
    {Shape::JewelCase, "jewel-case"},
    {Shape::Magazine, "magazine"},
    {Shape::Ereader, "ereader"},
    {Shape::Tablet, "tablet"},
    {Shape::Phone, "phone"},
};

} // namespace

std::optional<Shape> parseShape(std::string_view text) {
    for (const auto& [shape, name] : kShapes)
        if (text == name) return shape;
    return std::nullopt;
}

const char* shapeText(Shape shape) {
    for (const auto& [s, name] : kShapes)
        if (s == shape) return name;
    return "box";
}

std::string shapeNames() {
    std::string names;
    for (const auto& [shape, name] : kShapes)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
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
