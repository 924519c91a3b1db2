#pragma once

#include "Pixels.h"

#include <span>

namespace render {

// Shrinks a premultiplied image by whole factors, each output pixel the box-filtered mean of
// its fx x fy source pixels, taken in linear light: coverage (alpha) averages as it is, colour
// averages as light does, so edges over a transparent ground and fine texture keep their
// brightness. The result is premultiplied again.
RgbaImage downsampleLinear(const RgbaImage& source, int fx, int fy);

// The pixel-by-pixel mean of frames of one size, taken in linear light as downsampleLinear
// takes it: frames of one view rendered at different sub-pixel offsets give one image holding
// all their samples. Throws std::invalid_argument when the sizes differ.
RgbaImage averageLinear(std::span<const RgbaImage> frames);

} // namespace render
