/*
 * Builds the quaternions and row-vector matrices that place objects, and applies them to points.
 * An axis turn becomes a quaternion, products gather several turns into one, and the rotation
 * matrix made from it holds the turned axes in its rows. Translation sits in the fourth row.
 */
#include "Math.h"
#include "PortableMath.h"

namespace scene {

Quat Quat::fromAxisAngle(Vec3 a, float degrees) {
    // The matrix doubles the half angle again: 90 degrees about Z gives z = w = 0.7071, so 2 * z *
    // w = 1 and X lands on Y.
    const float half = degToRad(degrees) / 2;
    const float s = portable::sin(half);
    return {a.x * s, a.y * s, a.z * s, portable::cos(half)};
}

Quat operator*(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Mat4 Mat4::identity() {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1;
    return r;
}

Mat4 Mat4::translation(Vec3 t) {
    Mat4 r = identity();
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

Mat4 Mat4::scaling(Vec3 s) {
    Mat4 r = identity();
    r.m[0][0] = s.x;
    r.m[1][1] = s.y;
    r.m[2][2] = s.z;
    return r;
}

Mat4 Mat4::rotation(Quat q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion skips the division and yields the identity.
    if (len > 0) {
        q = {q.x / len, q.y / len, q.z / len, q.w / len};
    }
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat4 r = identity();
    r.m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
    r.m[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
    r.m[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
    return r;
}

Mat4 Mat4::rigidInverse() const {
    Mat4 r = identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[j][i];
    // Reads the transposed block, so it must be filled first; a pure translation (1, 2, 3) becomes
    // (-1, -2, -3).
    for (int j = 0; j < 3; ++j) {
        r.m[3][j] = -(m[3][0] * r.m[0][j] + m[3][1] * r.m[1][j] + m[3][2] * r.m[2][j]);
    }
    return r;
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

Vec4 operator*(const Vec4& p, const Mat4& m) {
    const float in[4] = {p.x, p.y, p.z, p.w};
    float out[4];
    for (int j = 0; j < 4; ++j) {
        out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
    }
    return {out[0], out[1], out[2], out[3]};
}

Vec3 transformPoint(Vec3 p, const Mat4& m) {
    // w = 1 makes the translation row count; the resulting w is dropped without a divide.
    const Vec4 r = Vec4{p.x, p.y, p.z, 1} * m;
    return {r.x, r.y, r.z};
}

} // namespace scene
