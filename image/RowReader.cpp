/*
 * Picks a row decoder by a file's first bytes, and holds the in-place premultiplying of one RGBA
 * row.
 */
#include "RowReader.h"

#include "RowReaders.h"

namespace image {

void premultiplyRow(std::uint8_t* p, int width) {
    for (int x = 0; x < width; ++x, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 0 gives 0.
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
}

std::unique_ptr<RowReader> openRowReader(const QByteArray& bytes, const QString& name) {
    const auto starts = [&bytes](const char* sig, int n) {
        return bytes.size() >= n && bytes.startsWith(QByteArray::fromRawData(sig, n));
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return openPngRows(bytes, name);
    if (starts("\xFF\xD8\xFF", 3)) return openJpegRows(bytes, name);
    return nullptr;
}

} // namespace image
