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

// libpng's read structures, released whatever ends their owner, a constructor that throws
// included.
struct PngStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngStructs() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, reportPngError, nullptr);
        info = png ? png_create_info_struct(png) : nullptr;
    }
    ~PngStructs() { png_destroy_read_struct(&png, &info, nullptr); }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;
};

// libpng's reader with the transformations its simplified API applies for 8-bit RGBA output
// (expand palettes and small depths, grey to colour, 16 bits scaled to 8, an opaque alpha
// added, sRGB output gamma), driven a row at a time. A picture whose colours its chunks describe
// (iCCP, or gAMA and cHRM that are not sRGB's) is read at its own depth and converted to sRGB
// through that profile instead, by LittleCMS, and libpng leaves its gamma alone.
class PngRowReader final : public RowReader {
public:
    PngRowReader(const QByteArray& bytes, const QString& name)
        : input_{reinterpret_cast<const png_byte*>(bytes.constData()),
                 static_cast<size_t>(bytes.size())},
          name_(name) {
        if (!png_ || !info_) throw BitmapLoadingFailed("");
        png_set_error_fn(png_, this, reportPngError, notePngWarning);
        if (!readHeader()) {
            if (tooLarge_.first > 0) throw PictureTooLarge(tooLarge_.first, tooLarge_.second);
            throw BitmapLoadingFailed("");
        }
    }
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    void readRows(std::uint8_t* dst, long long bytesPerLine, int count) override {
        if (!read(dst, bytesPerLine, count)) throw BitmapLoadingFailed("");
        for (int i = 0; i < count; ++i)
            premultiplyRow(dst + i * bytesPerLine, width_);
    }

    // libpng drops a colour profile it finds damaged with a warning of its own: that is the
    // user's warning too.
    void warned(const char* message) {
        qWarning("png: %s", message);
        if (std::strncmp(message, "iCCP", 4) == 0 && !profileWarned_) {
            profileWarned_ = true;
            warnings_.push_back(name_.toStdString() + ": its colour profile is ignored (" +
                                message + "); drawn as sRGB");
        }
    }

private:
    static void notePngWarning(png_structp png, png_const_charp message) {
        static_cast<PngRowReader*>(png_get_error_ptr(png))->warned(message);
    }

    // The profile the file's colour chunks give, in the order PNG ranks them; empty: sRGB.
    QByteArray colourProfile() {
        png_charp profileName = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 size = 0;
        if (png_get_iCCP(png_, info_, &profileName, &compression, &data, &size) && data &&
            size > 0) {
            return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        }
        int intent = 0;
        if (png_get_sRGB(png_, info_, &intent)) return {};
        double gamma = 0;
        if (!png_get_gAMA(png_, info_, &gamma)) return {};
        Chromaticities c{};
        if (png_get_cHRM(png_, info_, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY,
                         &c.blueX, &c.blueY)) {
            return profileFromGamma(gamma, c);
        }
        return profileFromGamma(gamma, std::nullopt);
    }

    bool readHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, &input_, readInput);
        png_read_info(png_, info_);
        const png_uint_32 w = png_get_image_width(png_, info_);
        const png_uint_32 h = png_get_image_height(png_, info_);
        // The least a row can take: one bit a pixel and its filter byte.
        const qint64 leastBytes = qint64(h) * (1 + (qint64(w) + 7) / 8);
        if (qint64(w) * h > kMaxDecodedPixels && w <= INT_MAX && h <= INT_MAX) {
            tooLarge_ = {static_cast<int>(w), static_cast<int>(h)};
            return false;
        }
        if (qint64(w) * h > kMaxDecodedPixels || w > INT_MAX / 8 || h > INT_MAX ||
            leastBytes > qint64(input_.size) * kMaxDeflateRatio) {
            return false;
        }
        png_uint_32 exifSize = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png_, info_, &exifSize, &exif) && exif)
            orientation_ = exifOrientation(exif, exifSize);
        const int colour = png_get_color_type(png_, info_);
        const bool sixteen = png_get_bit_depth(png_, info_) == 16;
        width_ = static_cast<int>(w);
        height_ = static_cast<int>(h);
        profile_ = colourProfile();
        png_set_expand(png_);
        if (!profile_.isEmpty()) {
            const bool greyProfile = profileIsGrey(profile_);
            const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0 && greyProfile;
            if (!grey && (colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
            const SampleLayout layout =
                grey ? (sixteen ? SampleLayout::GreyAlpha16Big : SampleLayout::GreyAlpha8)
                     : (sixteen ? SampleLayout::Rgba16Big : SampleLayout::Rgba8);
            transform_ = transformToSrgb(profile_, layout, name_, warnings_);
            layout_ = layout;
            if (transform_) {
                if ((colour & PNG_COLOR_MASK_ALPHA) == 0 &&
                    !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
                    png_set_add_alpha(png_, sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
                }
                passes_ = png_set_interlace_handling(png_);
                png_read_update_info(png_, info_);
                sampleBytes_ = (grey ? 2 : 4) * (sixteen ? 2 : 1);
                return png_get_rowbytes(png_, info_) == size_t(w) * sampleBytes_;
            }
            // A profile that cannot be used: the picture is read as sRGB, as if it had none.
            if (grey && (colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
        } else if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
            png_set_gray_to_rgb(png_);
        }
        png_set_scale_16(png_);
        if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
            png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);
        }
        png_set_alpha_mode(png_, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        return png_get_rowbytes(png_, info_) == size_t(w) * 4;
    }

    // Rows as libpng gives them, then in sRGB, straight RGBA8888, in dst.
    bool read(std::uint8_t* dst, long long bytesPerLine, int count) {
        if (setjmp(png_jmpbuf(png_))) return false;
        if (count > height_ - next_) png_error(png_, "more rows asked for than there are");
        const size_t rowBytes = size_t(width_) * sampleBytes_;
        if (passes_ > 1) {
            // Interlaced rows arrive in passes over the whole picture: it is decoded at once.
            if (whole_.empty()) {
                whole_.resize(rowBytes * height_);
                std::vector<png_bytep> rows(static_cast<size_t>(height_));
                for (int y = 0; y < height_; ++y)
                    rows[static_cast<size_t>(y)] = whole_.data() + size_t(y) * rowBytes;
                png_read_image(png_, rows.data());
            }
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* row = whole_.data() + size_t(next_ + i) * rowBytes;
                std::uint8_t* out = dst + i * bytesPerLine;
                if (transform_) {
                    transform_->toSrgb(row, out, width_);
                } else {
                    std::memcpy(out, row, rowBytes);
                }
            }
        } else {
            // Only RGBA8888 converts where it lies: other layouts are read beside the row, which
            // their alpha is taken from after the colours are written.
            const bool inPlace = !transform_ || layout_ == SampleLayout::Rgba8;
            if (!inPlace) row_.resize(rowBytes);
            for (int i = 0; i < count; ++i) {
                std::uint8_t* out = dst + i * bytesPerLine;
                std::uint8_t* row = inPlace ? out : row_.data();
                png_read_row(png_, row, nullptr);
                if (transform_) transform_->toSrgb(row, out, width_);
            }
        }
        next_ += count;
        return true;
    }

    Input input_;
    QString name_;
    PngStructs structs_;
    png_structp& png_ = structs_.png;
    png_infop& info_ = structs_.info;
    QByteArray profile_; // a member: libpng's jumps would skip a local's destructor
    std::shared_ptr<const ColourTransform> transform_;
    int sampleBytes_ = 4; // a pixel's bytes as libpng hands them
    SampleLayout layout_ = SampleLayout::Rgba8;
    bool profileWarned_ = false;
    std::pair<int, int> tooLarge_{0, 0}; // the size a header claims past the decoders' cap
    int passes_ = 1;
    int next_ = 0;
    std::vector<std::uint8_t> whole_, row_;
};

} // namespace

std::unique_ptr<RowReader> openPngRows(const QByteArray& bytes, const QString& name) {
    return std::make_unique<PngRowReader>(bytes, name);
}

} // namespace image
