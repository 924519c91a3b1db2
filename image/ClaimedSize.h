#pragma once

// Checks of a picture file's header against its length, made before a decoder allocates the
// picture: a file of a few hundred bytes must not be able to claim, and cost, gigabytes of
// filler.

#include <QByteArray>
#include <QSize>

#include <optional>
#include <vector>

namespace image {

// Whether a file of the given format (Qt's name for it) and bytes can hold a picture of the
// claimed size. Formats without a known bound answer true.
bool fileCanHold(const QByteArray& format, const QByteArray& bytes, QSize claimed);

// What a BMP file's pixel data covers. For run-length encoded data: the pixels it writes, top
// row first (the rest a decoder leaves as it found it).
struct BmpCoverage {
    bool complete = false;     // the data is all there
    std::vector<bool> written; // empty: every pixel is written
    int width = 0, height = 0;
};
std::optional<BmpCoverage> bmpCoverage(const QByteArray& bytes);

} // namespace image
