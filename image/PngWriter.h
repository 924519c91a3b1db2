#pragma once

#include "FileWrite.h"
#include "Pixels.h"

namespace image {

// Encodes a premultiplied RGBA image as an 8-bit straight-alpha RGBA PNG: rows un-premultiplied
// and filtered as libpng's adaptive filtering chooses, on several threads for large images,
// then deflated whole by libdeflate. Holds the filtered image and its compressed form in
// memory; meant for images up to some tens of megabytes.
void writePngFast(const render::RgbaImage& image, const ByteSink& sink);

} // namespace image
