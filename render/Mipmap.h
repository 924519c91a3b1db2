#pragma once

#include "Pixels.h"

#include <functional>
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

// Builds the same levels as buildMipChain for a picture that arrives in bands of rows, top row
// first, handing on each level's rows as soon as they are made. Holds at most a row a level
// between bands, so a picture too large to keep twice in memory can be mip-mapped as it goes.
class MipStream {
public:
    // level counts from 1, the first level below the picture; firstRow is within that level.
    using Emit = std::function<void(int level, int firstRow, const PixelView& rows)>;
    MipStream(int width, int height, Emit emit);

    // The next rows of the picture, rows.width wide.
    void addRows(const PixelView& rows);
    // After the last rows: makes what only the end of the picture decides.
    void finish();

private:
    struct Level {
        int width = 0, height = 0;
        int made = 0;                  // rows handed on so far
        std::vector<std::uint8_t> odd; // a row waiting for its pair
    };
    void push(size_t k, const PixelView& rows);
    void hand(size_t k, const MipLevel& rows);

    std::vector<Level> levels_;
    Emit emit_;
};

} // namespace render
