#pragma once

#include "GlFunctions.h"

namespace render {

// What the current context can do for the renderer.
struct GlLimits {
    int maxSize = 0;             // the largest texture, target or viewport edge
    bool textureStorage = false; // glTexStorage2D may be called
    float maxAnisotropy = 0;     // the anisotropy pictures are sampled with; none when at most 1
};

// Asks the context; throws RenderError when it cannot serve the renderer (below OpenGL 3.3
// core, or without four-sample anti-aliasing).
GlLimits queryGlLimits(const GlFunctions& gl);

} // namespace render
