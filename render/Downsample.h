#pragma once

#include "Pixels.h"

namespace render {

// Shrinks a premultiplied image by whole factors, each output pixel the box-filtered mean of
// its fx x fy source pixels, taken in linear light: coverage (alpha) averages as it is, colour
// averages as light does, so edges over a transparent ground and fine texture keep their
// brightness. The result is premultiplied again.
RgbaImage downsampleLinear(const RgbaImage& source, int fx, int fy);

} // namespace render
