#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace render {

// A picture handed to the renderer: 8-bit RGBA with premultiplied alpha, bytes in that order,
// top row first. (RGBA rather than BGRA: llvmpipe stores RGBA without a per-texel swizzle.)
struct PixelView {
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    const std::uint8_t* rgba = nullptr;
};

// A rendered image: RGBA with premultiplied alpha, top row first, rows packed.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* pixel(int x, int y) const {
        return rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
    std::uint8_t* pixel(int x, int y) {
        return rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
};

} // namespace render
