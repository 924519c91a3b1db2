#pragma once

#include "Product.h"
#include "Shot.h"

#include <optional>

class QComboBox;

// The products the Box and the Products windows offer, in the order the command line lists
// them, each in the words the windows show: one table, so that both offer the same.
struct ShapeChoice {
    scene::Shape shape;
    const char* words;
};
inline constexpr ShapeChoice kShapeChoices[] = {
    {scene::Shape::Box, "Box"},
    {scene::Shape::Book, "Book"},
    {scene::Shape::Hardcover, "Hardcover"},
    {scene::Shape::Magazine, "Magazine"},
    {scene::Shape::DvdCase, "DVD case"},
    {scene::Shape::BlurayCase, "Blu-ray case"},
    {scene::Shape::JewelCase, "Jewel case"},
    {scene::Shape::Ereader, "E-reader"},
    {scene::Shape::Tablet, "Tablet"},
    {scene::Shape::Phone, "Phone"},
};

// Fills a shape combo box with every choice, in the table's order.
void addShapeChoices(QComboBox* combo);
// A shape's entry in such a combo box, and the shape of an entry (outside the table: the box).
int shapeEntry(scene::Shape shape);
scene::Shape shapeOfEntry(int entry);

// What a shape makes of the settings a box or a book takes, as the command line sees it: a book,
// a hardcover and a magazine are bound, their spine picture on the spine and a page block
// between their covers; a case, a jewel case and a device have corners of their mould's making
// and no pages; a device has no spine either.
bool isBound(scene::Shape shape);
bool hasOwnCorners(scene::Shape shape);
bool hasSpine(scene::Shape shape);
// What a message calls a bound product: a magazine's depth is not a book's.
const char* boundNoun(scene::Shape shape);

// The product with what its shape leaves unused as the command line would have it: the spine
// picture on its wall for every shape but the box, the paper's own colour where there are no
// pages, the spine on the left where there is none.
scene::Product withoutUnused(scene::Product product);

// The proportions of a shape sold in one size: its real size. None for the others.
std::optional<engine::Proportions> ownProportions(scene::Shape shape);
