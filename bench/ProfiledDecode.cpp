// What a colour profile adds to a JPEG's decode (bench_profiled_decode [RUNS] [ONLY]): a
// photo-like 4000 x 3000 picture and a 1500 x 2250 cover, each as an untagged JPEG, the same
// pixels tagged with Adobe RGB (1998), and as a CMYK JPEG (Adobe's inverted samples) carrying
// the coated press profile, all decoded by image::decodePictureData as a shot's pictures are. The
// files of one size are decoded in turn, so that a busy machine weighs on each alike; medians of
// RUNS (default 15), the ratio of each to the untagged file of the same run, libjpeg's own share
// and a hash of the decoded pixels (the same hash from two builds: the same bytes). Then the
// conversion alone, a row at a time, against the same transform made by LittleCMS with its own
// formatters and without its cache, as image/ made it before (the reference), taken in turn; how
// many colours of every 8-bit RGB colour, every grey and spreads of the other layouts differ from
// the reference's (0 is the only right answer); and what the first decode with a profile not
// seen before pays to make its transform, which is kept. ONLY (photo-rgb, photo-adobe,
// photo-cmyk, cover-...) makes that one file and decodes it RUNS times, for a profiler.
#include "ColourProfile.h"
#include "Decode.h"

#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F> double msOf(F&& f) {
    const auto t = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// An ICC profile made by LittleCMS from a colour space's published primaries and curve, as
// tests/ColourTest.cpp makes them; a description gives bytes, and so a transform, of their own.
QByteArray rgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve,
                      const char* description = nullptr) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (description) {
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray bytes(int(n), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

QByteArray adobeRgb(const char* description = nullptr) {
    return rgbProfile({0.3127, 0.3290, 1}, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                      cmsBuildGamma(nullptr, 563.0 / 256), description);
}

cmsToneCurve* srgbCurve() {
    const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

QByteArray greyProfileBytes() {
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

// Smooth value noise: a lattice of random levels every cell pixels, blended bilinearly.
class Noise {
public:
    Noise(int width, int height, int cell, std::mt19937& rng)
        : cell_(cell), cols_(width / cell + 2), levels_(std::size_t(cols_) * (height / cell + 2)) {
        std::uniform_real_distribution<float> d(-1, 1);
        for (float& l : levels_)
            l = d(rng);
    }
    float at(int x, int y) const {
        const int cx = x / cell_, cy = y / cell_;
        const float fx = float(x % cell_) / cell_, fy = float(y % cell_) / cell_;
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const auto l = [&](int i, int j) { return levels_[std::size_t(j) * cols_ + i]; };
        const float top = l(cx, cy) + (l(cx + 1, cy) - l(cx, cy)) * sx;
        const float bottom = l(cx, cy + 1) + (l(cx + 1, cy + 1) - l(cx, cy + 1)) * sx;
        return top + (bottom - top) * sy;
    }

private:
    int cell_, cols_;
    std::vector<float> levels_;
};

// Photo-like RGB: broad areas of colour, texture at several scales and a little sensor grain,
// which compresses to a camera file's few bits a pixel rather than a flat chart's fraction.
std::vector<std::uint8_t> photoPixels(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Noise> octaves;
    for (int channel = 0; channel < 3; ++channel)
        for (int cell : {width / 3, 160, 40, 9, 3})
            octaves.emplace_back(width, height, cell, rng);
    const float weights[5] = {70, 35, 18, 12, 8};
    std::normal_distribution<float> grain(0, 4.f);
    std::vector<std::uint8_t> px(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float shade = 0.75f + 0.25f * float(y) / height; // light falling off
            for (int c = 0; c < 3; ++c) {
                float v = 128;
                for (int o = 0; o < 5; ++o)
                    v += weights[o] * octaves[std::size_t(c * 5 + o)].at(x, y);
                v = v * shade + grain(rng);
                px[(std::size_t(y) * width + x) * 3 + c] = std::uint8_t(std::clamp(v, 0.f, 255.f));
            }
        }
    return px;
}

// A cover: a photo over its upper three fifths, below it a flat panel with a title block and
// rules of flat colour, as designed covers have.
std::vector<std::uint8_t> coverPixels(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> px = photoPixels(width, height, seed);
    const auto fill = [&](int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g,
                          std::uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * width + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    const int top = height * 3 / 5;
    fill(0, top, width, height, 24, 46, 82);
    fill(width / 10, top + height / 20, width * 9 / 10, top + height / 8, 236, 196, 64);
    for (int i = 0; i < 6; ++i)
        fill(width / 10, top + height / 6 + i * height / 30, width * (5 + i % 4) / 10,
             top + height / 6 + i * height / 30 + height / 90, 220, 224, 230);
    return px;
}

// The same picture as ink: grey component replacement, stored as Adobe's programs do, inverted.
std::vector<std::uint8_t> cmykOf(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out(rgb.size() / 3 * 4);
    for (std::size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
        const int c = 255 - rgb[i], m = 255 - rgb[i + 1], y = 255 - rgb[i + 2];
        const int k = std::min({c, m, y}) * 3 / 4;
        const int ink[4] = {c - k, m - k, y - k, k};
        for (int j = 0; j < 4; ++j)
            out[o + j] = std::uint8_t(255 - ink[j]);
    }
    return out;
}

// A camera's file: quality 90, chroma at half resolution (CMYK at full, as Adobe's programs write
// it), the profile in APP2 markers.
QByteArray writeJpeg(int components, int width, int height, const std::vector<std::uint8_t>& px,
                     const QByteArray& icc) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (components == 4) {
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        c.write_Adobe_marker = TRUE;
    }
    jpeg_start_compress(&c, TRUE);
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.constData()),
                               unsigned(icc.size()));
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(px.data() + std::size_t(c.next_scanline) * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

struct File {
    std::string name;
    QByteArray bytes;
    std::vector<double> ms, bareMs;
};

// libjpeg alone into a buffer used again (no picture allocated, no colours converted): RGBA as
// the reader asks for it, CMYK as it is stored.
void bareDecode(const QByteArray& bytes, std::vector<std::uint8_t>& buffer) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space =
        d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    buffer.resize(std::size_t(d.output_width) * d.output_height * 4);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = buffer.data() + std::size_t(d.output_scanline) * d.output_width * 4;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

QImage decode(const File& f) {
    image::Warnings warnings;
    QImage img = image::decodePictureData(f.bytes, "picture.jpg", 16384, image::kMaxDecodedPixels,
                                          &warnings);
    if (img.isNull() || !warnings.empty()) {
        std::fprintf(stderr, "%s: %s\n", f.name.c_str(),
                     warnings.empty() ? "not decoded" : warnings.front().c_str());
        std::exit(1);
    }
    return img;
}

// FNV-1a of the decoded pixels, to tell whether two builds decode a file to the same bytes.
std::uint64_t hashOf(const QImage& img) {
    std::uint64_t h = 14695981039346656037ull;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* p = img.constScanLine(y);
        for (qsizetype i = 0; i < qsizetype(img.width()) * 4; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// The conversion as LittleCMS makes it with nothing of ours: its own context, its own formatters,
// no one-pixel cache; the same profile, intent and black-point compensation as image/ asks for.
// What image::transformToSrgb hands must give its colour bytes.
class Reference {
public:
    Reference(const QByteArray& profile, cmsUInt32Number format)
        : ctx_(cmsCreateContext(nullptr, nullptr)) {
        cmsHPROFILE in =
            cmsOpenProfileFromMemTHR(ctx_, profile.constData(), cmsUInt32Number(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(ctx_);
        t_ = cmsCreateTransformTHR(ctx_, in, format, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                   cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
        cmsCloseProfile(in);
        cmsCloseProfile(srgb);
    }
    ~Reference() {
        cmsDeleteTransform(t_);
        cmsDeleteContext(ctx_);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    void run(const void* in, std::uint8_t* out, int pixels) const {
        cmsDoTransform(t_, in, out, cmsUInt32Number(pixels));
    }

private:
    cmsContext ctx_;
    cmsHTRANSFORM t_;
};

// How many of the samples' colours (the first three bytes of each output pixel) differ between
// image::transformToSrgb's transform and the reference, in pieces of a few rows as decoders hand
// them, out of place and in place where the layout allows.
std::size_t differing(const QByteArray& profile, image::SampleLayout layout, cmsUInt32Number format,
                      const std::vector<std::uint8_t>& samples, int bytesPerPixel) {
    image::Warnings w;
    const auto ours = image::transformToSrgb(profile, layout, "check", w);
    const Reference ref(profile, format);
    const int pixels = int(samples.size() / std::size_t(bytesPerPixel));
    std::vector<std::uint8_t> a(std::size_t(pixels) * 4), b(a.size());
    constexpr int kPiece = 4096;
    for (int at = 0; at < pixels; at += kPiece) {
        const int n = std::min(kPiece, pixels - at);
        ours->toSrgb(samples.data() + std::size_t(at) * bytesPerPixel, a.data() + at * 4ll, n);
        ref.run(samples.data() + std::size_t(at) * bytesPerPixel, b.data() + at * 4ll, n);
    }
    std::size_t bad = 0;
    for (int i = 0; i < pixels; ++i)
        bad += std::memcmp(&a[std::size_t(i) * 4], &b[std::size_t(i) * 4], 3) != 0;
    if (bytesPerPixel == 4) {
        std::vector<std::uint8_t> inPlace = samples;
        for (int at = 0; at < pixels; at += kPiece)
            ours->toSrgb(inPlace.data() + at * 4ll, inPlace.data() + at * 4ll,
                         std::min(kPiece, pixels - at));
        for (int i = 0; i < pixels; ++i)
            bad += std::memcmp(&inPlace[std::size_t(i) * 4], &b[std::size_t(i) * 4], 3) != 0;
    }
    return bad;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";

    const QByteArray adobe = adobeRgb();
    const QByteArray press = image::builtinCmykProfile();
    struct Size {
        const char* what;
        int width, height;
        std::vector<File> files;
    } sizes[] = {{"photo", 4000, 3000, {}}, {"cover", 1500, 2250, {}}};
    unsigned seed = 0;
    for (Size& s : sizes) {
        const std::string stem = s.what;
        ++seed;
        if (!only.empty() && only.rfind(stem + "-", 0) != 0) continue;
        const std::vector<std::uint8_t> rgb = s.width > s.height
                                                  ? photoPixels(s.width, s.height, seed)
                                                  : coverPixels(s.width, s.height, seed);
        const auto wanted = [&](const char* kind) { return only.empty() || only == stem + kind; };
        if (wanted("-rgb"))
            s.files.push_back({stem + "-rgb", writeJpeg(3, s.width, s.height, rgb, {}), {}, {}});
        if (wanted("-adobe"))
            s.files.push_back(
                {stem + "-adobe", writeJpeg(3, s.width, s.height, rgb, adobe), {}, {}});
        if (wanted("-cmyk"))
            s.files.push_back(
                {stem + "-cmyk", writeJpeg(4, s.width, s.height, cmykOf(rgb), press), {}, {}});
    }

    // One file alone, decoded again and again after the files are made, for a profiler.
    if (!only.empty()) {
        for (Size& s : sizes)
            for (File& f : s.files) {
                for (int i = 0; i < runs; ++i)
                    f.ms.push_back(msOf([&] { decode(f); }));
                std::printf("%s: median %.1f ms of %d\n", only.c_str(), median(f.ms), runs);
                return 0;
            }
        std::fprintf(stderr, "no file %s\n", only.c_str());
        return 2;
    }

    std::printf("decodePictureData, median of %d runs (the files of one size in turn)\n", runs);
    std::printf("%-12s %9s %8s %9s %10s %14s  %s\n", "file", "size", "KiB", "ms", "/ untagged",
                "libjpeg alone", "pixels' hash");
    std::vector<std::uint8_t> buffer;
    for (Size& s : sizes) {
        for (const File& f : s.files)
            decode(f); // warm: the transforms made and kept, the allocator's pages taken
        for (int i = 0; i < runs; ++i)
            for (std::size_t k = 0; k < s.files.size(); ++k) {
                File& f = s.files[(k + std::size_t(i)) % s.files.size()];
                f.ms.push_back(msOf([&] { decode(f); }));
                f.bareMs.push_back(msOf([&] { bareDecode(f.bytes, buffer); }));
            }
        const double base = median(s.files[0].ms);
        for (const File& f : s.files)
            std::printf("%-12s %4dx%-4d %8.0f %9.1f %10.2f %14.1f  %016llx\n", f.name.c_str(),
                        s.width, s.height, f.bytes.size() / 1024.0, median(f.ms),
                        median(f.ms) / base, median(f.bareMs),
                        static_cast<unsigned long long>(hashOf(decode(f))));
    }

    // The conversion alone, a row at a time as the JPEG reader does it, on the pixels the
    // untagged file decodes to (as ink for CMYK: the cost hardly depends on the values), taken in
    // turn with the reference's.
    std::printf("\nthe conversion alone, a row at a time, median of %d: image/'s transform against "
                "LittleCMS's own formatters without a cache (the reference)\n",
                runs);
    std::printf("%-6s %-10s %9s %8s %12s %8s %7s %12s\n", "", "profile", "ours ms", "ns/px",
                "reference ms", "ns/px", "ratio", "same colours");
    for (Size& s : sizes) {
        const QImage decoded = decode(s.files[0]);
        const double pixels = double(s.width) * s.height;
        const struct {
            const char* what;
            const QByteArray& profile;
            image::SampleLayout layout;
            cmsUInt32Number format;
        } kinds[] = {{"Adobe RGB", adobe, image::SampleLayout::Rgba8, TYPE_RGBA_8},
                     {"CMYK", press, image::SampleLayout::Cmyk8Inverted, TYPE_CMYK_8_REV}};
        for (const auto& k : kinds) {
            image::Warnings w;
            const auto ours = image::transformToSrgb(k.profile, k.layout, "p", w);
            const Reference ref(k.profile, k.format);
            QImage a(decoded.size(), QImage::Format_RGBA8888);
            QImage b(decoded.size(), QImage::Format_RGBA8888);
            std::vector<double> oursMs, refMs;
            for (int i = 0; i < runs; ++i) {
                oursMs.push_back(msOf([&] {
                    for (int y = 0; y < decoded.height(); ++y)
                        ours->toSrgb(decoded.constScanLine(y), a.scanLine(y), decoded.width());
                }));
                refMs.push_back(msOf([&] {
                    for (int y = 0; y < decoded.height(); ++y)
                        ref.run(decoded.constScanLine(y), b.scanLine(y), decoded.width());
                }));
            }
            bool same = true;
            for (int y = 0; y < decoded.height() && same; ++y)
                for (int x = 0; x < decoded.width() && same; ++x)
                    same =
                        std::memcmp(a.constScanLine(y) + x * 4, b.constScanLine(y) + x * 4, 3) == 0;
            std::printf("%-6s %-10s %9.1f %8.1f %12.1f %8.1f %7.2f %12s\n", s.what, k.what,
                        median(oursMs), median(oursMs) * 1e6 / pixels, median(refMs),
                        median(refMs) * 1e6 / pixels, median(oursMs) / median(refMs),
                        same ? "yes" : "NO");
        }
    }

    // Every 8-bit RGB colour, every grey, and spreads of the other layouts' samples, against the
    // reference: a change to how image/ drives LittleCMS must leave these at 0.
    std::printf("\ncolours that differ from the reference's\n");
    std::vector<std::uint8_t> rgba(std::size_t(1) << 26);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        rgba[i * 4] = std::uint8_t(i >> 16), rgba[i * 4 + 1] = std::uint8_t(i >> 8);
        rgba[i * 4 + 2] = std::uint8_t(i), rgba[i * 4 + 3] = std::uint8_t(i * 7);
    }
    std::mt19937 rng(7);
    const auto randomBytes = [&rng](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (std::uint8_t& b : v)
            b = std::uint8_t(rng());
        return v;
    };
    std::vector<std::uint8_t> grey(256), greyAlpha(65536 * 2);
    for (int i = 0; i < 256; ++i)
        grey[std::size_t(i)] = std::uint8_t(i);
    for (int i = 0; i < 65536; ++i)
        greyAlpha[std::size_t(i) * 2] = std::uint8_t(i),
                                   greyAlpha[std::size_t(i) * 2 + 1] = std::uint8_t(i >> 8);
    std::vector<std::uint8_t> grey16(65536 * 2);
    for (int i = 0; i < 65536; ++i)
        std::memcpy(&grey16[std::size_t(i) * 2], &i, 2);
    const QByteArray p3 =
        rgbProfile({0.3127, 0.3290, 1}, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                   srgbCurve());
    const QByteArray proPhoto = rgbProfile(
        {0.3457, 0.3585, 1}, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}},
        cmsBuildGamma(nullptr, 1.8));
    const QByteArray greyProfile = greyProfileBytes();
    using L = image::SampleLayout;
    const struct {
        const char* what;
        const QByteArray& profile;
        L layout;
        cmsUInt32Number format;
        std::vector<std::uint8_t> samples;
        int bytesPerPixel;
    } checks[] = {
        {"Adobe RGB, RGBA8, all 2^24 colours", adobe, L::Rgba8, TYPE_RGBA_8, rgba, 4},
        {"Display P3, RGBA8, all 2^24 colours", p3, L::Rgba8, TYPE_RGBA_8, rgba, 4},
        {"ProPhoto, RGBA8, all 2^24 colours", proPhoto, L::Rgba8, TYPE_RGBA_8, rgba, 4},
        {"FOGRA39, CMYK inverted, 2^24 samples", press, L::Cmyk8Inverted, TYPE_CMYK_8_REV, rgba, 4},
        {"FOGRA39, CMYK, 2^24 samples", press, L::Cmyk8, TYPE_CMYK_8, rgba, 4},
        {"Adobe RGB, RGBA16, 2^20 random", adobe, L::Rgba16, TYPE_RGBA_16, randomBytes(8 << 20), 8},
        {"ProPhoto, RGBA16 big-endian, 2^20 random", proPhoto, L::Rgba16Big, TYPE_RGBA_16_SE,
         randomBytes(8 << 20), 8},
        {"grey 1.8, grey8, all 256", greyProfile, L::Grey8, TYPE_GRAY_8, grey, 1},
        {"grey 1.8, grey + alpha 8, all 65536", greyProfile, L::GreyAlpha8, TYPE_GRAYA_8, greyAlpha,
         2},
        {"grey 1.8, grey16, all 65536", greyProfile, L::Grey16, TYPE_GRAY_16, grey16, 2},
        {"grey 1.8, grey + alpha 16 big-endian, 2^20", greyProfile, L::GreyAlpha16Big,
         TYPE_GRAYA_16_SE, randomBytes(4 << 20), 4},
    };
    for (const auto& c : checks)
        std::printf("  %-44s %zu\n", c.what,
                    differing(c.profile, c.layout, c.format, c.samples, c.bytesPerPixel));

    // The first decode with a profile not seen before makes its transform (and checks whether the
    // profile is sRGB's), which is then kept for the pictures after it.
    std::vector<double> first;
    for (int i = 0; i < runs; ++i) {
        const QByteArray fresh = adobeRgb(("Adobe RGB (1998) " + std::to_string(i)).c_str());
        image::Warnings w;
        first.push_back(
            msOf([&] { image::transformToSrgb(fresh, image::SampleLayout::Rgba8, "p", w); }));
    }
    std::printf("\na profile not seen before: its transform made in %.2f ms (median of %d)\n",
                median(first), runs);
    return 0;
}
