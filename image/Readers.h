#pragma once

// The decoders that the project runs itself rather than through Qt's plugins: faster, and strict
// about data that ends early, which Qt's plugins pad with filler and report as success.

#include <QByteArray>
#include <QImage>

namespace image {

enum class ReadResult { Done, Failed, NotHandled };

// PNG through libpng. Refuses, before allocating, a picture the file is too short to hold.
ReadResult readPng(const QByteArray& bytes, QImage& out);

// JPEG through libjpeg, any data lost to corruption or an early end being a failure.
// NotHandled for CMYK pictures, which Qt's reader converts.
ReadResult readJpeg(const QByteArray& bytes, QImage& out);

// Premultiplies straight RGBA8888 in place.
void premultiply(QImage& img);

} // namespace image
