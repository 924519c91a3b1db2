#pragma once

#include "Pixels.h"

#include <optional>

namespace image {

struct Crop {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Crop&, const Crop&) = default;
};

// The rectangle of the image's pixels with any coverage, widened by margin on each side (it may
// reach beyond the image); none when every pixel is transparent.
std::optional<Crop> coveredBounds(const render::RgbaImage& image, int margin);

// The part of the image under the crop; where the crop reaches beyond the image, transparent.
render::RgbaImage cropped(const render::RgbaImage& image, const Crop& crop);

} // namespace image
