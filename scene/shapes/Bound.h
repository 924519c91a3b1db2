#pragma once

#include "Shapes.h"

#include <functional>
#include <vector>

// What the bound shapes, a hardcover and a magazine, are made of: parts laid out from the spine,
// so that each is built once whichever side its spine is on.
namespace scene::shapes {

// Scene units a millimetre: the product's own where its real size is known, else as on a book
// 9 in (228.6 mm) on the larger of its width and height, the share a paperback's card is taken
// by.
float unitsAMillimetre(const Box& box);

// The box's space seen from its spine: a runs across the width from the spine's outermost point
// to the fore edge, d down from the top, z as the box's.
class FromSpine {
public:
    explicit FromSpine(const Box& box);

    Vec3 point(float a, float d, float z) const;
    // A vertex at (a, d, z), its outward normal (na, nd, nz) in the same terms.
    Vertex vertex(float a, float d, float z, Vec2 uv, Vec3 normal) const;

    // The front picture's u at a, spread across the front from `from` to the fore edge: upright
    // and unmirrored from the front; the back picture's, unmirrored from behind.
    float frontU(float a, float from) const;
    float backU(float a, float from) const;

    // The strip between two points (a, z) swept from the top to the bottom, its normals in the
    // (a, z) plane as given: u across it as given, v down it, so that a picture stands upright.
    void sweep(Parts& parts, Skin skin, Vec2 p0, Vec2 p1, Vec2 n0, Vec2 n1, float u0,
               float u1) const;
    // A convex polygon of (a, z) points at depth d down, facing up (top) or down.
    void cap(Parts& parts, Skin skin, const std::vector<Vec2>& poly, float d, bool top,
             const std::function<Vec2(Vec2)>& uv) const;
    // A convex polygon of (a, d) points at z, facing -z or +z.
    void face(Parts& parts, Skin skin, const std::vector<Vec2>& poly, float z, bool towardFront,
              const std::function<Vec2(float a, float d)>& uv) const;

    float width, height, depth;
    bool left; // the spine on the left, as seen from the front

private:
    float sign_; // x per a
};

// The outline, in (a, d), of a part running from `from` to the fore edge less inset, and from
// top to bottom: its spine's side square, where it joins the spine, its fore edge's corners
// rounded as the box names them by the box's radii less inset (radii no larger than the
// narrowest part's half width, so that every part's corners follow the same curve).
std::vector<Vec2> foreOutline(const Box& box, const FromSpine& at, float from, float top,
                              float bottom, float inset, float narrowest);

// A depth range of a part's walls and its skin; Pages take page lines every pageLine from
// linesFrom.
struct Band {
    float z0, z1;
    Skin skin;
};
struct PageLines {
    float from = 0, every = kPageLine;
};

// The walls of an outline from foreOutline, in bands across the depth, but for the edge on the
// spine's side, which lies against another part: normals outward, smooth round a corner's curve.
void foreWalls(Parts& parts, const FromSpine& at, const std::vector<Vec2>& outline, float from,
               const std::vector<Band>& bands, PageLines lines);

// The points of an outline (a, d) at the two depths, for Parts::solid.
void addPrism(std::vector<Vec3>& solid, const FromSpine& at, const std::vector<Vec2>& outline,
              float z0, float z1);

// A circular arc of points (a, z) from angle `from` to `to` (radians; 0 at the spine's outermost
// point, positive towards the back) on a circle of radius r whose centre lies at (centre, 0):
// segments + 1 points, and the outward normal at each.
struct Arc {
    std::vector<Vec2> points, normals;
};
Arc spineArc(float centre, float r, float from, float to, int segments);

} // namespace scene::shapes
