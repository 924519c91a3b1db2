/*
 * Turns the shape table into combo box entries and back, and tells which product settings a shape
 * makes use of. An entry's index is its place in kShapeChoices, so shapeEntry and shapeOfEntry fit
 * only a combo box filled by addShapeChoices and nothing else.
 */
#include "ShapeChoices.h"

#include "shapes/Shapes.h"

#include <QComboBox>

#include <iterator>

void addShapeChoices(QComboBox* combo) {
    for (const ShapeChoice& choice : kShapeChoices)
        combo->addItem(QLatin1String(choice.words));
}

int shapeEntry(scene::Shape shape) {
    for (int i = 0; i < static_cast<int>(std::size(kShapeChoices)); ++i)
        if (kShapeChoices[i].shape == shape) return i;
    // A shape that is not in the table shows as entry 0, the box.
    return 0;
}

scene::Shape shapeOfEntry(int entry) {
    // A combo box with nothing chosen has index -1, which gives the box.
    if (entry < 0 || entry >= static_cast<int>(std::size(kShapeChoices))) return scene::Shape::Box;
    return kShapeChoices[entry].shape;
}

bool isBound(scene::Shape shape) {
    return shape == scene::Shape::Book || shape == scene::Shape::Hardcover ||
           shape == scene::Shape::Magazine;
}

bool hasOwnCorners(scene::Shape shape) {
    return shape != scene::Shape::Box && !isBound(shape);
}

bool hasSpine(scene::Shape shape) {
    return shape != scene::Shape::Ereader && shape != scene::Shape::Tablet &&
           shape != scene::Shape::Phone;
}

const char* boundNoun(scene::Shape shape) {
    return shape == scene::Shape::Magazine ? "magazine" : "book";
}

// Works on its own copy of the product. A phone has all three settings reset, a book only its
// spine fit.
scene::Product withoutUnused(scene::Product product) {
    if (product.shape != scene::Shape::Box) product.spineFit = scene::SpineFit::Wall;
    if (hasOwnCorners(product.shape)) product.pages = scene::kPagesColour;
    if (!hasSpine(product.shape)) product.spine = scene::SpineSide::Left;
    return product;
}

std::optional<engine::Proportions> ownProportions(scene::Shape shape) {
    const std::optional<scene::Size3> size = scene::shapes::defaultSize(shape);
    if (!size) return std::nullopt;
    return engine::Proportions{false, size->width, size->height, size->depth};
}
