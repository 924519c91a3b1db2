#pragma once

// Row-vector conventions throughout: a point p is transformed as p * M, so a chain of
// transforms reads left to right in the order they are applied.

#include <array>
#include <cmath>

namespace scene {

struct Vec2 {
    float x = 0, y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// Unit quaternion (x, y, z, w); w is the scalar part.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;

    static Quat identity() { return {}; }
    static Quat fromAxisAngle(Vec3 unitAxis, float degrees);
    friend bool operator==(const Quat&, const Quat&) = default;
};

// Hamilton product: a * b applies b first, then a, in the object's own frame.
Quat operator*(const Quat& a, const Quat& b);

struct Mat4 {
    std::array<std::array<float, 4>, 4> m{};

    static Mat4 identity();
    static Mat4 translation(Vec3 t);
    static Mat4 scaling(Vec3 s);
    static Mat4 rotation(Quat q);

    Vec3 row(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
    // Inverse of a matrix made of a rotation and a translation only.
    Mat4 rigidInverse() const;
};

Mat4 operator*(const Mat4& a, const Mat4& b);
Vec4 operator*(const Vec4& p, const Mat4& m);
Vec3 transformPoint(Vec3 p, const Mat4& m);

constexpr float kPi = 3.14159265358979323846f;
inline float degToRad(float d) {
    return d * kPi / 180.0f;
}

} // namespace scene
