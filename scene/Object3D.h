#pragma once

#include "Math.h"

namespace scene {

// A node of the 3D scene. Its orientation is a quaternion that accumulates turns about the
// object's own axes in the order they arrive; RotationAngle only records the last values set.
class Object3D {
public:
    Object3D() = default;
    Object3D(Vec3 position, Vec3 rotationAngle, Quat orientation);

    Vec3 Position;
    Vec3 Scale{1, 1, 1};
    const Object3D* Parent = nullptr;

    const Vec3& rotationAngle() const { return rotationAngle_; }
    const Quat& orientation() const { return orientation_; }
    const Vec3& lastAppliedAngle() const { return lastApplied_; }

    // Sets one component (0 = X, 1 = Y, 2 = Z) of RotationAngle and turns the object by the
    // difference to the value applied last, about its own axis.
    void setRotationAngle(int axis, float degrees);
    void setRotationAngleX(float d) { setRotationAngle(0, d); }
    void setRotationAngleY(float d) { setRotationAngle(1, d); }
    void setRotationAngleZ(float d) { setRotationAngle(2, d); }
    // Puts the object in an orientation it was seen in, to the bit, leaving RotationAngle as it
    // is: the turns that led there need not be replayed, which would round differently.
    void setOrientation(const Quat& q) { orientation_ = q; }

    Mat4 localMatrix() const;
    Mat4 absoluteMatrix() const;

private:
    Vec3 rotationAngle_;
    Quat orientation_;
    Vec3 lastApplied_;
};

// Reduces an angle in degrees into [0, 360).
float reduceAngle(float degrees);

} // namespace scene
