/*
 * Finds the part of an image that has any coverage, and cuts out a rectangle that may reach past
 * the image's edges. The crop that coveredBounds gives can go straight to cropped, which clips
 * only the copying and keeps the full size asked for.
 */
#include "Trim.h"

#include <algorithm>
#include <cstring>

namespace image {

std::optional<Crop> coveredBounds(const render::RgbaImage& image, int margin) {
    int left = image.width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixel(0, y);
        int first = -1, last = -1;
        for (int x = 0; x < image.width; ++x) {
            if (row[x * 4 + 3] != 0) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return std::nullopt;
    // Both ends are inclusive, hence the + 1: columns 3 to 5 with margin 2 give x = 1 and width 5
    // - 3 + 1 + 4 = 7.
    return Crop{left - margin, top - margin, right - left + 1 + 2 * margin,
                bottom - top + 1 + 2 * margin};
}

render::RgbaImage cropped(const render::RgbaImage& image, const Crop& crop) {
    render::RgbaImage out{crop.width, crop.height,
                          std::vector<std::uint8_t>(std::size_t(crop.width) * crop.height * 4, 0)};
    const int x0 = std::max(crop.x, 0), x1 = std::min(crop.x + crop.width, image.width);
    for (int y = std::max(crop.y, 0); y < std::min(crop.y + crop.height, image.height); ++y) {
        // With no columns in common the copy length below would be negative and wrap to a huge
        // size.
        if (x1 <= x0) break;
        // With crop.x = -2, x0 is 0 and the copy starts 2 pixels into the output row; the pixels
        // before it keep their zero fill.
        std::memcpy(out.rgba.data() + (std::size_t(y - crop.y) * crop.width + (x0 - crop.x)) * 4,
                    image.pixel(x0, y), std::size_t(x1 - x0) * 4);
    }
    return out;
}

} // namespace image
