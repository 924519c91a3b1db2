#include "PngFilter.h"

#include <libdeflate.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace image::png {

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void chunk(const ByteSink& sink, const char type[4], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    put32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size) crc = libdeflate_crc32(crc, data, size); // with no data it answers 0
    std::uint8_t tail[4];
    put32(tail, crc);
    sink(head, 8);
    if (size) sink(data, size);
    sink(tail, 4);
}

void writeHeader(const ByteSink& sink, int width, int height) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    sink(signature, 8);
    std::uint8_t ihdr[13];
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 6;  // RGBA
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // not interlaced
    chunk(sink, "IHDR", ihdr, sizeof ihdr);
}

// Rendered edges carry premultiplied colour; dividing it back out keeps anti-aliased edges
// from darkening when the PNG is composited as straight alpha. The same rounding as ever, so
// files keep their pixels.
void unpremultiplyRow(const std::uint8_t* in, std::uint8_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const unsigned a = in[3];
        if (a == 255) {
            std::memcpy(out, in, 4);
        } else if (a == 0) {
            std::memset(out, 0, 4);
        } else {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = (in[c] * 255u + a / 2) / a;
                out[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
}

static inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// A filtered byte's cost as libpng weighs it: its distance from zero as a signed byte.
static inline unsigned cost(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// The five filters of bytes [from, to) of a row into f, their costs added to sums.
static std::size_t scalarFilter(const std::uint8_t* row, const std::uint8_t* up, std::size_t from,
                                std::size_t to, std::uint8_t* const f[5], unsigned sums[5]) {
    for (std::size_t i = from; i < to; ++i) {
        const int x = row[i];
        const int a = i >= 4 ? row[i - 4] : 0;
        const int b = up[i];
        const int c = i >= 4 ? up[i - 4] : 0;
        const std::uint8_t v[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                                   static_cast<std::uint8_t>(x - b),
                                   static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                                   static_cast<std::uint8_t>(x - paeth(a, b, c))};
        for (int k = 0; k < 5; ++k) {
            f[k][i] = v[k];
            sums[k] += cost(v[k]);
        }
    }
    return to;
}

// Chooses the filter of a row as libpng's adaptive filtering does (the least sum of the
// filtered bytes as signed magnitudes, the first of equals) and writes the filter byte and
// the filtered row to out, which holds zeros already. Bytes where the row and the one above
// are zero all around filter to zero whatever the filter, so only the span between the first
// and last other bytes is worked on and written: a box shot is mostly transparent margin.
void filterRow(const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
               FilterScratch& scratch, std::uint8_t* out) {
    std::size_t lo = 0, hi = n;
    while (lo < n && row[lo] == 0 && up[lo] == 0)
        ++lo;
    while (hi > lo && row[hi - 1] == 0 && up[hi - 1] == 0)
        --hi;
    if (lo == hi) return;
    lo -= lo % 4; // whole pixels, so that a and c line up
    hi = std::min(n, hi + 4);
    std::uint8_t* f[5];
    for (int k = 0; k < 5; ++k)
        f[k] = scratch.filtered[k].data();
    unsigned sums[5] = {0, 0, 0, 0, 0};
    // The first pixel has none to its left.
    std::size_t i = scalarFilter(row, up, lo, std::min(hi, std::max<std::size_t>(lo, 4)), f, sums);
#ifdef __SSE2__
    // Eight bytes at a time in 16-bit lanes, to the same bytes and sums as the scalar loop: an
    // opaque row (a background) is filtered whole, and five filters a byte add up.
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xff),
                  wrap = _mm_set1_epi16(256), ones = _mm_set1_epi16(1);
    __m128i acc[5] = {zero, zero, zero, zero, zero};
    const auto load = [&zero](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const auto abs16 = [&zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    for (; i + 8 <= hi; i += 8) {
        const __m128i x = load(row + i), a = load(row + i - 4), b = load(up + i),
                      c = load(up + i - 4);
        const __m128i da = _mm_sub_epi16(a, c), db = _mm_sub_epi16(b, c);
        const __m128i pa = abs16(db), pb = abs16(da), pc = abs16(_mm_add_epi16(da, db));
        const __m128i takeA = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
        const __m128i takeB = _mm_cmpgt_epi16(pb, pc); // set: c, clear: b
        const __m128i bc = _mm_or_si128(_mm_andnot_si128(takeB, b), _mm_and_si128(takeB, c));
        const __m128i pr = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bc));
        const __m128i v[5] = {x, _mm_sub_epi16(x, a), _mm_sub_epi16(x, b),
                              _mm_sub_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)),
                              _mm_sub_epi16(x, pr)};
        for (int k = 0; k < 5; ++k) {
            const __m128i m = _mm_and_si128(v[k], low);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(f[k] + i), _mm_packus_epi16(m, zero));
            const __m128i cost = _mm_min_epi16(m, _mm_sub_epi16(wrap, m));
            acc[k] = _mm_add_epi32(acc[k], _mm_madd_epi16(cost, ones));
        }
    }
    for (int k = 0; k < 5; ++k) {
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[k]);
        sums[k] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    scalarFilter(row, up, i, hi, f, sums);
    if (lo >= hi) return; // zeros under zeros: filter "none", all zero
    const int best = static_cast<int>(std::min_element(sums, sums + 5) - sums);
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1 + lo, f[best] + lo, hi - lo);
}

void filterRows(const std::uint8_t* rows, const std::uint8_t* above, int width, int count,
                std::uint8_t* out) {
    const std::size_t n = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> up(n, 0), row(n);
    FilterScratch scratch(n);
    if (above) unpremultiplyRow(above, up.data(), width);
    for (int y = 0; y < count; ++y) {
        unpremultiplyRow(rows + static_cast<std::size_t>(y) * n, row.data(), width);
        filterRow(row.data(), up.data(), n, scratch, out + static_cast<std::size_t>(y) * (n + 1));
        row.swap(up);
    }
}

} // namespace image::png
