#pragma once

#include <QByteArray>

namespace image {

// Whether libpng reads the PNG file through to its end without an error. Qt's PNG reader, which
// Qt SVG uses for a data: picture, lets libpng print its errors to standard error; a picture
// that passes here gives libpng nothing to print.
bool pngReadsCleanly(const QByteArray& png);

} // namespace image
