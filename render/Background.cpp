/*
 * Fills what a premultiplied RGBA picture leaves uncovered, in place. The colour comes from a
 * row's place in the whole image, so strips laid separately join without a step.
 */
#include "Background.h"

#include <cstddef>
#include <cstring>

namespace render {

void layBackground(std::uint8_t* rows, int width, int firstRow, int count, int imageHeight,
                   const scene::Background& b) {
    if (!b.opaque) return;
    const auto mix = [](int top, int bottom, long long y, long long span) {
        // Rounded to nearest in integers, so that every front end gets the same bytes.
        return static_cast<int>((top * (span - y) + bottom * y + span / 2) / span);
    };
    // A one-row image would divide by zero; with a span of 1 its row 0 takes the top colour.
    const long long span = imageHeight > 1 ? imageHeight - 1 : 1;
    for (int i = 0; i < count; ++i) {
        const long long y = firstRow + i;
        const int bg[3] = {mix(b.top.r, b.bottom.r, y, span), mix(b.top.g, b.bottom.g, y, span),
                           mix(b.top.b, b.bottom.b, y, span)};
        const std::uint8_t clear[4] = {static_cast<std::uint8_t>(bg[0]),
                                       static_cast<std::uint8_t>(bg[1]),
                                       static_cast<std::uint8_t>(bg[2]), 255};
        std::uint8_t* p = rows + static_cast<std::size_t>(i) * width * 4;
        for (int x = 0; x < width; ++x, p += 4) {
            // Most of a view is either clear or covered.
            if (p[3] == 0) {
                std::memcpy(p, clear, 4);
                continue;
            }
            const int rest = 255 - p[3];
            if (rest == 0) continue;
            for (int c = 0; c < 3; ++c) {
                // The picture's colour is premultiplied, so only the background is scaled: 60 at
                // alpha 128 over 200 gains (200 * 127 + 127) / 255 = 100 and becomes 160.
                const int v = p[c] + (bg[c] * rest + 127) / 255;
                p[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            p[3] = 255;
        }
    }
}

} // namespace render
