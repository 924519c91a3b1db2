#pragma once

#include "Box.h"
#include "BoxMesh.h"
#include "Camera.h"
#include "Studio.h"

#include <vector>

namespace scene {

// The box shot as the window builds it: the box, and a camera hanging from a pivot that looks
// down on the box from above. A set of several products turns as one: box is then the set, its
// pose the set's, and each member stands in the set's own frame by its position and orientation.
struct Scene {
    Box box;
    std::vector<Box> members; // none: box is the one product
    Object3D dummyXY;
    Camera cameraZ;
    Studio studio;

    Scene();
    Scene(const Scene& other);
    Scene& operator=(const Scene& other);

    // Box-local coordinates to OpenGL clip space for a view of the given size.
    Mat4 boxToClip(float viewWidth, float viewHeight) const;
    // Projects a box-local point to view pixels (x right, y down) for a view of the given size.
    Vec2 projectToView(Vec3 boxLocal, float viewWidth, float viewHeight) const;
};

// What is drawn, in the box's (the set's) own frame: the box's mesh, or every member's placed in
// the set, each run naming its member. envelopes: each product as the box of its size, dressed
// as the plain box (the floor, the frame and the shadow take no account of a book's covers).
BoxMesh meshOf(const Scene& scene, bool envelopes = false);

} // namespace scene
