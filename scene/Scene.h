#pragma once

#include "Box.h"
#include "Camera.h"
#include "Studio.h"

namespace scene {

// The box shot as the window builds it: the box, and a camera hanging from a pivot that looks
// down on the box from above.
struct Scene {
    Box box;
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

} // namespace scene
