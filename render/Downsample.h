#pragma once

#include "Pixels.h"
#include "Silhouette.h"

#include <span>

namespace render {

// Shrinks a premultiplied image by whole factors, each output pixel the box-filtered mean of
// its fx x fy source pixels, taken in linear light: coverage (alpha) averages as it is, colour
// averages as light does, so edges over a transparent ground and fine texture keep their
// brightness. The result is premultiplied again.
RgbaImage downsampleLinear(const RgbaImage& source, int fx, int fy);
RgbaImage downsampleLinear(const PixelView& source, int fx, int fy);

// The pixel-by-pixel mean of frames of one size, taken in linear light as downsampleLinear
// takes it: frames of one view rendered at different sub-pixel offsets give one image holding
// all their samples. Throws std::invalid_argument when the sizes differ.
RgbaImage averageLinear(std::span<const RgbaImage> frames);

// Gives the pixels an outline crosses its exact coverage, where samples can only estimate it: a
// pixel becomes the box's colour over what lies beneath, weighted by the area of it inside the
// outline, in linear light. picture is the whole shot; boxAlone the same view with the box
// alone (nothing beneath it), or null when the shot is the box alone. The box's colour at a pixel
// comes from its samples, or from the nearest covered pixel when none hit it; what lies beneath
// from the samples that missed the box, or from a neighbour's when all hit it.
void setEdgeCoverage(RgbaImage& picture, const RgbaImage* boxAlone,
                     std::span<const scene::EdgePixel> edges);

} // namespace render
