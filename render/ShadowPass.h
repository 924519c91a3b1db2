#pragma once

#include "Floor.h"
#include "GlFunctions.h"
#include "Math.h"

namespace render {

// The contact shadow: drawn from the floor's map of darkness (scene::contactShadow), black
// with that darkness as alpha, into whatever target is bound, beneath everything else and
// hiding nothing. The owner deletes its GL objects with release() while its context is current.
class ShadowPass {
public:
    explicit ShadowPass(const GlFunctions& gl) : gl_(gl) {}
    ShadowPass(const ShadowPass&) = delete;
    ShadowPass& operator=(const ShadowPass&) = delete;

    // Makes its program, once; throws RenderError when the driver cannot.
    void build();

    // Takes a render's map (none when empty) before its bands.
    void prepare(const scene::ShadowMap& map);

    // Draws the map's quad at strength 0..100 through worldToClip, on texture unit 1; leaves
    // unit 0 active and a buffer of its own bound to GL_ARRAY_BUFFER (already deleted), so
    // the caller binds its own again.
    void draw(const scene::Mat4& worldToClip, int strength);

    void release();

private:
    const GlFunctions& gl_;
    GLuint program_ = 0, texture_ = 0;
    GLint toClip_ = -1, darkness_ = -1, strength_ = -1;
    scene::ShadowMap map_; // the rectangle alone: its darkness is in the texture
};

} // namespace render
