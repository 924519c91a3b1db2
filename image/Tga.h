#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace image {

// Truevision TGA, read here rather than by Qt's plugin, which takes only uncompressed true-colour
// files that end in the TGA 2.0 footer. Types 1, 2, 3 and their run-length forms 9, 10, 11:
// colour-mapped (8-bit indices into 15/16/24/32-bit entries), true-colour 15/16/24/32-bit and
// grey 8-bit (16-bit: grey and alpha); either origin, footer or none.

// Whether the bytes end in the TGA 2.0 footer's signature.
bool hasTgaFooter(const QByteArray& bytes);

// The size the bytes' TGA header claims when its fields describe a TGA picture whose data
// this file is large enough to hold; an empty size otherwise. Reads nothing past the bytes.
QSize tgaSize(const QByteArray& bytes);

// The picture in straight-alpha RGBA8888, or a null image when the bytes are no TGA picture,
// are cut short or damaged. The caller checks tgaSize against its caps first: nothing is
// allocated for a picture larger than maxPixels, which then also gives a null image.
QImage decodeTga(const QByteArray& bytes, qint64 maxPixels);

} // namespace image
