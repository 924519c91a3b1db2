// How close decoded colours come to LittleCMS's own converter (bench_colour_accuracy): for each
// kind of profiled picture a user brings (Adobe RGB, Display P3 and ProPhoto RGB, a CMYK JPEG
// with its profile and one without, whose colours come through the built-in coated press
// profile, and grey), a chart of patches decoded by image::decodePictureData, each patch's
// centre against what transicc -t 0 -b (perceptual, black-point compensation, into its built-in
// sRGB; Debian's liblcms2-utils) makes of the same samples. Prints the mean and the largest
// CIEDE2000 (LittleCMS's cmsCIE2000DeltaE) of each chart, and the sample of the largest.
#include "ColourProfile.h"
#include "Decode.h"

#include <QProcess>
#include <QTemporaryDir>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Takes over the profile handle and closes it, so a caller must not use or close it again. The
// first cmsSaveProfileToMem call, given no buffer, only reports the size needed; the second fills
// the array made to that size.
QByteArray saved(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray bytes(int(n), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// Profiles made by LittleCMS from each colour space's published primaries and curve, as
// tests/ColourTest.cpp makes them.
QByteArray rgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    // One curve serves red, green and blue alike. This function owns it: LittleCMS stores its own
    // copy in the profile, so the curve is freed here, once, although it stands in the array three
    // times.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(p);
}

// Each triple is x, y and Y: the chromaticity, then a luminance of 1.
const cmsCIExyY kD65{0.3127, 0.3290, 1}, kD50{0.3457, 0.3585, 1};

QByteArray adobeRgb() {
    return rgbProfile(kD65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                      cmsBuildGamma(nullptr, 563.0 / 256));
}

QByteArray displayP3() {
    // Parametric type 4 takes g, a, b, c, d: (a*x + b)^g from d upwards and c*x below it. So 0.02
    // lies on the straight part and gives 0.02 / 12.92 = 0.00155, while 1 gives (1/1.055 +
    // 0.055/1.055)^2.4 = 1.
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return rgbProfile(kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                      cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
}

QByteArray proPhoto() {
    return rgbProfile(kD50, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}},
                      cmsBuildGamma(nullptr, 1.8));
}

QByteArray greyProfile() {
    // As in rgbProfile, the curve is this function's to free once the profile exists, and saved()
    // closes the profile.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saved(p);
}

// Patches of 16 x 16 pixels in a row: at quality 100 without chroma subsampling, flat 8 x 8
// blocks come out of a JPEG as they went in, so a patch's centre holds the chart's own value.
constexpr int kPatch = 16;

using Entry = std::vector<std::uint8_t>;

// Every mix of the levels in each channel.
std::vector<Entry> chart(int channels, std::initializer_list<int> levels) {
    // Starts from a single empty entry and lengthens every partial entry by each level in turn,
    // once per channel, so the result has levels^channels entries and the last channel changes
    // fastest. Two channels with levels 0 and 255 give (0,0), (0,255), (255,0), (255,255).
    std::vector<Entry> out{{}};
    for (int c = 0; c < channels; ++c) {
        std::vector<Entry> next;
        for (const Entry& partial : out)
            for (int l : levels) {
                Entry e = partial;
                e.push_back(std::uint8_t(l));
                next.push_back(e);
            }
        out = next;
    }
    return out;
}

// Lays the entries out left to right as interleaved samples, all rows alike. Columns 0 to 15 show
// entry 0, 16 to 31 entry 1, and so on; every entry must hold at least the given number of
// channels.
std::vector<std::uint8_t> patches(const std::vector<Entry>& entries, int channels) {
    const int w = int(entries.size()) * kPatch;
    std::vector<std::uint8_t> px(std::size_t(w) * kPatch * channels);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                px[(std::size_t(y) * w + x) * channels + c] = entries[std::size_t(x / kPatch)][c];
    return px;
}

// CMYK as Adobe's programs store it (inverted, with their marker) or plain.
QByteArray writeJpeg(int components, bool adobe, const QByteArray& icc,
                     const std::vector<Entry>& entries) {
    // The longest chart, 625 entries, makes a row of 10000 pixels, within the 65500 that libjpeg
    // accepts.
    const int width = int(entries.size()) * kPatch;
    const std::vector<std::uint8_t> px = patches(entries, components);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress. libjpeg's standard one
    // prints its message and exits the process, which is why no call below is checked.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the output itself and enlarges it as needed.
    // The pointer and size are final only after jpeg_finish_compress, and the buffer is then ours
    // to free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = kPatch;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Reads in_color_space to choose the file's colour space and sampling, so it has to follow
    // that assignment and precede the settings below, which it would otherwise overwrite.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    // The defaults halve the chroma resolution of a YCbCr file, which would blend neighbouring
    // patches at their edges; factors of 1 keep every component at full size.
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // jpeg_set_defaults turns the Adobe marker on for CMYK, so plain ink values need it turned
    // off: decodedSamples takes the marker as the sign of inverted samples.
    if (components == 4) c.write_Adobe_marker = adobe;
    jpeg_start_compress(&c, TRUE);
    // The profile's markers belong between jpeg_start_compress and the first scanline; libjpeg
    // refuses them at any other point.
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.constData()),
                               unsigned(icc.size()));
    std::vector<std::uint8_t> row(std::size_t(width) * components);
    while (c.next_scanline < c.image_height) {
        const std::uint8_t* src = px.data() + std::size_t(c.next_scanline) * row.size();
        // With the Adobe marker, ink 64 is stored as 191 and full ink, 255, as 0.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = components == 4 && adobe ? std::uint8_t(255 - src[i]) : src[i];
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // QByteArray copies the bytes, so libjpeg's buffer can be freed straight after;
    // jpeg_destroy_compress does not free it.
    QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return bytes;
}

QByteArray writePng(int colourType, const QByteArray& icc, const std::vector<Entry>& entries) {
    const int channels = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    const int width = int(entries.size()) * kPatch;
    const std::vector<std::uint8_t> px = patches(entries, channels);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    // Sends libpng's output to the byte array, which libpng hands back to the callback as its I/O
    // pointer. The array must therefore outlive the write calls.
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep d, size_t n) {
            static_cast<QByteArray*>(png_get_io_ptr(s))->append(reinterpret_cast<char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), kPatch, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Set before png_write_info, because the profile's chunk has to stand ahead of the pixel data.
    png_set_iCCP(png, info, "chart", 0, reinterpret_cast<png_const_bytep>(icc.constData()),
                 png_uint_32(icc.size()));
    png_write_info(png, info);
    for (int y = 0; y < kPatch; ++y)
        png_write_row(png, px.data() + std::size_t(y) * width * channels);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The samples at the patches' centres as libjpeg decodes them, without any colour conversion:
// JPEG's own rounding (of YCbCr, of YCCK) moves some by a step, apart from what the profile does.
std::vector<Entry> decodedSamples(const QByteArray& file, std::size_t count) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Known only once the header is read. Both CMYK and YCCK files with the Adobe marker count as
    // inverted, and their samples are turned back below so that they compare with the chart's ink
    // values.
    const bool inverted =
        d.saw_Adobe_marker && (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK);
    if (d.jpeg_color_space == JCS_YCCK) d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    const int n = d.output_components;
    std::vector<std::uint8_t> row(std::size_t(d.output_width) * n);
    // Reads rows 0 to 8 into the same buffer, each over the last, so it ends up holding row 8, the
    // middle of the patches.
    while (int(d.output_scanline) <= kPatch / 2) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
    }
    // The remaining rows are unread, and jpeg_finish_decompress would treat that as an error;
    // aborting drops them.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::vector<Entry> out;
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        for (int c = 0; c < n; ++c) {
            // Entry 2 is sampled at column 2 * 16 + 8 = 40, times the components per pixel.
            const std::uint8_t v = row[(i * kPatch + kPatch / 2) * n + std::size_t(c)];
            e.push_back(inverted ? std::uint8_t(255 - v) : v);
        }
        out.push_back(e);
    }
    return out;
}

using Rgb = std::array<double, 3>;

// transicc's sRGB for each entry; it takes ink in percent, RGB and grey as 0 to 255.
std::vector<Rgb> transicc(const QByteArray& profile, const std::vector<Entry>& entries, bool ink) {
    // The folder and the profile in it are deleted when this object goes out of scope, so it has
    // to live until transicc has finished.
    QTemporaryDir dir;
    QFile f(dir.filePath("in.icc"));
    if (!f.open(QIODevice::WriteOnly) || f.write(profile) != profile.size()) std::exit(1);
    // Closing flushes the profile to disk before the other process opens it.
    f.close();
    QProcess p;
    // -n asks for terse output, bare numbers without labels, which the parsing below depends on.
    p.start("transicc", {"-t", "0", "-b", "-n", "-i", f.fileName(), "-o", "*sRGB"});
    std::ostringstream in;
    for (const Entry& e : entries) {
        // Ink 64 is sent as 64 * 100 / 255 = 25.098 percent, grey or RGB 64 as 64.
        for (std::uint8_t v : e)
            in << (ink ? v * 100.0 / 255 : double(v)) << ' ';
        in << '\n';
    }
    p.write(QByteArray::fromStdString(in.str()));
    // transicc reads until its input ends, so without this it would go on waiting and the call
    // below would time out after a minute.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        std::fprintf(stderr, "transicc (Debian's liblcms2-utils) did not run\n");
        std::exit(1);
    }
    std::istringstream got(p.readAllStandardOutput().toStdString());
    std::vector<Rgb> out;
    // Stops at the first text that is not a number or at an incomplete triple.
    for (Rgb rgb; got >> rgb[0] >> rgb[1] >> rgb[2];) {
        for (double& v : rgb)
            v = std::clamp(v, 0.0, 255.0); // what a file can hold
        out.push_back(rgb);
    }
    // Results are matched to patches by position alone, so a missing or surplus colour would shift
    // the comparison; the run ends instead.
    if (out.size() != entries.size()) {
        std::fprintf(stderr, "transicc gave %zu colours for %zu\n", out.size(), entries.size());
        std::exit(1);
    }
    return out;
}

// Takes two sRGB colours on the 0 to 255 scale, brings both to Lab through one transform and
// returns their CIEDE2000 distance. The transform is built on the first call and kept until exit;
// the two profiles can be closed as soon as it exists.
double deltaE2000(const Rgb& a, const Rgb& b) {
    static cmsHTRANSFORM toLab = [] {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
        return t;
    }();
    cmsCIELab la, lb;
    // LittleCMS's floating-point RGB runs from 0 to 1.
    const double ia[3] = {a[0] / 255, a[1] / 255, a[2] / 255};
    const double ib[3] = {b[0] / 255, b[1] / 255, b[2] / 255};
    cmsDoTransform(toLab, ia, &la, 1);
    cmsDoTransform(toLab, ib, &lb, 1);
    return cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
}

// Joins the samples with single spaces, as in "0 64 255".
std::string sampleText(const Entry& e) {
    std::string s;
    for (std::uint8_t v : e)
        s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

} // namespace

int main() {
    const auto rgbChart = chart(3, {0, 40, 90, 140, 190, 230, 255}); // 343 colours
    const auto cmykChart = chart(4, {0, 64, 128, 191, 255});         // 625 colours
    std::vector<Entry> greyChart; // every fourth level and white: 65
    for (int v = 0; v < 256; v += 4)
        greyChart.push_back({std::uint8_t(v)});
    // The loop ends at 252, so white is added by hand.
    greyChart.push_back({255});
    const QByteArray press = image::builtinCmykProfile();
    const struct Case {
        const char* what;
        QByteArray file;
        QByteArray profile; // transicc's
        // A reference, so the charts above must outlive the cases.
        const std::vector<Entry>& entries;
        bool ink;
    } cases[] = {
        {"Adobe RGB (1998) JPEG", writeJpeg(3, false, adobeRgb(), rgbChart), adobeRgb(), rgbChart,
         false},
        {"Display P3 PNG", writePng(PNG_COLOR_TYPE_RGB, displayP3(), rgbChart), displayP3(),
         rgbChart, false},
        {"ProPhoto RGB PNG", writePng(PNG_COLOR_TYPE_RGB, proPhoto(), rgbChart), proPhoto(),
         rgbChart, false},
        {"CMYK JPEG with its profile (FOGRA39, Adobe's inverted)",
         writeJpeg(4, true, press, cmykChart), press, cmykChart, true},
        {"CMYK JPEG without a profile (built-in FOGRA39)", writeJpeg(4, false, {}, cmykChart),
         press, cmykChart, true},
        {"grey JPEG (gamma 1.8 grey profile)", writeJpeg(1, false, greyProfile(), greyChart),
         greyProfile(), greyChart, false},
        {"grey PNG (gamma 1.8 grey profile)",
         writePng(PNG_COLOR_TYPE_GRAY, greyProfile(), greyChart), greyProfile(), greyChart, false},
    };
    std::printf("CIEDE2000 of decodePictureData's colours against transicc -t 0 -b -o *sRGB: of "
                "the chart's samples, and (JPEG) of the samples libjpeg decodes\n");
    std::printf("%-55s %7s %7s %7s  %-20s %7s %7s\n", "picture", "colours", "mean", "max",
                "largest at", "decoded", "max");
    int failed = 0;
    for (const Case& c : cases) {
        image::Warnings warnings;
        const QImage img =
            image::decodePictureData(c.file, "chart", 16384, image::kMaxDecodedPixels, &warnings);
        // A picture that decodes with warnings counts as failed, yet its colours are still
        // measured and printed.
        failed += !warnings.empty();
        // Compares the decoded image with transicc's answer for the given samples and returns the
        // mean and largest difference. The image side is the same in each call; only the samples
        // behind the expected colours change.
        const auto spread = [&](const std::vector<Entry>& samples, std::size_t* worstAt) {
            const std::vector<Rgb> expected = transicc(c.profile, samples, c.ink);
            double mean = 0, worst = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // Patch 3 is read at column 3 * 16 + 8 = 56, row 8.
                const QColor got = img.pixelColor(int(i) * kPatch + kPatch / 2, kPatch / 2);
                const double d = deltaE2000(
                    {double(got.red()), double(got.green()), double(got.blue())}, expected[i]);
                mean += d / double(expected.size());
                // A strict comparison, so the first of equal maxima is reported; if every
                // difference is zero the index keeps the caller's 0.
                if (d > worst) {
                    worst = d;
                    if (worstAt) *worstAt = i;
                }
            }
            return std::pair{mean, worst};
        };
        std::size_t worstAt = 0;
        const auto [mean, worst] = spread(c.entries, &worstAt);
        // JPEG files begin with the bytes FF D8. PNG is lossless, so a second comparison against
        // its decoded samples would only repeat the first, and dashes are printed instead.
        const bool jpeg = c.file.startsWith("\xff\xd8");
        const std::string at = (c.ink ? "ink " : "") + sampleText(c.entries[worstAt]);
        if (jpeg) {
            const auto [dmean, dworst] = spread(decodedSamples(c.file, c.entries.size()), nullptr);
            std::printf("%-55s %7zu %7.3f %7.3f  %-20s %7.3f %7.3f\n", c.what, c.entries.size(),
                        mean, worst, at.c_str(), dmean, dworst);
        } else {
            std::printf("%-55s %7zu %7.3f %7.3f  %-20s %7s %7s\n", c.what, c.entries.size(), mean,
                        worst, at.c_str(), "-", "-");
        }
        for (const std::string& w : warnings)
            std::printf("  warning: %s\n", w.c_str());
    }
    // The exit status reflects decoder warnings only; a large colour difference shows in the table
    // but does not fail the run.
    return failed ? 1 : 0;
}
