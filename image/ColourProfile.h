#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

// What the user should hear about a picture that was drawn all the same.
using Warnings = std::vector<std::string>;

// How the samples handed to a colour transform lie in memory. "Big" is big-endian, as PNG stores
// them; the others are in the machine's order.
enum class SampleLayout {
    Rgba8,
    Rgba16,
    Rgba16Big,
    Grey8,
    GreyAlpha8,
    Grey16,
    Grey16Big,
    GreyAlpha16Big,
    Cmyk8,
    Cmyk8Inverted, // as Adobe's programs write CMYK JPEGs: 0 is full ink
};

// Samples of a layout in a picture's own colour space, turned into sRGB. Safe to use from several
// threads at once.
class ColourTransform {
public:
    virtual ~ColourTransform() = default;
    // Converts pixels samples at in into straight RGBA8888 at out (which may be in itself when
    // the layout takes 4 bytes a pixel); alpha is carried over, 255 where the layout has none.
    virtual void toSrgb(const void* in, std::uint8_t* out, int pixels) const = 0;
};

// The transform that brings samples of layout in the space of profile (ICC bytes) into sRGB, with
// LittleCMS: perceptual intent with black-point compensation. Null when the samples need none: the
// profile describes sRGB (its pixels would come back as they are) or cannot be used (damaged, or
// for another colour model than the samples), when a warning naming the picture says so and the
// samples are taken as sRGB. CMYK samples always get one: without a usable profile, through the
// built-in coated press profile. Transforms are kept for the next picture with the same profile.
std::shared_ptr<const ColourTransform> transformToSrgb(const QByteArray& profile,
                                                       SampleLayout layout, const QString& name,
                                                       Warnings& warnings);

// Whether the profile (ICC bytes) is one for grey pictures.
bool profileIsGrey(const QByteArray& profile);

// A PNG's chromaticities (cHRM): white point and primaries, x and y each.
struct Chromaticities {
    double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

// The ICC profile that a PNG's gAMA (the file's encoding exponent) and cHRM (none: sRGB's
// primaries) describe, or empty when they describe sRGB: a gamma near 1/2.2 with sRGB's
// primaries, as browsers take them, so the many files that tools tag so keep their pixels.
QByteArray profileFromGamma(double gamma, const std::optional<Chromaticities>& chromaticities);

// The built-in CMYK profile: coated offset press (FOGRA39), for CMYK pictures without their own.
QByteArray builtinCmykProfile();

} // namespace image
