#pragma once

#include <cmath>

// Single-precision functions that give the same bits on every platform the programs are built
// for. The C libraries' own float functions differ in their last bit (glibc's sinf is off by one
// in about one result of a hundred, mingw-w64's rounds correctly), and a last bit of a turn or of
// the camera's angle moves an edge pixel. Each is the double-precision function rounded once to
// float: the double results of two libraries differ by at most a unit in their last place, far
// below a float's, so the rounding agrees everywhere but where a result lies within 2^-29 of a
// float's rounding boundary.
namespace scene::portable {

inline float sin(float x) {
    return static_cast<float>(std::sin(static_cast<double>(x)));
}
inline float cos(float x) {
    return static_cast<float>(std::cos(static_cast<double>(x)));
}
inline float tan(float x) {
    return static_cast<float>(std::tan(static_cast<double>(x)));
}
inline float atan(float x) {
    return static_cast<float>(std::atan(static_cast<double>(x)));
}
// The sum of squares of two floats is exact in double, and its square root is correctly
// rounded everywhere.
inline float hypot(float x, float y) {
    const double a = x, b = y;
    return static_cast<float>(std::sqrt(a * a + b * b));
}
inline float pow(float x, float y) {
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

} // namespace scene::portable
