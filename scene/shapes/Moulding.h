#pragma once

#include "Shapes.h"

#include <functional>
#include <optional>
#include <vector>

// What the moulded products, the cases and the devices, are made of: a slab whose corners and
// edges are rounded, flat faces on it and the thin layers over them.
namespace scene::shapes::moulding {

// Scene units a millimetre of a product's details: its own where its real size is known, else
// as on a product whose larger side of width and height is `larger` millimetres.
float millimetreOf(const Box& box, float larger);

// The stretch of a slab's outline a wall lies on: one of its four sides or a corner's curve.
enum class Along : std::uint8_t { Left, Top, Right, Bottom, Corner };
// Where across the depth: the curve over into the front face, the straight wall, the curve into
// the back face.
enum class Across : std::uint8_t { FrontCurve, Wall, BackCurve };

// A slab whose outline in the front plane is a rectangle with round corners and whose edges
// curve over into its flat front and back faces, as a case or a device is moulded.
struct RoundedSlab {
    float left = 0, top = 0, right = 0, bottom = 0; // in the box's space, y down
    float front = 0, back = 0;
    float corner = 0; // the corners' radius in the front plane, at most half the shorter side
    float edge = 0;   // the edges' radius across the depth, at most corner and half the depth
    int cornerSteps = 4, edgeSteps = 3;
    // A height at which the left and right sides are parted, so that the walls above and below
    // it may be dressed apart.
    std::optional<float> partAt;
};

// An outline in the front plane, round its points clockwise as seen from the front from the top
// left corner's curve: each point, its outward normal, and what the stretch from it to the next
// lies on.
struct Outline {
    std::vector<Vec2> points, normals;
    std::vector<Along> along;
};

// A rectangle with corners of radius r, each corner's curve in steps: the order and the points
// of every such outline alike, so that two of them can be joined point to point.
Outline roundedRectangle(float left, float top, float right, float bottom, float r, int steps);

// The slab's outline drawn in by inset, its corners' centres kept: inset edge gives the rim of
// its flat faces.
Outline slabOutline(const RoundedSlab& slab, float inset);

// Whether a stretch of wall is drawn, and in what: none, not drawn. y: the stretch's middle.
using Dress = std::function<std::optional<Skin>(Along along, Across across, float y)>;
// A vertex's picture coordinates by its skin and place.
using Mapping = std::function<void(Skin skin, Vertex& v)>;

// The slab's walls and curves (not its flat faces) where dress draws them, each point moved out
// by offset along its normal.
void slabWalls(Parts& parts, const RoundedSlab& slab, float offset, const Dress& dress,
               const Mapping& map);
// The points of the walls dress draws, moved out by offset: for a solid.
std::vector<Vec3> slabPoints(const RoundedSlab& slab, float offset, const Dress& dress);
// Where the walls dress draws end at the outline's point i (the first point of a stretch drawn,
// or the last): the profile across the depth there, moved out by offset.
std::vector<Vec3> slabProfileAt(const RoundedSlab& slab, std::size_t i, float offset);

// A convex polygon at depth z, facing the viewer (towardFront) or away.
void flatFace(Parts& parts, Skin skin, const std::vector<Vec2>& poly, float z, bool towardFront,
              const Mapping& map);
// The strip between two polylines of as many points, its normal at each pair of points given.
void strip(Parts& parts, Skin skin, const std::vector<Vec3>& a, const std::vector<Vec3>& b,
           const std::vector<Vec3>& normals, const Mapping& map);
// The convex polygon's part above y (keepBelow false) or below it.
std::vector<Vec2> clipAtY(const std::vector<Vec2>& poly, float y, bool keepBelow);

// A box by its two opposite corners: its eight points, for a solid.
std::vector<Vec3> boxPoints(Vec3 lo, Vec3 hi);

} // namespace scene::shapes::moulding
