#include "Png.h"

#include "ImageError.h"
#include "PngFilter.h"
#include "PngWriter.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <memory>

#include <exception>
#include <string>

namespace image {
namespace {

// A stronger zlib level buys a few percent of file size for several times the encoding time;
// exports must stay interactive.
constexpr int kCompressionLevel = 6;

// Up to this many pixels an image is encoded whole by the fast writer; larger ones stream
// through libpng row by row, so that their filtered copy never sits in memory beside them.
constexpr long long kWholeImagePixels = 4096ll * 4096;

void encodeDefault(const render::RgbaImage& image, const ByteSink& sink);

struct Output {
    const ByteSink* sink;
    std::exception_ptr failure;
};

// No C++ exception may unwind through libpng's C frames: a failure is caught here, kept, and
// handed to libpng's own error path, which returns to encode()'s setjmp to be thrown again.
void passToSink(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    try {
        (*out->sink)(data, length);
        return;
    } catch (...) {
        out->failure = std::current_exception();
    }
    png_error(png, "the output refused the bytes");
}

void flushNothing(png_structp) {}

void encode(const render::RgbaImage& image, int level, int filters, const ByteSink& sink) {
    Output out{&sink, nullptr};
    std::vector<std::uint8_t> row(static_cast<size_t>(image.width) * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        throw BitmapSavingFailed("Error saving Bitmap to png");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (out.failure) std::rethrow_exception(out.failure);
        throw BitmapSavingFailed("Error saving Bitmap to png");
    }
    png_set_write_fn(png, &out, passToSink, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png::unpremultiplyRow(image.pixel(0, y), row.data(), image.width);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

void encodeDefault(const render::RgbaImage& image, const ByteSink& sink) {
    if (static_cast<long long>(image.width) * image.height <= kWholeImagePixels) {
        writePngFast(image, sink);
    } else {
        encode(image, kCompressionLevel, -1, sink);
    }
}

// The bytes an encoder hands on, as one vector.
template <typename Encoder>
std::vector<std::uint8_t> collect(const render::RgbaImage& image, const Encoder& encoder) {
    std::vector<std::uint8_t> bytes;
    try {
        encoder([&bytes](const std::uint8_t* data, std::size_t size) {
            bytes.insert(bytes.end(), data, data + size);
        });
    } catch (const std::bad_alloc&) {
        throw ImageError("There is not enough memory to encode a PNG of " +
                         std::to_string(image.width) + " x " + std::to_string(image.height) +
                         " pixels");
    }
    return bytes;
}

} // namespace

void encodePng(const render::RgbaImage& image, int level, int filters, const ByteSink& sink) {
    encode(image, level, filters, sink);
}

void encodePng(const render::RgbaImage& image, const ByteSink& sink) {
    encodeDefault(image, sink);
}

std::vector<std::uint8_t> encodePng(const render::RgbaImage& image) {
    return collect(image, [&image](const ByteSink& sink) { encodeDefault(image, sink); });
}

std::vector<std::uint8_t> encodePngForFastDecoding(const render::RgbaImage& image, int level) {
    return collect(image,
                   [&](const ByteSink& sink) { encode(image, level, PNG_FILTER_SUB, sink); });
}

} // namespace image

namespace image {
namespace {

// The signature and the IHDR chunk, which every PNG starts with and pHYs follows.
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 13 + 4;

std::vector<std::uint8_t> physChunk(int dpi) {
    const auto perMetre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    std::vector<std::uint8_t> c = {0, 0, 0, 9, 'p', 'H', 'Y', 's'};
    for (int i = 0; i < 2; ++i)
        for (int shift = 24; shift >= 0; shift -= 8)
            c.push_back(static_cast<std::uint8_t>(perMetre >> shift));
    c.push_back(1); // the unit: the metre
    const uLong crc = crc32(crc32(0, nullptr, 0), c.data() + 4, 4 + 9);
    for (int shift = 24; shift >= 0; shift -= 8)
        c.push_back(static_cast<std::uint8_t>(crc >> shift));
    return c;
}

} // namespace

void addResolution(std::vector<std::uint8_t>& png, int dpi) {
    if (dpi <= 0 || png.size() < kHeaderBytes) return;
    const std::vector<std::uint8_t> chunk = physChunk(dpi);
    png.insert(png.begin() + kHeaderBytes, chunk.begin(), chunk.end());
}

ByteSink withResolution(ByteSink sink, int dpi) {
    if (dpi <= 0) return sink;
    auto passed = std::make_shared<std::size_t>(0);
    return [sink = std::move(sink), passed, chunk = physChunk(dpi)](const std::uint8_t* data,
                                                                    std::size_t n) {
        if (*passed < kHeaderBytes && *passed + n >= kHeaderBytes) {
            const std::size_t head = kHeaderBytes - *passed;
            sink(data, head);
            sink(chunk.data(), chunk.size());
            if (n > head) sink(data + head, n - head);
        } else {
            sink(data, n);
        }
        *passed += n;
    };
}

} // namespace image
