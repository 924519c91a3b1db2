#pragma once

#include "Math.h"

namespace render {

// How the passes of one tile of a view reach clip space: the camera's projection for a view of
// unitsWidth x unitsHeight, then, when any, after: the tile's part of clip space stretched over
// the viewport, and the sub-pixel offset.
struct TileView {
    float unitsWidth = 1, unitsHeight = 1;
    scene::Mat4 after = scene::Mat4::identity();
    bool anyAfter = false;

    scene::Mat4 finish(const scene::Mat4& toClip) const {
        return anyAfter ? toClip * after : toClip;
    }
};

} // namespace render
