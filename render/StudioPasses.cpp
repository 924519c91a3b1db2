/*
 * Runs the studio look in two stages: one preparation per render fills the floor, mirror and
 * shadow maps, then each band draws from them, what lies beneath the box first and the lit box
 * after.
 */
#include "StudioPasses.h"

#include "MirrorPass.h"
#include "Scene.h"

namespace render {

void StudioPasses::prepare(const scene::Scene& framed) {
    const scene::Studio& look = framed.studio;
    any_ = look.light > 0 || look.reflection > 0 || look.shadow > 0 || look.physical();
    // Reset before the early return, so a plain render keeps no floor or mirror from the previous
    // one.
    floor_ = {};
    mirror_ = {};
    if (!any_) return;
    shadow_.build();
    lit_.build();
    if (look.physical()) lit_.preparePhysical(look);
    floor_ = scene::floorUnder(framed);
    mirror_ = scene::mirrorIn(floor_);
    // The floor comes first, as both shadows are worked out from it; at strength 0 an empty map
    // replaces the last render's.
    shadow_.prepare(look.shadow > 0 ? scene::contactShadow(framed, floor_) : scene::ShadowMap{});
    setShadow_.prepare(framed, keyLightDirection(floor_));
}

void StudioPasses::drawBeneath(const scene::Scene& s, BoxPass& box, const TileView& view,
                               const BoxTriangles& reflected) {
    const scene::Studio& look = s.studio;
    if (look.shadow > 0) {
        shadow_.draw(view.finish(s.cameraZ.viewMatrix() *
                                 s.cameraZ.projectionMatrix(view.unitsWidth, view.unitsHeight)),
                     look.shadow);
        // The shadow leaves its own deleted buffer bound, so the box's must return before anything
        // draws its triangles.
        box.rebind();
    }
    if (look.reflection > 0 && !reflected.empty()) {
        drawReflection(box, lit_, s, floor_, mirror_, view, reflected);
    }
}

void StudioPasses::drawLit(const scene::Scene& s, BoxPass& box, const TileView& view,
                           const BoxTriangles& triangles) {
    // Gloss goes from percent to a fraction: 40 becomes 0.4.
    lit_.use(s, floor_, view.finish(s.boxToClip(view.unitsWidth, view.unitsHeight)),
             s.box.absoluteMatrix(), s.studio.gloss / 100.0f, 0);
    lit_.shadowFrom(&setShadow_);
    box.draw(triangles);
}

void StudioPasses::release() {
    setShadow_.release();
    lit_.release();
    shadow_.release();
}

} // namespace render
