#pragma once

#include "Pixels.h"

#include <vector>

namespace render {

struct MipLevel {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // packed rows

    PixelView view() const { return {width, height, width * 4, rgba.data()}; }
};

// The next mip level of a premultiplied RGBA picture: each edge halved (rounded down, at least
// 1), each pixel the average of the 2 x 2 block above it. Empty once the picture is 1 x 1.
MipLevel halve(const PixelView& picture);

// Every level below the picture itself, down to 1 x 1.
using MipChain = std::vector<MipLevel>;
MipChain buildMipChain(const PixelView& picture);

// Levels of a full chain for a w x h picture, the picture itself included.
int mipLevelCount(int width, int height);

} // namespace render
