#include "Decode.h"
#include "Readers.h"

#include <png.h>

#include <climits>

namespace image {
namespace {

// Deflate packs at most about 1032 bytes into one, so a file shorter than its pixels' filtered
// rows over that ratio cannot hold them: such a file is refused before the picture is allocated.
constexpr qint64 kMaxDeflateRatio = 1032;

bool fileCanHold(const png_image& png, qint64 fileSize) {
    // The least a row can take: one bit a pixel and its filter byte.
    const qint64 rowBytes = 1 + (qint64(png.width) + 7) / 8;
    return qint64(png.height) * rowBytes <= fileSize * kMaxDeflateRatio;
}

} // namespace

void premultiply(QImage& img) {
    const int width = img.width(), height = img.height();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = img.scanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
        }
    }
}

// libpng's own reader, about three times faster than going through QImageReader, which matters
// for the 2501-pixel picture every start decodes. Its simplified API fails on data that ends
// early or does not check out, and writes every pixel when it succeeds.
ReadResult readPng(const QByteArray& bytes, QImage& out) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), bytes.size())) {
        return ReadResult::Failed;
    }
    if (qint64(png.width) * png.height > kMaxDecodedPixels || png.width > INT_MAX / 4 ||
        png.height > INT_MAX || !fileCanHold(png, bytes.size())) {
        png_image_free(&png);
        return ReadResult::Failed;
    }
    png.format = PNG_FORMAT_RGBA;
    QImage img(static_cast<int>(png.width), static_cast<int>(png.height),
               QImage::Format_RGBA8888_Premultiplied);
    if (img.isNull()) {
        png_image_free(&png);
        return ReadResult::Failed;
    }
    if (!png_image_finish_read(&png, nullptr, img.bits(),
                               static_cast<png_int_32>(img.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return ReadResult::Failed;
    }
    premultiply(img);
    out = std::move(img);
    return ReadResult::Done;
}

} // namespace image
