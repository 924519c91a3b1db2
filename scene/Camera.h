#pragma once

#include "Object3D.h"

namespace scene {

// Looks along its own +Z axis with +X to the right and +Y down the screen.
class Camera : public Object3D {
public:
    using Object3D::Object3D;

    static constexpr float kNear = 1.0f;
    static constexpr float kFar = 1000.0f;

    float angleOfView() const { return angleOfView_; }
    // Stored clamped into [1, 179]; returns whether the stored value changed.
    bool setAngleOfView(float degrees);

    // The depths between which the projection draws; kNear and kFar unless set.
    float nearPlane() const { return near_; }
    float farPlane() const { return far_; }
    void setDepthRange(float nearPlane, float farPlane);

    Vec3 eye() const;
    Vec3 lineOfSight() const;
    Mat4 viewMatrix() const;
    // Perspective projection into OpenGL clip space (y up) for a view of the given size;
    // the vertical angle is fixed and the horizontal one follows the aspect ratio.
    Mat4 projectionMatrix(float viewWidth, float viewHeight) const;
    float horizontalAngleOfView(float viewWidth, float viewHeight) const;

private:
    float angleOfView_ = 45;
    float near_ = kNear, far_ = kFar;
};

} // namespace scene
