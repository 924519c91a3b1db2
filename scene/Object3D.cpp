/*
 * Turns changes of the recorded angles into one accumulated orientation, then combines it with
 * scale, position and the parent chain into matrices.
 */
#include "Object3D.h"

namespace scene {

Object3D::Object3D(Vec3 position, Vec3 rotationAngle, Quat orientation)
    : Position(position), rotationAngle_(rotationAngle), orientation_(orientation),
      lastApplied_(rotationAngle) {}

float reduceAngle(float d) {
    float r = d - 360.0f * std::trunc(d / 360.0f);
    if (r < 0) r += 360.0f;
    return r;
}

void Object3D::setRotationAngle(int axis, float degrees) {
    if (degrees == rotationAngle_[axis]) return;
    // Going from 350 to 10 gives -340, reduced to a turn of 20. Setting 370 from 0 records 10 but
    // keeps 370 as last applied, so a repeated 370 stops at the zero delta.
    const float delta = reduceAngle(degrees - lastApplied_[axis]);
    if (delta == 0) return;

    Vec3 unitAxis;
    unitAxis[axis] = 1;
    // The new turn stands on the right, so it acts first, about the object's own axis.
    orientation_ = orientation_ * Quat::fromAxisAngle(unitAxis, delta);

    // Bringing all three angles back to zero must give exactly the unturned object, whatever
    // rounding the accumulated quaternion has gathered on the way.
    Vec3 asSet = rotationAngle_;
    asSet[axis] = degrees;
    constexpr float eps = 0.0001f;
    if (std::abs(asSet.x) < eps && std::abs(asSet.y) < eps && std::abs(asSet.z) < eps) {
        orientation_ = Quat::identity();
        lastApplied_ = {};
    }
    lastApplied_[axis] = degrees;
    rotationAngle_[axis] = reduceAngle(degrees);
}

Mat4 Object3D::localMatrix() const {
    return Mat4::scaling(Scale) * Mat4::rotation(orientation_) * Mat4::translation(Position);
}

Mat4 Object3D::absoluteMatrix() const {
    // Recurses up to the root, so the Parent chain must not loop.
    return Parent ? localMatrix() * Parent->absoluteMatrix() : localMatrix();
}

} // namespace scene
