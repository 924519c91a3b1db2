#pragma once

#include "Pixels.h"

#include <cstdint>
#include <vector>

namespace image {

// The largest edge a WebP file can hold.
constexpr int kMaxWebpEdge = 16383;

// Throws BitmapSavingFailed when a WebP file cannot hold an image of that size.
void checkWebpSize(int width, int height);

// Encodes a premultiplied RGBA image as WebP with straight alpha: lossless when quality < 0,
// else lossy at that quality (0-100) with lossless alpha. Edges keep their colour (divided back
// out of the premultiplied pixels); pixels without coverage stay fully transparent. Throws
// BitmapSavingFailed for an image WebP cannot hold. dpi above 0: an EXIF block says the file has
// that many pixels an inch.
std::vector<std::uint8_t> encodeWebp(const render::RgbaImage& image, int quality, int dpi = 0);

} // namespace image
