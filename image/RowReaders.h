#pragma once

// The row readers behind openRowReader, one a format.

#include "RowReader.h"

#include <cstddef>

namespace image {

std::unique_ptr<RowReader> openPngRows(const QByteArray& bytes, const QString& name);
std::unique_ptr<RowReader> openJpegRows(const QByteArray& bytes, const QString& name);

// The orientation an EXIF block (a TIFF header and its directories, with or without the "Exif\0\0"
// that JPEG puts before it) gives; 1 when it gives none or a value outside 1..8.
int exifOrientation(const std::uint8_t* data, std::size_t size);

// Premultiplies a row of straight RGBA8888 in place; opaque pixels, the common case, cost a test.
void premultiplyRow(std::uint8_t* row, int width);

} // namespace image
