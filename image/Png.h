#pragma once

#include "FileWrite.h"
#include "Pixels.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace image {

// Encodes as encodePng, with a zlib level (0-9) and libpng filter flags (-1: libpng's
// adaptive choice), handing the bytes to sink as they are made. An exception from the sink
// stops the encoder and passes on.
void encodePng(const render::RgbaImage& image, int level, int filters, const ByteSink& sink);

// Encodes as encodePng below, handing the bytes to sink as they are made.
void encodePng(const render::RgbaImage& image, const ByteSink& sink);

// Encodes a premultiplied RGBA image as PNG: 8 bits per channel, colour type 6, straight alpha.
// Throws BitmapSavingFailed when no encoder can be set up.
std::vector<std::uint8_t> encodePng(const render::RgbaImage& image);

// As encodePng, with a chosen zlib level (0-9) and only the PNG "Sub" row filter, which
// decodes several times faster than adaptive filtering and packs smooth pictures as well.
std::vector<std::uint8_t> encodePngForFastDecoding(const render::RgbaImage& image, int level);

// A PNG's bytes with a pHYs chunk saying dpi pixels an inch (in pixels a metre, as PNG keeps
// it), right after the header; dpi 0 leaves them as they are.
void addResolution(std::vector<std::uint8_t>& png, int dpi);
// A sink that puts that chunk into the PNG whose bytes pass through it.
ByteSink withResolution(ByteSink sink, int dpi);

} // namespace image
