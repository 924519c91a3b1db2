#pragma once

#include <QByteArray>
#include <QImage>

#include <string>
#include <vector>

namespace image {

// A picture as its file holds it, before it is turned upright and converted to sRGB: what each
// format's reader hands to the one path every picture takes from there.
struct SourcePicture {
    // Straight (not premultiplied) alpha: Format_RGBA8888, Format_RGBA64, Format_Grayscale8 or
    // Format_Grayscale16; the colours as the file stores them, in the space of iccProfile.
    QImage pixels;
    QByteArray iccProfile; // the profile embedded in the file; empty: none (sRGB)
    int orientation = 1;   // EXIF's: 1 upright, 2..8 mirrored and turned as the file says
    std::vector<std::string> warnings; // what the user should hear, the picture drawn anyway
};

} // namespace image
