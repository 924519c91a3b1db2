/*
 * Halves premultiplied RGBA pictures into mip levels, from a whole picture at once or from bands
 * of rows as they arrive. Both ways go through halve, so they give the same pixels. In the stream,
 * each level's new rows are pushed on to the level below, and a row without a partner waits in its
 * level. Bands must come top first, with finish after the last, since levels one row high are
 * halved there.
 */
#include "Mipmap.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace render {

namespace {

// Averages 2 x 2 blocks of a row pair into dst, from output pixel x on; answers where it stopped.
// Eight source pixels at a time give two output pixels, with the same rounding as the plain loop.
int halveRowFast(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* dst, int x,
                 int width) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    // Each step loads 16 bytes, four source pixels, from each row. The source is at least 2 *
    // width pixels wide, so the last load ends within the row; an odd output pixel is left to the
    // caller's loop.
    for (; x + 2 <= width; x += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 8 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 8 * x));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        // lo holds pixels 0 and 1 summed over both rows, hi pixels 2 and 3. Regrouped as 0, 2 and
        // 1, 3, one addition completes both blocks; the largest value, 4 * 255 + 2 = 1022, fits 16
        // bits.
        __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_packus_epi16(sum, sum));
    }
#else
    (void)row0;
    (void)row1;
    (void)dst;
    (void)width;
#endif
    return x;
}

} // namespace

MipLevel halve(const PixelView& p) {
    MipLevel m;
    if (p.width <= 1 && p.height <= 1) return m;
    // An odd edge loses its last column or row: 5 x 3 becomes 2 x 1.
    m.width = std::max(1, p.width / 2);
    m.height = std::max(1, p.height / 2);
    m.rgba.resize(static_cast<size_t>(m.width) * m.height * 4);
    // Along an edge of length 1 the block degenerates to the one row or column there is.
    const int dx = p.width > 1 ? 4 : 0;
    const int dy = p.height > 1 ? p.bytesPerLine : 0;
    for (int y = 0; y < m.height; ++y) {
        const std::uint8_t* src = p.rgba + static_cast<size_t>(2 * y) * p.bytesPerLine;
        std::uint8_t* dst = m.rgba.data() + static_cast<size_t>(y) * m.width * 4;
        int x = 0;
        if (dx != 0 && dy != 0) {
            x = halveRowFast(src, src + dy, dst, 0, m.width);
            src += 2 * dx * x;
            dst += 4 * x;
        }
        for (; x < m.width; ++x, src += 2 * dx, dst += 4) {
            for (int c = 0; c < 4; ++c) {
                const unsigned sum = src[c] + src[c + dx] + src[c + dy] + src[c + dx + dy];
                // Adding 2 rounds to nearest: a sum of 7 gives 9 / 4 = 2.
                dst[c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return m;
}

MipChain buildMipChain(const PixelView& picture) {
    MipChain chain;
    // halve answers width 0 for a 1 x 1 picture, which ends the loop; the chain of such a picture
    // is empty.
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

MipStream::MipStream(int width, int height, Emit emit) : emit_(std::move(emit)) {
    for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        levels_.push_back({w, h, 0, {}});
        if (w <= 1 && h <= 1) break;
    }
}

// Emits rows of level k + 1 and feeds them to the next halving. They are a temporary's, gone after
// this call, so emit_ must use or copy them before it returns.
void MipStream::hand(size_t k, const MipLevel& rows) {
    Level& next = levels_[k + 1];
    emit_(static_cast<int>(k + 1), next.made, rows.view());
    next.made += rows.height;
    push(k + 1, rows.view());
}

void MipStream::push(size_t k, const PixelView& rows) {
    if (k + 1 >= levels_.size() || rows.height == 0) return;
    Level& level = levels_[k];
    const size_t rowBytes = static_cast<size_t>(level.width) * 4;
    const auto copyRow = [&](int y, std::uint8_t* to) {
        std::copy_n(rows.rgba + static_cast<size_t>(y) * rows.bytesPerLine, rowBytes, to);
    };
    if (level.height == 1) {
        // A level one row high is halved along its width only, at the end.
        level.odd.resize(rowBytes);
        copyRow(0, level.odd.data());
        return;
    }
    int y = 0;
    // Bands of 3 and 2 rows: the first gives one pair and keeps row 2, the second pairs its row 3
    // with it here and keeps row 4.
    if (!level.odd.empty()) {
        std::vector<std::uint8_t> pair(2 * rowBytes);
        std::copy(level.odd.begin(), level.odd.end(), pair.begin());
        copyRow(0, pair.data() + rowBytes);
        level.odd.clear();
        y = 1;
        hand(k, halve({level.width, 2, static_cast<int>(rowBytes), pair.data()}));
    }
    const int pairs = (rows.height - y) / 2;
    if (pairs > 0) {
        const std::uint8_t* start = rows.rgba + static_cast<size_t>(y) * rows.bytesPerLine;
        hand(k, halve({level.width, 2 * pairs, rows.bytesPerLine, start}));
        y += 2 * pairs;
    }
    if (y < rows.height) {
        // Kept for the next band; the last row of an odd height is never paired, as in halve.
        level.odd.resize(rowBytes);
        copyRow(y, level.odd.data());
    }
}

void MipStream::addRows(const PixelView& rows) {
    push(0, rows);
}

void MipStream::finish() {
    // Upwards in k: a row handed on from level k lands in the odd row of level k + 1, which the
    // next turn halves. 4 x 1 thus gives 2 x 1, then 1 x 1.
    for (size_t k = 0; k + 1 < levels_.size(); ++k) {
        Level& level = levels_[k];
        if (level.height == 1 && !level.odd.empty()) {
            const std::vector<std::uint8_t> row = std::move(level.odd);
            level.odd.clear();
            hand(k, halve({level.width, 1, level.width * 4, row.data()}));
        }
    }
}

} // namespace render
