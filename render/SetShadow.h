#pragma once

#include "Floor.h"
#include "GlFunctions.h"
#include "Math.h"

namespace scene {
struct Scene;
}

namespace render {

// The shadows the products of a set cast on each other from the studio's key light: a map of
// their depth as the light sees them, made once a render, that the lit program looks into. A
// product alone casts none (its own faces turned from the light are dark already), so its
// pixels are as they always were. The owner deletes its GL objects with release() while its
// context is current.
class SetShadow {
public:
    explicit SetShadow(const GlFunctions& gl) : gl_(gl) {}
    SetShadow(const SetShadow&) = delete;
    SetShadow& operator=(const SetShadow&) = delete;

    // Once a render, before its bands: draws the map of a lit set of products (leaves none
    // otherwise), the light coming from toLight (a unit vector in the world). Leaves the
    // framebuffer, viewport and program unbound.
    void prepare(const scene::Scene& framed, scene::Vec3 toLight);

    bool active() const { return active_; }
    GLuint texture() const { return texture_; }
    // World points to the map's clip space (row vectors, as every matrix here).
    const scene::Mat4& worldToMap() const { return worldToMap_; }

    // The map's pixels a side.
    static constexpr int kSize = 2048;

    void release();

private:
    const GlFunctions& gl_;
    GLuint program_ = 0, framebuffer_ = 0, texture_ = 0, vao_ = 0, vbo_ = 0;
    GLint toMap_ = -1;
    bool active_ = false;
    scene::Mat4 worldToMap_;
};

} // namespace render
