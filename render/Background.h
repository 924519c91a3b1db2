#pragma once

#include "Pixels.h"
#include "Studio.h"

#include <cstdint>

namespace render {

// Lays the background under rows [firstRow, firstRow + count) of a premultiplied image
// imageHeight rows tall, packed at width pixels a row, as a blend of the picture over it does:
// an opaque background leaves every pixel opaque. A gradient runs from the top row's colour to
// the bottom row's. Does nothing for a transparent background.
void layBackground(std::uint8_t* rows, int width, int firstRow, int count, int imageHeight,
                   const scene::Background& background);

inline void layBackground(RgbaImage& image, const scene::Background& background) {
    layBackground(image.rgba.data(), image.width, 0, image.height, image.height, background);
}

} // namespace render
