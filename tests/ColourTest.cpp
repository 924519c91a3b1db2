// Pictures drawn as their files say: colours through their profiles, measured against LittleCMS's
// own transicc, and photos upright whatever their EXIF orientation.

#include "ColourProfile.h"
#include "Decode.h"
#include "ImageError.h"
#include "RowReader.h"
#include "TempDir.h"

#include <QProcess>

#include "ColourDifference.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

using namespace image;

namespace {

// An ICC profile made by LittleCMS from a colour space's published primaries and curve.
QByteArray rgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    // One curve serves all three channels. The profile keeps its own copy, so the curve handed in
    // is freed here and the caller must not use it again.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number n = 0;
    // Asked with no buffer, LittleCMS only reports the size it needs in n; the second call, into a
    // buffer of that size, writes the profile.
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray bytes(int(n), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// White points as x, y and a luminance Y of 1, the scale the primaries below use too.
const cmsCIExyY kD65{0.3127, 0.3290, 1}, kD50{0.3457, 0.3585, 1};

QByteArray adobeRgb() {
    // 563/256 is 2.19921875, the gamma as Adobe RGB defines it, not a rounded 2.2.
    return rgbProfile(kD65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                      cmsBuildGamma(nullptr, 563.0 / 256));
}

QByteArray displayP3() {
    // LittleCMS's type 4 curve takes g, a, b, c, d: (a x + b)^g from d upwards, c x below it. At x
    // = 0.5 that is (0.555 / 1.055)^2.4, about 0.214; at 0.02 it is 0.02 / 12.92, about 0.0015.
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return rgbProfile(kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                      cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
}

QByteArray proPhoto() {
    return rgbProfile(kD50, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}},
                      cmsBuildGamma(nullptr, 1.8));
}

// A grey curve far enough from sRGB's that ignoring it shows: 128 is 0.502^1.8 = 0.289 of full
// light, which sRGB writes as about 146.
QByteArray greyProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray bytes(int(n), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

QByteArray srgbProfileBytes() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray bytes(int(n), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// Patches of 16 x 16 pixels, one a chart entry, in a row: flat 8 x 8 blocks come out of a JPEG
// at quality 100 as they went in, so a patch's centre holds the chart's own value.
constexpr int kPatch = 16;

// What a test JPEG carries besides its pixels. The cases fill it by position, so the order of the
// fields matters; an empty icc or exif writes no such marker.
struct Jpeg {
    int components = 3; // 1 grey, 3 RGB, 4 CMYK
    bool adobe = true;  // CMYK: Adobe's marker, and its inverted samples
    QByteArray icc;
    QByteArray exif; // APP1 content, "Exif\0\0" first
};

// Packs px, rows top first with one byte a component and no padding, into a JPEG in memory. CMYK
// samples come in as amounts of ink, 0 for none, whichever way the file is to store them.
QByteArray writeJpeg(const Jpeg& j, int width, int height, const std::vector<std::uint8_t>& px) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one itself and enlarges it as needed; out and size
    // hold the finished file only after jpeg_finish_compress, and the buffer is then ours to free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = j.components;
    c.in_color_space = j.components == 1 ? JCS_GRAYSCALE : j.components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults follow from in_color_space, so that is set first; the quality, the sampling and
    // the Adobe marker are set after, or this call would overwrite them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    // Full resolution for every component. With the default halving of the chroma, one 8 x 8
    // chroma block would cover 16 x 16 pixels, and the 8 x 8 marks of the orientation test would
    // bleed into the grey around them.
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (j.components == 4) c.write_Adobe_marker = j.adobe;
    jpeg_start_compress(&c, TRUE);
    // Extra markers may only be written between jpeg_start_compress and the first row of pixels.
    if (!j.exif.isEmpty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(j.exif.constData()),
                          unsigned(j.exif.size()));
    if (!j.icc.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(j.icc.constData()),
                               unsigned(j.icc.size()));
    std::vector<std::uint8_t> row(size_t(width) * j.components);
    while (c.next_scanline < c.image_height) {
        const std::uint8_t* src = px.data() + size_t(c.next_scanline) * row.size();
        // Adobe's files store ink inverted, so 80 goes in as 175 and no ink as 255. The reader has
        // to turn it back to find the chart's own value.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = j.components == 4 && j.adobe ? std::uint8_t(255 - src[i]) : src[i];
        JSAMPROW r = row.data();
        // This call also advances next_scanline, which both ends the loop and picks the next
        // source row.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied into the QByteArray before libjpeg's buffer is freed.
    QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return bytes;
}

// How a test PNG stores its samples. The gamma is the file's encoding exponent, as a gAMA chunk
// holds it: 1.0 for linear light, 0.45455 for 1/2.2, and 0 for no chunk at all.
struct Png {
    int colourType = PNG_COLOR_TYPE_RGB, depth = 8;
    QByteArray icc;
    double gamma = 0;
};

// Samples in PNG's own order and depth (16-bit ones big-endian).
QByteArray writePng(const Png& p, int width, int height, const std::vector<std::uint8_t>& px) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep d, size_t n) {
            // libpng hands over the file piece by piece; each piece is appended to out, reached
            // through the io pointer set below.
            static_cast<QByteArray*>(png_get_io_ptr(s))->append(reinterpret_cast<char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), p.depth, p.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!p.icc.isEmpty())
        png_set_iCCP(png, info, "chart", 0, reinterpret_cast<png_const_bytep>(p.icc.constData()),
                     png_uint_32(p.icc.size()));
    if (p.gamma > 0) png_set_gAMA(png, info, p.gamma);
    png_write_info(png, info);
    // The row length comes from the data itself, so it fits any colour type and depth: ten
    // 16-pixel patches of 16-bit grey are 320 bytes a row. px must hold exactly height rows.
    const size_t rowBytes = px.size() / size_t(height);
    for (int y = 0; y < height; ++y)
        png_write_row(png, px.data() + size_t(y) * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

using Sample = std::vector<double>; // a chart entry as transicc reads it

// What transicc, LittleCMS's own converter, makes of samples in the profile: perceptual intent
// with black-point compensation, into its built-in sRGB, clipped to what a file holds.
std::vector<std::array<double, 3>> transicc(const QByteArray& profile,
                                            const std::vector<Sample>& samples) {
    TempDir dir;
    dir.write("in.icc", profile);
    QProcess p;
    // Intent 0 is perceptual, -b compensates the black point, and -n leaves bare numbers in the
    // output, which the loop below reads three at a time.
    p.start("transicc", {"-t", "0", "-b", "-n", "-i", dir.path("in.icc"), "-o", "*sRGB"});
    std::ostringstream in;
    for (const Sample& s : samples) {
        for (double v : s)
            in << v << ' ';
        in << '\n';
    }
    // One sample a line on its standard input; closing the channel tells transicc that no more
    // will come, so that it ends instead of waiting.
    p.write(QByteArray::fromStdString(in.str()));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(20000)) << "transicc (Debian's liblcms2-utils) did not run";
    std::istringstream got(p.readAllStandardOutput().toStdString());
    std::vector<std::array<double, 3>> out;
    for (std::array<double, 3> rgb; got >> rgb[0] >> rgb[1] >> rgb[2];) {
        // Colours outside sRGB come back below 0 or above 255, while an 8-bit picture can only
        // hold the nearest end of the range.
        for (double& v : rgb)
            v = std::clamp(v, 0.0, 255.0);
        out.push_back(rgb);
    }
    // A missing or short answer must fail here: spreadOf goes by the number of expected colours,
    // and with none it would report a perfect spread of 0.
    EXPECT_EQ(out.size(), samples.size());
    return out;
}

using colour::deltaE2000;

// A chart of every mix of a few levels in each channel.
std::vector<std::vector<std::uint8_t>> chart(int channels, std::initializer_list<int> levels) {
    // Starts from one empty entry, and each pass extends every entry by every level, so n levels
    // in c channels give n^c entries. The last channel changes fastest: with levels 0, 60, ...
    // entry 1 of an RGB chart is (0, 0, 60).
    std::vector<std::vector<std::uint8_t>> out{{}};
    for (int c = 0; c < channels; ++c) {
        std::vector<std::vector<std::uint8_t>> next;
        for (const auto& partial : out)
            for (int l : levels) {
                auto e = partial;
                e.push_back(std::uint8_t(l));
                next.push_back(e);
            }
        out = next;
    }
    return out;
}

// The chart as a picture of patches in a row.
std::vector<std::uint8_t> patches(const std::vector<std::vector<std::uint8_t>>& entries,
                                  int channels) {
    // Entry i fills columns 16 i to 16 i + 15 of every row, the layout patchColour reads back.
    const int w = int(entries.size()) * kPatch;
    std::vector<std::uint8_t> px(size_t(w) * kPatch * channels);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                px[(size_t(y) * w + x) * channels + c] = entries[size_t(x / kPatch)][size_t(c)];
    return px;
}

// Reads the middle of patch i, away from its neighbours: patch 2 at x = 40, y = 8.
std::array<double, 3> patchColour(const QImage& img, int i) {
    const QColor c = img.pixelColor(i * kPatch + kPatch / 2, kPatch / 2);
    return {double(c.red()), double(c.green()), double(c.blue())};
}

// Colour differences over a whole chart: the mean catches a general shift, the worst a single
// colour gone wrong.
struct Spread {
    double mean = 0, worst = 0;
};

// Compares patch i of the picture with expected[i], so the expected colours must be in the chart's
// order.
Spread spreadOf(const QImage& img, const std::vector<std::array<double, 3>>& expected) {
    Spread s;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double d = deltaE2000(patchColour(img, int(i)), expected[i]);
        s.mean += d / double(expected.size());
        s.worst = std::max(s.worst, d);
    }
    return s;
}

} // namespace

TEST(Colour, ProfiledPicturesMatchLittleCmsOwnConverter) {
    const auto rgbChart = chart(3, {0, 60, 130, 200, 255}); // 125 colours
    const auto cmykChart = chart(4, {0, 80, 170, 255});     // 256 colours
    const auto greyChart = chart(1, {0, 17, 40, 64, 100, 128, 160, 200, 230, 255});
    // Turns chart bytes into the units transicc expects; with k = 100/255 a level of 170 becomes
    // 66.7 percent ink.
    const auto asSamples = [](const std::vector<std::vector<std::uint8_t>>& entries, double k) {
        std::vector<Sample> out;
        for (const auto& e : entries) {
            Sample s;
            for (std::uint8_t v : e)
                s.push_back(v * k);
            out.push_back(s);
        }
        return out;
    };
    const auto wide = [](const std::vector<std::vector<std::uint8_t>>& e) {
        return int(e.size()) * kPatch;
    };
    // Each picture goes two ways to sRGB: its file through the decoder, and its chart values
    // through transicc with the profile named here. For the CMYK file without a profile that is
    // the built-in one, which the decoder is thus held to assume.
    const struct Case {
        const char* what;
        QByteArray file;
        QByteArray profile; // the reference's
        std::vector<Sample> samples;
    } cases[] = {
        {"Adobe RGB JPEG",
         writeJpeg({3, true, adobeRgb(), {}}, wide(rgbChart), kPatch, patches(rgbChart, 3)),
         adobeRgb(), asSamples(rgbChart, 1)},
        {"Display P3 PNG",
         writePng({PNG_COLOR_TYPE_RGB, 8, displayP3(), 0}, wide(rgbChart), kPatch,
                  patches(rgbChart, 3)),
         displayP3(), asSamples(rgbChart, 1)},
        {"ProPhoto PNG",
         writePng({PNG_COLOR_TYPE_RGB, 8, proPhoto(), 0}, wide(rgbChart), kPatch,
                  patches(rgbChart, 3)),
         proPhoto(), asSamples(rgbChart, 1)},
        // transicc takes ink in percent, grey and RGB as 0 to 255.
        {"CMYK JPEG with its profile, Adobe's inverted samples",
         writeJpeg({4, true, builtinCmykProfile(), {}}, wide(cmykChart), kPatch,
                   patches(cmykChart, 4)),
         builtinCmykProfile(), asSamples(cmykChart, 100.0 / 255)},
        {"CMYK JPEG without a profile, plain samples",
         writeJpeg({4, false, {}, {}}, wide(cmykChart), kPatch, patches(cmykChart, 4)),
         builtinCmykProfile(), asSamples(cmykChart, 100.0 / 255)},
        {"grey JPEG with a grey profile",
         writeJpeg({1, true, greyProfile(), {}}, wide(greyChart), kPatch, patches(greyChart, 1)),
         greyProfile(), asSamples(greyChart, 1)},
        {"16-bit grey PNG with a grey profile",
         writePng({PNG_COLOR_TYPE_GRAY, 16, greyProfile(), 0}, wide(greyChart), kPatch,
                  [&] {
                      // Each level is written twice, as the high and the low byte: 100 becomes
                      // 25700 of 65535, the same share of full scale as 100 of 255.
                      std::vector<std::uint8_t> px;
                      for (std::uint8_t v : patches(greyChart, 1)) {
                          px.push_back(v); // v * 257, big-endian: the same level in 16 bits
                          px.push_back(v);
                      }
                      return px;
                  }()),
         greyProfile(), asSamples(greyChart, 1)},
        {"grey PNG with a grey profile",
         writePng({PNG_COLOR_TYPE_GRAY, 8, greyProfile(), 0}, wide(greyChart), kPatch,
                  patches(greyChart, 1)),
         greyProfile(), asSamples(greyChart, 1)},
    };
    for (const Case& c : cases) {
        Warnings warnings;
        const QImage img = decodePictureData(c.file, "chart", 16384, kMaxDecodedPixels, &warnings);
        // The message is only built when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(warnings.empty()) << c.what << ": " << warnings.front();
        const Spread s = spreadOf(img, transicc(c.profile, c.samples));
        // A difference of about 1 is the least an eye can tell; the looser bound on the worst
        // patch leaves room for rounding in 8 bits.
        EXPECT_LT(s.mean, 1.0) << c.what;
        EXPECT_LT(s.worst, 3.0) << c.what;
    }
    // The example users meet: Adobe RGB's (60, 160, 90) is sRGB's (0, 161, 85) or so.
    std::vector<std::uint8_t> green(16 * 16 * 3);
    for (size_t i = 0; i < green.size(); i += 3) {
        green[i] = 60;
        green[i + 1] = 160;
        green[i + 2] = 90;
    }
    const QColor got =
        decodePictureData(writePng({PNG_COLOR_TYPE_RGB, 8, adobeRgb(), 0}, 16, 16, green),
                          "green.png", 16384)
            .pixelColor(8, 8);
    // In linear light sRGB's red is here about 1.4 x 0.041 - 0.4 x 0.359, below zero: the colour
    // lies outside sRGB, and its red is clipped to 0.
    EXPECT_LE(got.red(), 2);
    EXPECT_NEAR(got.green(), 161, 2);
    EXPECT_NEAR(got.blue(), 85, 2);
}

TEST(Colour, UntaggedAndSrgbPicturesKeepTheirPixelsAndBadProfilesAreWarnedOf) {
    // The ends, the middle and the levels right beside them, where a needless conversion would
    // most easily shift a value by one. 343 colours in all.
    const auto rgbChart = chart(3, {0, 1, 64, 127, 128, 254, 255});
    const int w = int(rgbChart.size()) * kPatch;
    const std::vector<std::uint8_t> px = patches(rgbChart, 3);
    // The references are the same pixels without any profile, through the same decoder, so what
    // JPEG itself loses is the same on both sides and the pictures can be compared exactly.
    const QImage plainPng = decodePictureData(writePng({}, w, kPatch, px), "plain.png", 16384);
    const QImage plainJpeg = decodePictureData(writeJpeg({}, w, kPatch, px), "plain.jpg", 16384);
    QByteArray damaged = adobeRgb();
    // Cut inside the 128-byte header every ICC profile begins with.
    damaged.truncate(60);
    const struct {
        const char* what;
        QByteArray file;
        // A reference to plainPng or plainJpeg: a PNG is compared with the PNG, a JPEG with the
        // JPEG.
        const QImage& same;
        bool warned;
    } cases[] = {
        {"PNG with an sRGB profile",
         writePng({PNG_COLOR_TYPE_RGB, 8, srgbProfileBytes(), 0}, w, kPatch, px), plainPng, false},
        {"PNG with sRGB's gamma", writePng({PNG_COLOR_TYPE_RGB, 8, {}, 0.45455}, w, kPatch, px),
         plainPng, false},
        {"JPEG with an sRGB profile", writeJpeg({3, true, srgbProfileBytes(), {}}, w, kPatch, px),
         plainJpeg, false},
        {"JPEG with a damaged profile", writeJpeg({3, true, damaged, {}}, w, kPatch, px), plainJpeg,
         true},
        {"JPEG with a CMYK profile on RGB",
         writeJpeg({3, true, builtinCmykProfile(), {}}, w, kPatch, px), plainJpeg, true},
        {"JPEG with its profile's markers twice",
         [&] {
             // A second set of the same markers: sequence numbers that repeat.
             QByteArray twice = writeJpeg({3, true, adobeRgb(), {}}, w, kPatch, px);
             const qsizetype app2 = twice.indexOf("\xff\xe2");
             // A marker's length is big-endian and counts its own two bytes but not the two of the
             // marker, so the whole segment is length + 2 bytes.
             const quint16 length = quint16(quint8(twice[app2 + 2]) << 8 | quint8(twice[app2 + 3]));
             twice.insert(app2, twice.mid(app2, length + 2));
             return twice;
         }(),
         plainJpeg, true},
        {"JPEG with a profile of random bytes",
         writeJpeg({3, true, QByteArray(3000, '\x5a'), {}}, w, kPatch, px), plainJpeg, true},
    };
    for (const auto& c : cases) {
        Warnings warnings;
        const QImage img =
            decodePictureData(c.file, "cover.jpg", 16384, kMaxDecodedPixels, &warnings);
        // Pixel for pixel, with no tolerance: an ignored or an sRGB profile must leave the picture
        // untouched.
        EXPECT_TRUE(img == c.same) << c.what;
        // Stops the test on a wrong count, so warnings[0] below exists.
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.what;
        if (c.warned) {
            // rfind from position 0 can match only at the very start, so the warning has to begin
            // with the picture's name.
            EXPECT_EQ(warnings[0].rfind("cover.jpg: its colour profile is ignored (", 0), 0u)
                << warnings[0];
            EXPECT_NE(warnings[0].find("); drawn as sRGB"), std::string::npos) << warnings[0];
        }
    }
}

TEST(Colour, SixteenBitPicturesAreConvertedFromTheirOwnDepth) {
    // Linear light in 16 bits: a dark level that truncating to 8 bits first would make black.
    // The expected values are sRGB's own encoding of the linear levels.
    const std::array<std::uint16_t, 5> levels = {0x0080, 0x0800, 0x3000, 0x8000, 0xFFFF};
    std::vector<std::uint8_t> px;
    for (int y = 0; y < kPatch; ++y)
        for (int i = 0; i < int(levels.size()) * kPatch; ++i)
            for (int c = 0; c < 3; ++c) {
                // High byte first, as PNG stores 16-bit samples.
                px.push_back(std::uint8_t(levels[size_t(i / kPatch)] >> 8));
                px.push_back(std::uint8_t(levels[size_t(i / kPatch)] & 0xFF));
            }
    const QImage img = decodePictureData(
        writePng({PNG_COLOR_TYPE_RGB, 16, {}, 1.0}, int(levels.size()) * kPatch, kPatch, px),
        "linear.png", 16384);
    for (size_t i = 0; i < levels.size(); ++i) {
        const double linear = levels[i] / 65535.0;
        // For 0x0080 this is 12.92 x 0.00195 = 0.025, about 6 of 255; for 0x8000 about 188.
        const double srgb =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        EXPECT_NEAR(img.pixelColor(int(i) * kPatch + 8, 8).red(), srgb * 255, 1.0) << i;
    }
    EXPECT_GT(img.pixelColor(8, 8).red(), 3); // 0x0080 of 65535, not 0 of 255
}

namespace {

// An EXIF block (as JPEG's APP1 holds it) with only an orientation.
QByteArray exifWithOrientation(int orientation) {
    // The length is given because the text holds zero bytes, at the first of which a plain C
    // string would end.
    QByteArray e("Exif\0\0", 6);
    e += QByteArray::fromHex("49492a0008000000"); // little-endian TIFF header, first IFD at 8
    e += QByteArray::fromHex("0100");             // one entry
    e += QByteArray::fromHex("1201030001000000"); // orientation, SHORT, one value
    // The entry's value field is four bytes: the little-endian SHORT, low byte first, then two
    // bytes of padding.
    e += char(orientation);
    e += QByteArray(3, '\0');
    e += QByteArray(4, '\0'); // no next IFD
    return e;
}

} // namespace

TEST(Orientation, PhotosComeUprightForEveryExifOrientation) {
    // Stored 32 x 16: red in the top-left 8 x 8 block, green in the top-right one, grey elsewhere.
    const int w = 32, h = 16;
    // Grey everywhere first; the marks are then set over it, each filling one 8 x 8 block of the
    // JPEG so that its edges stay sharp.
    std::vector<std::uint8_t> px(size_t(w) * h * 3, 128);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* red = &px[(size_t(y) * w + x) * 3];
            // The green mark's columns are 24 to 31, the last eight of the row.
            std::uint8_t* green = &px[(size_t(y) * w + (w - 8 + x)) * 3];
            red[0] = 255, red[1] = red[2] = 0;
            green[1] = 255, green[0] = green[2] = 0;
        }
    // Where EXIF says the stored first row and column are seen: the corners each mark shows in.
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
    // Two marks on one edge tell all eight orientations apart, mirrored ones included. Orientation
    // 6 turns the stored picture a quarter clockwise: red goes from top left to top right, green
    // from top right to bottom right.
    const struct {
        int orientation;
        Corner red, green;
    } cases[] = {
        {1, TopLeft, TopRight},       {2, TopRight, TopLeft},   {3, BottomRight, BottomLeft},
        {4, BottomLeft, BottomRight}, {5, TopLeft, BottomLeft}, {6, TopRight, BottomRight},
        {7, BottomRight, TopRight},   {8, BottomLeft, TopLeft},
    };
    for (const auto& c : cases) {
        const QByteArray file =
            writeJpeg({3, true, {}, exifWithOrientation(c.orientation)}, w, h, px);
        const QImage img = decodePictureData(file, "photo.jpg", 16384);
        // Orientations 5 to 8 swap the sides, so 32 x 16 is seen as 16 x 32.
        const QSize upright = c.orientation >= 5 ? QSize(h, w) : QSize(w, h);
        ASSERT_EQ(img.size(), upright) << c.orientation;
        // The size told without decoding has to be the upright one too, or it would disagree with
        // the picture that follows.
        EXPECT_EQ(claimedPictureSize(file, "photo.jpg"), upright) << c.orientation;
        const auto at = [&](Corner k) {
            // Three pixels in from the edges, well within an 8 x 8 mark whichever corner it lies
            // in.
            const int x = k == TopLeft || k == BottomLeft ? 3 : upright.width() - 4;
            const int y = k == TopLeft || k == TopRight ? 3 : upright.height() - 4;
            return img.pixelColor(x, y);
        };
        // The grey of 128 passes neither bound, so a mark in the wrong corner fails both checks.
        EXPECT_GT(at(c.red).red(), 200) << c.orientation;
        EXPECT_LT(at(c.red).green(), 60) << c.orientation;
        EXPECT_GT(at(c.green).green(), 200) << c.orientation;
        EXPECT_LT(at(c.green).red(), 60) << c.orientation;
    }
    // A picture stored turned has no row reader: its rows do not come top first.
    EXPECT_EQ(openPictureRows(writeJpeg({3, true, {}, exifWithOrientation(6)}, w, h, px), "p"),
              nullptr);
    // The same picture stored upright does get a reader, so it is the orientation that denied it
    // above.
    EXPECT_NE(openPictureRows(writeJpeg({3, true, {}, exifWithOrientation(1)}, w, h, px), "p"),
              nullptr);
}

TEST(Limits, APictureTooLargeToReadNamesItsSizeAndTheLimit) {
    // A PNG whose header claims 20000 x 20000: refused before its pixels, for its size.
    const auto chunk = [](const char* type, const QByteArray& data) {
        // Builds a PNG chunk: the data's length in four big-endian bytes, the type, the data and a
        // checksum.
        QByteArray c;
        for (int s = 24; s >= 0; s -= 8)
            c += char(data.size() >> s);
        c += QByteArray(type, 4) + data;
        // The checksum covers the type and the data but not the length, hence the four bytes
        // skipped.
        const uLong crc =
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.constData() + 4),
                  uInt(c.size() - 4));
        for (int s = 24; s >= 0; s -= 8)
            c += char(crc >> s);
        return c;
    };
    const QByteArray ihdr = QByteArray::fromHex("00004e2000004e200802000000");
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                           chunk("IDAT", QByteArray::fromHex("789c030000000001")) +
                           chunk("IEND", {});
    try {
        // 400 million pixels are claimed, but the data holds none of them; reaching the pixels
        // would give another error than the one compared below.
        decodePictureData(png, "vast.png", 16384);
        ADD_FAILURE() << "decoded";
    } catch (const BitmapLoadingFailed& e) {
        EXPECT_STREQ(e.what(), "Loading bitmap failed (vast.png): 20000 x 20000 pixels is more "
                               "than the limit of 268435456.");
    }
}

TEST(Limits, APictureWithoutAnOpaquePixelIsWarnedOf) {
    // Every alpha is 0. The picture still decodes, and only the warning tells of it.
    std::vector<std::uint8_t> clear(8 * 8 * 4, 0);
    Warnings warnings;
    decodePictureData(writePng({PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, 0}, 8, 8, clear), "clear.png",
                      16384, kMaxDecodedPixels, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "clear.png: the picture has no opaque pixel; its face shows the walls' "
                           "colour through it");
}

TEST(Limits, DrawnPicturesThatWouldNotEndAreRefusedAtOnce) {
    // A few hundred bytes each: a pattern repeated trillions of times, an image of 300000 x 300000
    // pixels. Neither may hold the program up.
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"pattern-of-many-tiles.pdf", "page 1 of the PDF repeats a pattern"},
        {"image-of-300000-square.pdf",
         "page 1 of the PDF holds an image of 300000 x 300000 pixels, more than the 268435456 it "
         "may"},
    };
    // An SVG of 3000 curves, each up and down the whole picture: tiny, and seconds to draw.
    QByteArray curves = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"600\">"
                        "<path fill=\"#202020\" d=\"M0,0";
    // Each curve starts where the last one ended, near the top at y = 3, and is pulled towards y =
    // 600 by its second control point, so the curves overlap across the whole width.
    for (int i = 0; i < 3000; ++i)
        curves += QByteArray(" C") + QByteArray::number(i % 400) + ",0 " +
                  QByteArray::number(i % 400) + ",600 " + QByteArray::number((i * 7) % 400) + ",3";
    curves += "\"/></svg>";
    try {
        decodePictureData(curves, "curves.svg", 16384);
        ADD_FAILURE() << "curves.svg was drawn";
    } catch (const BitmapLoadingFailed& e) {
        // Only part of the message is compared; any other kind of exception would fail the test as
        // well.
        EXPECT_NE(std::string(e.what()).find("it would take too long to draw"), std::string::npos)
            << e.what();
    }
    for (const auto& c : cases) {
        QFile f(QStringLiteral(VELTRANO_TEST_DATA "/") + c.file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.file;
        try {
            decodePictureData(f.readAll(), c.file, 16384);
            ADD_FAILURE() << c.file << " was drawn";
        } catch (const BitmapLoadingFailed& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(Colour, ALargePicturesColoursConvertedBesideItsDecodingAreTheRowByRowOnes) {
    // 1200 x 900: enough that its rows are converted on helper threads as they are decoded.
    const int w = 1200, h = 900;
    std::vector<std::uint8_t> px(size_t(w) * h * 3);
    // Noise that is the same on every run: a byte of the index times a large odd constant. Rows
    // swapped, skipped or converted twice would not match by chance.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = std::uint8_t((i * 2654435761u) >> 24);
    const QByteArray file = writeJpeg({3, true, adobeRgb(), {}}, w, h, px);
    const QImage whole = decodePictureData(file, "big.jpg", 16384);
    // The same file in bands of a few rows, each converted where it is decoded.
    const std::unique_ptr<RowReader> rows = openPictureRows(file, "big.jpg");
    ASSERT_NE(rows, nullptr);
    // QImage's == compares the format as well as the pixels, so the bands are gathered in the
    // format the whole picture is expected in.
    QImage banded(w, h, QImage::Format_RGBA8888_Premultiplied);
    // Bands must be read in order from the top. 900 rows make 112 bands of 8 and a last one of 4,
    // which std::min keeps from running past the image.
    for (int y = 0; y < h; y += 8)
        readPictureRows(*rows, "big.jpg", banded.scanLine(y), banded.bytesPerLine(),
                        std::min(8, h - y));
    EXPECT_TRUE(whole == banded);
    // Damaged half-way (its end still there), it fails as any damaged file, the helpers stopped
    // on the way.
    QByteArray damaged = file;
    for (qsizetype i = file.size() / 2; i < file.size() / 2 + 4000; ++i)
        damaged[i] = char(0xFF);
    EXPECT_THROW(decodePictureData(damaged, "damaged.jpg", 16384), BitmapLoadingFailed);
}
