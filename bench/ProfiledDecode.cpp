// What a colour profile adds to a JPEG's decode (bench_profiled_decode [RUNS] [ONLY]): a
// photo-like 4000 x 3000 picture and a 1500 x 2250 cover, each as an untagged JPEG, the same
// pixels tagged with Adobe RGB (1998), and as a CMYK JPEG (Adobe's inverted samples) carrying
// the coated press profile, all decoded by image::decodePictureData as a shot's pictures are. The
// files of one size are decoded in turn, so that a busy machine weighs on each alike; medians of
// RUNS (default 15), and the ratio of each to the untagged file of the same run. It also times
// the conversion alone on pixels already decoded, and the first decode with a profile not seen
// before (the transform is made then and kept). ONLY (photo-rgb, photo-adobe, photo-cmyk,
// cover-...) decodes that one file RUNS times and nothing else, for a profiler.
#include "ColourProfile.h"
#include "Decode.h"

#include <jpeglib.h>
#include <lcms2.h>

#include <QGuiApplication>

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

// Adobe RGB (1998) from its published primaries and curve, as tests/ColourTest.cpp makes it; a
// description other than the default gives bytes, and so a transform, of its own.
QByteArray adobeRgb(const char* description = nullptr) {
    const cmsCIExyY d65{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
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
        for (int cell : {width / 3, 160, 40, 9})
            octaves.emplace_back(width, height, cell, rng);
    const float weights[4] = {70, 35, 18, 9};
    std::normal_distribution<float> grain(0, 2.5f);
    std::vector<std::uint8_t> px(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float shade = 0.75f + 0.25f * float(y) / height; // light falling off
            for (int c = 0; c < 3; ++c) {
                float v = 128;
                for (int o = 0; o < 4; ++o)
                    v += weights[o] * octaves[std::size_t(c * 4 + o)].at(x, y);
                v = v * shade + grain(rng);
                px[(std::size_t(y) * width + x) * 3 + c] = std::uint8_t(std::clamp(v, 0.f, 255.f));
            }
        }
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
    std::vector<double> ms;
};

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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";

    const QByteArray adobe = adobeRgb();
    const QByteArray press = image::builtinCmykProfile();
    struct Size {
        const char* what;
        int width, height;
        std::vector<File> files;
    } sizes[] = {{"photo", 4000, 3000, {}}, {"cover", 1500, 2250, {}}};
    unsigned seed = 1;
    for (Size& s : sizes) {
        const std::vector<std::uint8_t> rgb = photoPixels(s.width, s.height, seed++);
        s.files.push_back(
            {std::string(s.what) + "-rgb", writeJpeg(3, s.width, s.height, rgb, {}), {}});
        s.files.push_back(
            {std::string(s.what) + "-adobe", writeJpeg(3, s.width, s.height, rgb, adobe), {}});
        s.files.push_back({std::string(s.what) + "-cmyk",
                           writeJpeg(4, s.width, s.height, cmykOf(rgb), press),
                           {}});
    }

    if (!only.empty()) {
        for (Size& s : sizes)
            for (File& f : s.files)
                if (f.name == only) {
                    for (int i = 0; i < runs; ++i)
                        f.ms.push_back(msOf([&] { decode(f); }));
                    std::printf("%s: median %.1f ms of %d\n", only.c_str(), median(f.ms), runs);
                    return 0;
                }
        std::fprintf(stderr, "no file %s\n", only.c_str());
        return 2;
    }

    // The first decode with a profile not seen before makes its transform, which is kept.
    std::vector<double> firstAdobe;
    for (int i = 0; i < runs; ++i) {
        const QByteArray fresh = adobeRgb(("Adobe RGB (1998) " + std::to_string(i)).c_str());
        image::Warnings w;
        firstAdobe.push_back(
            msOf([&] { image::transformToSrgb(fresh, image::SampleLayout::Rgba8, "p", w); }));
    }

    std::printf("decodePictureData, median of %d runs (files of one size decoded in turn)\n", runs);
    std::printf("%-22s %8s %10s %9s %10s\n", "file", "size", "KiB", "ms", "/ untagged");
    for (Size& s : sizes) {
        for (const File& f : s.files)
            decode(f); // warm: the transforms made, the allocator's pages taken
        for (int i = 0; i < runs; ++i)
            for (std::size_t k = 0; k < s.files.size(); ++k) {
                File& f = s.files[(k + std::size_t(i)) % s.files.size()];
                f.ms.push_back(msOf([&] { decode(f); }));
            }
        const double base = median(s.files[0].ms);
        for (const File& f : s.files)
            std::printf("%-22s %4dx%-4d %9.0f %9.1f %10.3f\n", f.name.c_str(), s.width, s.height,
                        f.bytes.size() / 1024.0, median(f.ms), median(f.ms) / base);
    }

    // The conversion alone, row by row as the JPEG reader does it, on pixels already decoded.
    std::printf("\nconversion alone (ColourTransform::toSrgb, a row at a time), median of %d\n",
                runs);
    for (Size& s : sizes) {
        const QImage decoded = decode(s.files[0]);
        image::Warnings w;
        const auto rgba = image::transformToSrgb(adobe, image::SampleLayout::Rgba8, "p", w);
        const auto cmyk = image::transformToSrgb(press, image::SampleLayout::Cmyk8Inverted, "p", w);
        QImage out(decoded.size(), QImage::Format_RGBA8888);
        std::vector<double> a, c;
        for (int i = 0; i < runs; ++i) {
            a.push_back(msOf([&] {
                for (int y = 0; y < decoded.height(); ++y)
                    rgba->toSrgb(decoded.constScanLine(y), out.scanLine(y), decoded.width());
            }));
            // The decoded RGBA bytes read as ink: the cost does not depend on the values.
            c.push_back(msOf([&] {
                for (int y = 0; y < decoded.height(); ++y)
                    cmyk->toSrgb(decoded.constScanLine(y), out.scanLine(y), decoded.width());
            }));
        }
        const double pixels = s.width * double(s.height);
        std::printf(
            "%-6s Adobe RGB %7.1f ms (%5.1f ns a pixel)   CMYK %7.1f ms (%5.1f ns a pixel)\n",
            s.what, median(a), median(a) * 1e6 / pixels, median(c), median(c) * 1e6 / pixels);
    }
    std::printf("\nfirst decode's extra cost for a profile not seen before (its transform made): "
                "%.2f ms\n",
                median(firstAdobe));
    return 0;
}
