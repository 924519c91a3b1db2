#pragma once

#include "Arrangement.h"
#include "Box.h"
#include "BoxMesh.h"

#include <optional>
#include <vector>

// The products people sell, each drawn by its own builder: its parts in the box's local space
// (x right, y down, z away from the viewer, centred on the origin), Width x Height x Depth of
// it, each face dressed by its skin. The renderer draws whatever parts it is given.
namespace scene::shapes {

// Triangles by skin, and the convex solids they make, as a builder lays them.
class Parts {
public:
    // A triangle in the box's space, its normals as given (outward); any winding.
    void triangle(Skin skin, const Vertex& a, const Vertex& b, const Vertex& c);
    // A quadrilateral a-b-c-d, in order round it, as two triangles.
    void quad(Skin skin, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d);
    // One convex part of the product by points whose hull it is: the union of the parts' hulls
    // is the product's outline in any view, for the exact outline, the floor and the frame.
    void solid(std::vector<Vec3> points);

    // The triangles run by run, in the order of the skins, and the solids.
    BoxMesh take();

private:
    std::vector<Vertex> bySkin_[8];
    std::vector<std::vector<Vec3>> solids_;
};

// Where a Skin::Clear vertex's u lies says how thick the plastic is: a film laid tight over a
// printed sleeve takes almost none of the light, a case's lid a little.
constexpr float kClearFilm = 0.25f, kClearSheet = 0.75f;

// The parts of box's shape, by its builder; none for a box too narrow or too low to draw.
BoxMesh build(const Box& box);

// The size a shape has when none is given (millimetres: width, height, depth), for products
// sold in one size; none for those made in any (a hardcover, a magazine's size varies less than
// its proportions do).
std::optional<Size3> defaultSize(Shape shape);

// Whether a box's front is too narrow or too low to lay a picture on.
bool tooSmall(const Box& box);

// The builders, one a file.
BoxMesh buildBox(const Box& box);
BoxMesh buildPaperback(const Box& box); // also a perfect-bound magazine
BoxMesh buildHardcover(const Box& box);
BoxMesh buildCase(const Box& box); // a DVD or a Blu-ray case
BoxMesh buildJewelCase(const Box& box);
BoxMesh buildMagazine(const Box& box);
BoxMesh buildDevice(const Box& box); // an e-reader, a tablet or a phone

// Whether the shape lays the front picture in its own proportions, for which it needs
// Product::frontRatio: a device's screen shows it whole, a jewel case's booklet its middle (as a
// booklet is printed, never stretched).
bool showsFrontWhole(Shape shape);
bool cutsFrontToFit(Shape shape);
inline bool takesFrontRatio(Shape shape) {
    return showsFrontWhole(shape) || cutsFrontToFit(shape);
}

} // namespace scene::shapes
