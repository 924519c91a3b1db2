#pragma once

// The row readers behind openRowReader, one a format.

#include "RowReader.h"

namespace image {

std::unique_ptr<RowReader> openPngRows(const QByteArray& bytes);
std::unique_ptr<RowReader> openJpegRows(const QByteArray& bytes);

// Premultiplies a row of straight RGBA8888 in place; opaque pixels, the common case, cost a test.
void premultiplyRow(std::uint8_t* row, int width);

} // namespace image
