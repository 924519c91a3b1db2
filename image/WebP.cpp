/*
 * Turns a premultiplied image into the bytes of a WebP file. encodeWebp refuses sizes the format
 * cannot hold, divides the alpha out row by row into a second buffer, and gives that to libwebp's
 * lossless or lossy encoder. With a positive dpi, the finished file then goes through libwebp's
 * muxer, which adds an EXIF block built with libexif. The C libraries hand back buffers of their
 * own, each freed by its library's rule once copied into a vector.
 */
#include "WebP.h"

#include "ImageError.h"
#include "PngFilter.h"

#include <libexif/exif-data.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>

#include <memory>
#include <new>
#include <string>

namespace image {

// Both limits are inclusive: an edge of 1 or 16383 passes, 0 or 16384 throws.
void checkWebpSize(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxWebpEdge || height > kMaxWebpEdge) {
        throw BitmapSavingFailed("A WebP file holds at most " + std::to_string(kMaxWebpEdge) +
                                 " x " + std::to_string(kMaxWebpEdge) + " pixels, not " +
                                 std::to_string(width) + " x " + std::to_string(height));
    }
}

namespace {

// An EXIF block with only the resolution: dpi pixels an inch both ways, as print layouts read it;
// the TIFF header first, without the "Exif\0\0" that JPEG puts before it.
std::vector<std::uint8_t> exifResolution(int dpi) {
    ExifData* exif = exif_data_new();
    if (!exif) throw std::bad_alloc();
    // Set before any entry exists: the values below must be written in the same order that the
    // saved TIFF header announces.
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    const ExifByteOrder order = exif_data_get_byte_order(exif);
    for (const ExifTag tag :
         {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT}) {
        ExifEntry* e = exif_entry_new();
        // The entry must belong to a directory before it is initialized, because libexif finds the
        // byte order through its parents; initializing then allocates the e->data written below.
        exif_content_add_entry(exif->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, tag);
        if (tag == EXIF_TAG_RESOLUTION_UNIT) {
            exif_set_short(e->data, order, 2); // inches
        } else {
            // A resolution is a fraction: 300 dpi is stored as 300/1.
            exif_set_rational(e->data, order, {static_cast<ExifLong>(dpi), 1});
        }
        // The directory holds its own reference, so this drops only ours.
        exif_entry_unref(e);
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &data, &size);
    exif_data_unref(exif);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
    if (!data || size <= 6) throw std::bad_alloc();
    // Skips the six bytes of "Exif\0\0" that libexif writes first; the size test above ensures
    // something follows them.
    return {data + 6, data + size};
}

std::vector<std::uint8_t> withExif(const std::vector<std::uint8_t>& webp,
                                   const std::vector<std::uint8_t>& exif) {
    const WebPData image{webp.data(), webp.size()};
    // The 0 means the mux refers to the caller's bytes without copying them, so webp must outlive
    // it.
    WebPMux* mux = WebPMuxCreate(&image, 0);
    if (!mux) throw std::bad_alloc();
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> ownedMux(mux, &WebPMuxDelete);
    const WebPData chunk{exif.data(), exif.size()};
    WebPData out{};
    // Assembling also writes the extended header whose flags declare the EXIF chunk; decodeWebp
    // ignores a chunk that is not declared there.
    if (WebPMuxSetChunk(mux, "EXIF", &chunk, 1) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux, &out) != WEBP_MUX_OK) {
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    return bytes;
}

} // namespace

std::vector<std::uint8_t> encodeWebp(const render::RgbaImage& image, int quality, int dpi) {
    // Comes before any allocation, and lets a failed encode below be read as lack of memory rather
    // than a bad size.
    checkWebpSize(image.width, image.height);
    // WebP stores straight alpha, divided out of the renderer's pixels as for PNG.
    std::vector<std::uint8_t> straight(image.rgba.size());
    for (int y = 0; y < image.height; ++y) {
        png::unpremultiplyRow(image.pixel(0, y),
                              straight.data() + static_cast<std::size_t>(y) * image.width * 4,
                              image.width);
    }
    std::uint8_t* out = nullptr;
    const int stride = image.width * 4;
    const std::size_t size =
        quality < 0
            ? WebPEncodeLosslessRGBA(straight.data(), image.width, image.height, stride, &out)
            : WebPEncodeRGBA(straight.data(), image.width, image.height, stride,
                             static_cast<float>(quality), &out);
    // Takes ownership before the result is tested, so the buffer is freed on every way out,
    // including a throw while copying.
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(out, &WebPFree);
    if (size == 0 || !out) throw std::bad_alloc(); // the encoder fails only for want of memory
    std::vector<std::uint8_t> bytes(out, out + size);
    if (dpi > 0) return withExif(bytes, exifResolution(dpi));
    return bytes;
}

} // namespace image
