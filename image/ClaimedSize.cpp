#include "ClaimedSize.h"

#include "Decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace image {
namespace {

std::uint32_t le(const QByteArray& b, qsizetype at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Walks run-length encoded BMP data (8 or 4 bits a pixel) as a decoder does, marking the pixels
// it writes. Rows in the file run bottom up.
void walkRle(const QByteArray& b, qsizetype pos, int bitsPerPixel, BmpCoverage& c) {
    const qsizetype end = b.size();
    const int w = c.width, h = c.height;
    c.written.assign(static_cast<size_t>(w) * h, false);
    qint64 x = 0, y = 0;
    const auto mark = [&](qint64 count) {
        // A run past the row's end is cut at it.
        const qint64 stop = x + count;
        for (; x < std::min<qint64>(stop, w); ++x)
            c.written[static_cast<size_t>(h - 1 - y) * w + x] = true;
        x = stop;
    };
    while (y < h) {
        if (pos + 2 > end) return; // the data ends before its end-of-bitmap: incomplete
        const int first = static_cast<unsigned char>(b[pos]);
        const int second = static_cast<unsigned char>(b[pos + 1]);
        pos += 2;
        if (first > 0) {
            mark(first);
        } else if (second == 0) {
            x = 0;
            ++y;
        } else if (second == 1) {
            break;
        } else if (second == 2) {
            if (pos + 2 > end) return;
            x += static_cast<unsigned char>(b[pos]);
            y += static_cast<unsigned char>(b[pos + 1]);
            pos += 2;
        } else {
            const qint64 bytes = bitsPerPixel == 8 ? second : (second + 1) / 2;
            const qint64 padded = bytes + (bytes & 1);
            if (pos + padded > end) return;
            mark(second);
            pos += padded;
        }
    }
    c.complete = true;
}

} // namespace

std::optional<BmpCoverage> bmpCoverage(const QByteArray& b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const qint64 offset = le(b, 10, 4);
    const std::uint32_t dibSize = le(b, 14, 4);
    qint64 w = 0, h = 0;
    int bitsPerPixel = 0;
    std::uint32_t compression = 0;
    if (dibSize == 12) {
        w = le(b, 18, 2);
        h = le(b, 20, 2);
        bitsPerPixel = static_cast<int>(le(b, 24, 2));
    } else if (dibSize >= 40 && b.size() >= 14 + 40) {
        w = static_cast<std::int32_t>(le(b, 18, 4));
        h = static_cast<std::int32_t>(le(b, 22, 4));
        bitsPerPixel = static_cast<int>(le(b, 28, 2));
        compression = le(b, 30, 4);
    } else {
        return std::nullopt;
    }
    const bool topDown = h < 0;
    h = std::llabs(h);
    if (w <= 0 || h == 0) return std::nullopt;
    BmpCoverage c;
    if (w * h > kMaxDecodedPixels) return c; // refused whatever the data
    c.width = static_cast<int>(w);
    c.height = static_cast<int>(h);
    if (offset > b.size()) return c;
    switch (compression) {
    case 0: // uncompressed
    case 3: // bit fields
    case 6: {
        const qint64 stride = ((w * bitsPerPixel + 31) / 32) * 4;
        c.complete = b.size() - offset >= stride * h;
        return c;
    }
    case 1: // run-length encoded, 8 bits
    case 2: // run-length encoded, 4 bits
        if (topDown) return std::nullopt;
        walkRle(b, offset, compression == 1 ? 8 : 4, c);
        return c;
    default:
        return std::nullopt;
    }
}

bool fileCanHold(const QByteArray& format, const QByteArray& bytes, QSize claimed) {
    const qint64 w = claimed.width(), h = claimed.height();
    const qint64 size = bytes.size();
    if (w <= 0 || h <= 0) return true;
    if (format == "gif") {
        // A 12-bit LZW code stands for at most 4096 pixels; the table takes 4096 codes to fill.
        return w * h <= (size * 8 / 12 + 4096) * 4096;
    }
    if (format == "xbm") return (w + 7) / 8 * h * 3 <= size; // "0x0," and the like a byte
    if (format == "xpm") return w * h <= size;               // a character a pixel at least
    if (format == "pbm" || format == "pgm" || format == "ppm") {
        const char kind = bytes.size() > 1 ? bytes[1] : '0';
        const qint64 needed = kind == '1'   ? w * h
                              : kind == '2' ? 2 * w * h
                              : kind == '3' ? 6 * w * h
                              : kind == '4' ? (w + 7) / 8 * h
                              : kind == '5' ? w * h
                              : kind == '6' ? 3 * w * h
                                            : 0;
        return needed <= size;
    }
    return true;
}

} // namespace image
