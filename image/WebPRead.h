#pragma once

#include "SourcePicture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace image {

// WebP pictures, read with libwebp and its demuxer, on every platform alike (Qt's plugin is not
// in every build, and reads neither orientation nor every profile).

// Whether the bytes start like a WebP file: "RIFF", the file's size, "WEBP".
bool looksLikeWebp(const QByteArray& head);

// The picture's size once upright, as its EXIF orientation turns it, read without decoding it.
// BitmapLoadingFailed naming the file ("Loading bitmap failed (NAME).") when the bytes hold no
// WebP picture.
QSize webpSize(const QByteArray& bytes, const QString& name);

// The picture as Format_RGBA8888, straight alpha (opaque when the file has none), as libwebp
// decodes it by default (dwebp's pixels). Of an animation, its first frame only, on the
// animation's canvas: a cover is a still, and the first frame is what a viewer shows before it
// plays. Where that frame leaves the canvas uncovered, the pixels are transparent, the
// background colour the file names being a hint that browsers, as here, do not follow.
// iccProfile holds the ICCP chunk, orientation the EXIF chunk's (each where the file's header
// declares it). A picture of more than maxPixels pixels is refused before it is decoded, with
// its size; damaged or cut short, as a picture that cannot be loaded. Throws BitmapLoadingFailed.
SourcePicture decodeWebp(const QByteArray& bytes, const QString& name, qint64 maxPixels);

} // namespace image
