#include "Decode.h"
#include "ImageError.h"
#include "RowReaders.h"

#include <QtGlobal>

#include <png.h>

#include <climits>
#include <cstring>
#include <vector>

namespace image {
namespace {

// Deflate packs at most about 1032 bytes into one, so a file shorter than its pixels' filtered
// rows over that ratio cannot hold them: such a file is refused before the picture is allocated.
constexpr qint64 kMaxDeflateRatio = 1032;

struct Input {
    const png_byte* data;
    size_t size;
    size_t at = 0;
};

extern "C" void readInput(png_structp png, png_bytep out, size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (length > in->size - in->at) png_error(png, "the file ends early");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

extern "C" void reportPngError(png_structp png, png_const_charp message) {
    qWarning("png: %s", message);
    png_longjmp(png, 1);
}

extern "C" void reportPngWarning(png_structp, png_const_charp message) {
    qWarning("png: %s", message);
}

// libpng's read structures, released whatever ends their owner, a constructor that throws
// included.
struct PngStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngStructs() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, reportPngError,
                                     reportPngWarning);
        info = png ? png_create_info_struct(png) : nullptr;
    }
    ~PngStructs() { png_destroy_read_struct(&png, &info, nullptr); }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;
};

// libpng's reader with the transformations its simplified API applies for 8-bit RGBA output
// (expand palettes and small depths, grey to colour, 16 bits scaled to 8, an opaque alpha
// added, sRGB output gamma), driven a row at a time.
class PngRowReader final : public RowReader {
public:
    explicit PngRowReader(const QByteArray& bytes)
        : input_{reinterpret_cast<const png_byte*>(bytes.constData()),
                 static_cast<size_t>(bytes.size())} {
        if (!png_ || !info_) throw BitmapLoadingFailed("");
        if (!readHeader()) throw BitmapLoadingFailed("");
    }
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    void readRows(std::uint8_t* dst, long long bytesPerLine, int count) override {
        if (!read(dst, bytesPerLine, count)) throw BitmapLoadingFailed("");
        for (int i = 0; i < count; ++i)
            premultiplyRow(dst + i * bytesPerLine, width_);
    }

private:
    bool readHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, &input_, readInput);
        png_read_info(png_, info_);
        const png_uint_32 w = png_get_image_width(png_, info_);
        const png_uint_32 h = png_get_image_height(png_, info_);
        // The least a row can take: one bit a pixel and its filter byte.
        const qint64 leastBytes = qint64(h) * (1 + (qint64(w) + 7) / 8);
        if (qint64(w) * h > kMaxDecodedPixels || w > INT_MAX / 4 || h > INT_MAX ||
            leastBytes > qint64(input_.size) * kMaxDeflateRatio) {
            return false;
        }
        const int colour = png_get_color_type(png_, info_);
        width_ = static_cast<int>(w);
        height_ = static_cast<int>(h);
        if (png_get_bit_depth(png_, info_) == 16) {
            // libpng's simplified reader takes 16-bit samples without gAMA as linear light and
            // reduces them its own way; to keep every 16-bit picture as it has always decoded,
            // such files go through that reader, whole.
            simplified_ = true;
            return true;
        }
        png_set_expand(png_);
        if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
        png_set_scale_16(png_);
        if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
            png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);
        }
        png_set_alpha_mode(png_, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        return png_get_rowbytes(png_, info_) == size_t(w) * 4;
    }

    bool read(std::uint8_t* dst, long long bytesPerLine, int count) {
        if (setjmp(png_jmpbuf(png_))) return false;
        if (count > height_ - next_) png_error(png_, "more rows asked for than there are");
        if (simplified_) {
            if (whole_.empty() && !readSimplified()) return false;
            for (int i = 0; i < count; ++i)
                std::memcpy(dst + i * bytesPerLine, whole_.data() + size_t(next_ + i) * width_ * 4,
                            size_t(width_) * 4);
        } else if (passes_ > 1) {
            // Interlaced rows arrive in passes over the whole picture: it is decoded at once.
            if (whole_.empty()) {
                whole_.resize(size_t(width_) * 4 * height_);
                std::vector<png_bytep> rows(static_cast<size_t>(height_));
                for (int y = 0; y < height_; ++y)
                    rows[static_cast<size_t>(y)] = whole_.data() + size_t(y) * width_ * 4;
                png_read_image(png_, rows.data());
            }
            for (int i = 0; i < count; ++i)
                std::memcpy(dst + i * bytesPerLine, whole_.data() + size_t(next_ + i) * width_ * 4,
                            size_t(width_) * 4);
        } else {
            for (int i = 0; i < count; ++i)
                png_read_row(png_, dst + i * bytesPerLine, nullptr);
        }
        next_ += count;
        return true;
    }

    bool readSimplified() {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, input_.data, input_.size)) return false;
        image.format = PNG_FORMAT_RGBA;
        whole_.resize(size_t(width_) * 4 * height_);
        if (!png_image_finish_read(&image, nullptr, whole_.data(), width_ * 4, nullptr)) {
            png_image_free(&image);
            return false;
        }
        return true;
    }

    Input input_;
    bool simplified_ = false;
    PngStructs structs_;
    png_structp& png_ = structs_.png;
    png_infop& info_ = structs_.info;
    int passes_ = 1;
    int next_ = 0;
    std::vector<std::uint8_t> whole_;
};

} // namespace

std::unique_ptr<RowReader> openPngRows(const QByteArray& bytes) {
    return std::make_unique<PngRowReader>(bytes);
}

} // namespace image
