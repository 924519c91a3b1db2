/*
 * Turns the camera's pose and angle of view into view and projection matrices for row vectors, a
 * pose holding its axes in rows 0 to 2 and its position in row 3.
 */
#include "Camera.h"
#include "PortableMath.h"

#include <algorithm>

namespace scene {

bool Camera::setAngleOfView(float degrees) {
    // Half of 179 stays short of 90 degrees, where the tangent in projectionMatrix grows without
    // bound.
    const float clamped = std::clamp(degrees, 1.0f, 179.0f);
    if (clamped == angleOfView_) return false;
    angleOfView_ = clamped;
    return true;
}

void Camera::setDepthRange(float nearPlane, float farPlane) {
    near_ = nearPlane;
    far_ = farPlane;
}

Vec3 Camera::eye() const {
    return absoluteMatrix().row(3);
}

Vec3 Camera::lineOfSight() const {
    return absoluteMatrix().row(2);
}

Mat4 Camera::viewMatrix() const {
    return absoluteMatrix().rigidInverse();
}

static float aspectOf(float w, float h) {
    return h == 0 ? 1.0f : w / h;
}

Mat4 Camera::projectionMatrix(float viewWidth, float viewHeight) const {
    const float f = 1.0f / portable::tan(degToRad(angleOfView_) / 2);
    const float aspect = aspectOf(viewWidth, viewHeight);
    Mat4 p;
    p.m[0][0] = f / aspect;
    p.m[1][1] = -f; // scene y runs down the screen, clip-space y up
    p.m[2][2] = (far_ + near_) / (far_ - near_);
    // Clip w becomes the depth z, so after the divide near_ lands on -1 and far_ on 1.
    p.m[2][3] = 1;
    p.m[3][2] = -2 * far_ * near_ / (far_ - near_);
    return p;
}

float Camera::horizontalAngleOfView(float viewWidth, float viewHeight) const {
    // The aspect scales the tangent, not the angle: 90 degrees at aspect 2 gives about 127, not
    // 180.
    const float t = portable::tan(degToRad(angleOfView_) / 2) * aspectOf(viewWidth, viewHeight);
    return 2 * portable::atan(t) * 180.0f / kPi;
}

} // namespace scene
