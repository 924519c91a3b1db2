/*
 * Decodes a whole PNG from memory with libpng, keeping no picture, to learn whether any step
 * fails. pngReadsCleanly sets up libpng with silent handlers; readAll then pulls header, rows and
 * closing chunks through readEmbeddedPng. An error there jumps back to readAll's setjmp, which
 * returns false.
 */
#include "SvgPngCheck.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace image {
namespace {

struct Input {
    const png_byte* data;
    size_t size;
    size_t at = 0;
};

extern "C" void readEmbeddedPng(png_structp png, png_bytep out, size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    // Since at never exceeds size, the subtraction cannot wrap. png_error does not return, so the
    // copy stays within the data.
    if (length > in->size - in->at) png_error(png, "the file ends early");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

extern "C" void failQuietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Warnings are dropped and do not fail the picture.
extern "C" void warnQuietly(png_structp, png_const_charp) {}

// Everything that can be released once the reading stops, by an error or at the end.
struct Reading {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_byte> row;
    ~Reading() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Kept apart from the setjmp frame: nothing here owns anything a longjmp would skip.
bool readAll(Reading& r, Input& input) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &input, readEmbeddedPng);
    png_read_info(r.png, r.info);
    // 7 for an interlaced picture, otherwise 1; each pass goes over all rows.
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    r.row.resize(png_get_rowbytes(r.png, r.info));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(r.png, r.row.data(), nullptr);
    }
    // Reads on to the end chunk, so a file cut off after its last row still fails.
    png_read_end(r.png, nullptr);
    return true;
}

} // namespace

bool pngReadsCleanly(const QByteArray& png) {
    Reading r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, warnQuietly);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    Input input{reinterpret_cast<const png_byte*>(png.constData()),
                static_cast<size_t>(png.size())};
    return readAll(r, input);
}

} // namespace image
