#pragma once

#include "BoxPass.h"
#include "Floor.h"
#include "GlFunctions.h"
#include "LitProgram.h"
#include "Math.h"
#include "SetShadow.h"
#include "ShadowPass.h"
#include "TileView.h"

namespace scene {
struct Scene;
}

namespace render {

// The studio look around the box: the floor it stands on, with the contact shadow and the
// reflection beneath it, and the box lit. What they share over a render's bands is made once
// before them; their programs at their first use, so that a plain render never compiles them.
// The owner deletes their GL objects with release() while its context is current.
class StudioPasses {
public:
    explicit StudioPasses(const GlFunctions& gl) : shadow_(gl), lit_(gl), setShadow_(gl) {}
    StudioPasses(const StudioPasses&) = delete;
    StudioPasses& operator=(const StudioPasses&) = delete;

    // Once a render, before its bands: the floor under the framed scene, its mirror and its
    // shadow map, when the scene's look asks for light, reflection or shadow.
    void prepare(const scene::Scene& framed);

    // The map of the environment file a physical look's studio names (PhysicalProgram).
    void setEnvironment(std::shared_ptr<const RadianceMap> map) {
        lit_.setEnvironment(std::move(map));
    }

    bool any() const { return any_; }
    const scene::Mat4& mirror() const { return mirror_; }

    // Draws the shadow and the reflected triangles (addReflection's) beneath the box, whose
    // buffer is loaded; leaves it bound for the box's own draw.
    void drawBeneath(const scene::Scene& s, BoxPass& box, const TileView& view,
                     const BoxTriangles& reflected);

    // Draws the box's triangles lit, with gloss.
    void drawLit(const scene::Scene& s, BoxPass& box, const TileView& view,
                 const BoxTriangles& triangles);

    void release();

private:
    ShadowPass shadow_;
    LitProgram lit_;
    SetShadow setShadow_; // a set's products on each other
    bool any_ = false;
    scene::Floor floor_;
    scene::Mat4 mirror_;
};

} // namespace render
