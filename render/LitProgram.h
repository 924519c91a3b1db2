#pragma once

#include "Floor.h"
#include "GlFunctions.h"
#include "Math.h"
#include "PhysicalProgram.h"
#include "SetShadow.h"

namespace scene {
struct Scene;
}

namespace render {

// Towards the studio's key light, a unit vector in the world: at the viewer's upper left, in
// front of the box.
scene::Vec3 keyLightDirection(const scene::Floor& floor);

// The lit and faded box of the studio look, drawing the box's vertices (LitVertex): shaded in
// linear light, a soft highlight, and for the reflection a fade with the depth below the floor.
// The owner deletes it with release() while its context is current.
class LitProgram {
public:
    explicit LitProgram(const GlFunctions& gl) : gl_(gl), physical_(gl) {}
    LitProgram(const LitProgram&) = delete;
    LitProgram& operator=(const LitProgram&) = delete;

    // Makes the program, once; throws RenderError when the driver cannot.
    void build();

    // Once a render of a physical look: its program and its environment (PhysicalProgram),
    // which use() and shadowFrom() then take for such a scene.
    void preparePhysical(const scene::Studio& studio);
    void setEnvironment(std::shared_ptr<const RadianceMap> map) {
        physical_.setEnvironment(std::move(map));
    }

    // Puts the program in use for the box through toClip and toWorld, lit as the scene's studio
    // asks over floor, with gloss 0..1 and the picture on texture unit 0. fadeStart > 0 draws
    // the reflection: faded from that opacity at the floor to nothing at the reflection's depth,
    // lit as the box above it.
    void use(const scene::Scene& s, const scene::Floor& floor, const scene::Mat4& toClip,
             const scene::Mat4& toWorld, float gloss, float fadeStart);

    // After use(): the key light held back where the set's shadow map (on texture unit 2) says
    // another product stands in its way; none: no such shadows, the light as it always was.
    void shadowFrom(const SetShadow* shadow);

    void release();

private:
    const GlFunctions& gl_;
    PhysicalProgram physical_;
    bool physicalInUse_ = false;
    GLuint program_ = 0;
    struct {
        GLint boxToClip, boxToWorld, normalToWorld, picture, opacity, light, gloss, toLight,
            toViewer, eye, glossLight, floorUp, floorLevel, fadeDepth, fadeStart, shadowed,
            shadowMap, worldToMap;
    } u_{};
};

} // namespace render
