#include "Mipmap.h"

#include <algorithm>

namespace render {

MipLevel halve(const PixelView& p) {
    MipLevel m;
    if (p.width <= 1 && p.height <= 1) return m;
    m.width = std::max(1, p.width / 2);
    m.height = std::max(1, p.height / 2);
    m.rgba.resize(static_cast<size_t>(m.width) * m.height * 4);
    // Along an edge of length 1 the block degenerates to the one row or column there is.
    const int dx = p.width > 1 ? 4 : 0;
    const int dy = p.height > 1 ? p.bytesPerLine : 0;
    for (int y = 0; y < m.height; ++y) {
        const std::uint8_t* src = p.rgba + static_cast<size_t>(2 * y) * p.bytesPerLine;
        std::uint8_t* dst = m.rgba.data() + static_cast<size_t>(y) * m.width * 4;
        for (int x = 0; x < m.width; ++x, src += 2 * dx, dst += 4) {
            for (int c = 0; c < 4; ++c) {
                const unsigned sum = src[c] + src[c + dx] + src[c + dy] + src[c + dx + dy];
                dst[c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return m;
}

MipChain buildMipChain(const PixelView& picture) {
    MipChain chain;
    for (MipLevel m = halve(picture); m.width > 0; m = halve(chain.back().view())) {
        chain.push_back(std::move(m));
    }
    return chain;
}

int mipLevelCount(int width, int height) {
    int levels = 1;
    for (int size = std::max(width, height); size > 1; size /= 2)
        ++levels;
    return levels;
}

} // namespace render
