#pragma once

#include "Shapes.h"

#include <functional>
#include <vector>

// What the box and the paperback are made of: a convex outline in the box's W x H plane rectangle
// (y down), its faces at a depth and its walls extruded across the depth, each wall dressed by
// which way it faces.
namespace scene::shapes {

// How a wall's picture lies on it.
enum class Lay : std::uint8_t {
    Around,  // the spine picture once around the outline, u across the depth (1 at the front)
    Upright, // the spine picture whole on the spine wall, its top at the top
    Plain,   // a single colour
    Lines,   // page lines across the depth
    Hidden,  // inside the product, never seen: not drawn
};

struct WallDress {
    Skin skin;
    Lay lay;
};

// A wall's dress from its outward normal in the plane and its ends.
using Dress = std::function<WallDress(Vec2 normal, Vec2 a, Vec2 b)>;

// Faces and walls laid into parts, each joining the solid under way until closeSolid.
class Extrusion {
public:
    // Lay::Lines draws a page line every pageLine.
    Extrusion(const Box& box, Parts& parts, float pageLine = kPageLine);

    // A face of the outline poly (in the W x H plane, y down) at depth z: the picture as seen
    // from the front, or unmirrored as seen from behind.
    void face(Skin skin, const std::vector<Vec2>& poly, float z, bool fromBehind);

    // The walls of poly extruded from depth front to back, each dressed by dress(its outward
    // normal in the plane, its ends); along[i] is how far round the outline point i lies (for
    // Around). A shell is only its drawn walls, and only they join the solid.
    void walls(const std::vector<Vec2>& poly, const std::vector<float>& along, float perimeter,
               float front, float back, const Dress& dress, bool shell = false);

    // Whether an outward normal faces the spine's side.
    bool towardSpine(Vec2 normal) const;

    void closeSolid();

private:
    void addToSolid(const std::vector<Vec2>& poly, float z0, float z1);

    Parts& parts_;
    float w_, h_, front_, back_, pageLine_;
    SpineSide side_;
    std::vector<Vec3> solid_;
};

// How far round the outline each point lies from its first, and last the whole perimeter.
std::vector<float> alongOutline(const std::vector<Vec2>& poly);

// The part of a convex polygon on one side of the line x = at.
std::vector<Vec2> clipX(const std::vector<Vec2>& poly, float at, bool keepRight);

} // namespace scene::shapes
