#pragma once

#include "Floor.h"
#include "GlFunctions.h"
#include "Math.h"

namespace scene {
struct Scene;
}

namespace render {

// The lit and faded box of the studio look, drawing the box's vertices (LitVertex): shaded in
// linear light, a soft highlight, and for the reflection a fade with the depth below the floor.
// The owner deletes it with release() while its context is current.
class LitProgram {
public:
    explicit LitProgram(const GlFunctions& gl) : gl_(gl) {}
    LitProgram(const LitProgram&) = delete;
    LitProgram& operator=(const LitProgram&) = delete;

    // Makes the program, once; throws RenderError when the driver cannot.
    void build();

    // Puts the program in use for the box through toClip and toWorld, lit as the scene's studio
    // asks over floor, with gloss 0..1 and the picture on texture unit 0. fadeStart > 0 draws
    // the reflection: faded from that opacity at the floor to nothing at the reflection's depth,
    // lit as the box above it.
    void use(const scene::Scene& s, const scene::Floor& floor, const scene::Mat4& toClip,
             const scene::Mat4& toWorld, float gloss, float fadeStart);

    void release();

private:
    const GlFunctions& gl_;
    GLuint program_ = 0;
    struct {
        GLint boxToClip, boxToWorld, normalToWorld, picture, opacity, light, gloss, toLight,
            toViewer, eye, glossLight, floorUp, floorLevel, fadeDepth, fadeStart;
    } u_{};
};

} // namespace render
