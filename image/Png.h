#pragma once

#include "render/Pixels.h"

#include <cstdint>
#include <string>
#include <vector>

namespace image {

// Encodes a premultiplied RGBA image as PNG: 8 bits per channel, colour type 6, straight alpha.
// Throws BitmapSavingFailed when no encoder can be set up.
std::vector<std::uint8_t> encodePng(const render::RgbaImage& image);

// As encodePng, with a chosen zlib level (0-9) and only the PNG "Sub" row filter, which
// decodes several times faster than adaptive filtering and packs smooth pictures as well.
std::vector<std::uint8_t> encodePngForFastDecoding(const render::RgbaImage& image, int level);

// Writes the bytes to path through a temporary file in the same folder that is then renamed
// over the target, so a failure leaves any previous file as it was and no temporary behind.
// Throws FCreateError or WriteError.
void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Writes all the bytes to an open file descriptor, retrying short and interrupted writes.
// Answers false when the system refuses (for example a full disk).
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes);

} // namespace image
