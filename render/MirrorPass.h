#pragma once

#include "BoxPass.h"
#include "Floor.h"
#include "LitProgram.h"
#include "Math.h"
#include "TileView.h"

#include <cstddef>
#include <vector>

namespace scene {
struct Scene;
}

namespace render {

// The box's reflection in the studio floor, drawn beneath the box from the box's own buffer.

// Adds to vertices (the scene's box, drawn by runs) the triangles of the box mirrored in the
// floor that face the eye, and answers where they lie, run by run. The mirrored box is convex:
// those triangles cover it once, with no surface behind them to blend twice. A book draws no
// surface inside it, and its covers' edges, which reach past the pages, are drawn before the
// pages' walls, which they may hide.
BoxTriangles addReflection(std::vector<LitVertex>& vertices, const BoxTriangles& runs,
                           const scene::Scene& s, const scene::Mat4& mirror);

// Draws them with the box's buffer loaded, lit as the box above them and faded with the depth
// below the floor from the studio's reflection strength.
void drawReflection(BoxPass& box, LitProgram& lit, const scene::Scene& s, const scene::Floor& floor,
                    const scene::Mat4& mirror, const TileView& view, const BoxTriangles& reflected);

} // namespace render
