#pragma once

#include "SourcePicture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace image {

// HEIF pictures (HEIC, with HEVC inside, and AVIF, with AV1), read with libheif: the primary
// picture only, never its thumbnails or auxiliary pictures.

// libheif refuses pictures wider or taller than this before it allocates anything for them
// (its own default, set here so that a newer libheif cannot widen it unseen).
constexpr int kMaxHeifEdge = 32768;

// Whether the bytes start like a HEIF file that libheif can read (its ftyp box and brand).
bool looksLikeHeif(const QByteArray& head);

// The primary picture's size once upright (after its irot, imir and clap), read without
// decoding it. BitmapLoadingFailed naming the file ("Loading bitmap failed (NAME).") when the
// bytes hold no HEIF picture.
QSize heifSize(const QByteArray& bytes, const QString& name);

// The primary picture, upright: libheif applies its irot/imir/clap, so orientation stays 1. The
// EXIF block's orientation is not applied on top: HEIF states orientation by those boxes alone,
// writers keep the camera's EXIF tag beside them (Apple's devices do), and applying it as well
// would turn the picture twice. 8-bit pictures come as Format_RGBA8888, deeper ones (10- and
// 12-bit HDR) as Format_RGBA64 scaled to the full 16 bits; alpha straight, opaque when the file
// has none. iccProfile holds the file's ICC profile ('prof' or 'rICC'); a file that describes
// its colours by an nclx box instead is taken as sRGB, with a warning unless its primaries and
// transfer are sRGB's (or BT.709's). A picture of more than maxPixels pixels is refused before
// it is decoded; so is a format whose decoder this libheif lacks, with a message naming it.
// Throws BitmapLoadingFailed.
SourcePicture decodeHeif(const QByteArray& bytes, const QString& name, qint64 maxPixels);

} // namespace image
