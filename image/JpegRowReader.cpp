#include "Decode.h"
#include "ImageError.h"
#include "RowReaders.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// jpeglib.h first: it brings jconfig.h, whose settings decide how jerror.h numbers its messages.
#include <jpeglib.h>

#include <jerror.h>

namespace image {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool dataLost = false;
    bool badProfile = false; // its ICC markers are damaged: the picture is drawn as sRGB
};

extern "C" void failJpeg(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    qWarning("jpeg: %s", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// libjpeg reports corrupt or missing data as warnings and goes on with grey filler; a shot built
// on half a cover is lost work that looks like success, so those warnings fail the load. The
// library's words go to Qt's log, which front ends show only when asked.
extern "C" void noteJpegMessage(j_common_ptr info, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0) return; // trace messages
    switch (err->pub.msg_code) {
    case JWRN_EXTRANEOUS_DATA: // bytes between markers: nothing of the picture is missing
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
        break;
    case JWRN_BOGUS_ICC: // markers of a profile missing, doubled or out of order: no profile
        err->badProfile = true;
        break;
    default:
        err->dataLost = true;
        break;
    }
    char text[JMSG_LENGTH_MAX];
    err->pub.format_message(info, text);
    qWarning("jpeg: %s", text);
}

// Data cut short never reaches the end-of-image marker; finding none, the file is refused before
// a picture of its claimed size is allocated and filled.
bool hasEndMarker(const QByteArray& bytes) {
    for (qsizetype i = bytes.size() - 1; i > 0; --i) {
        if (static_cast<unsigned char>(bytes[i]) == 0xD9 &&
            static_cast<unsigned char>(bytes[i - 1]) == 0xFF) {
            return true;
        }
    }
    return false;
}

enum class Header { Ready, Failed, TooLarge };

// Helper threads that convert rows in place as the decoder hands them over, a chunk at a time.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() { finish(); }

    void start(const ColourTransform& transform, std::uint8_t* rows, long long bytesPerLine,
               int count, int width) {
        transform_ = &transform;
        rows_ = rows;
        bytesPerLine_ = bytesPerLine;
        count_ = count;
        width_ = width;
        decoded_ = 0;
        claimed_ = 0;
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < std::min(cores, 3u); ++i)
            threads_.emplace_back([this] { work(); });
    }
    // Rows [0, count) are decoded.
    void decoded(int count) {
        if (threads_.empty() || (count % kChunk != 0 && count != count_)) return;
        {
            const std::lock_guard lock(mutex_);
            decoded_ = count;
        }
        ready_.notify_all();
    }
    // Converts what is decoded and ends the helpers.
    void finish() {
        if (threads_.empty()) return;
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        done_ = false;
    }

private:
    static constexpr int kChunk = 32;

    void work() {
        for (;;) {
            const int first = claimed_.fetch_add(kChunk);
            if (first >= count_) return;
            const int end = std::min(first + kChunk, count_);
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return decoded_ >= end || done_; });
                if (decoded_ < end) return; // stopped short: the rows are not all there
            }
            for (int y = first; y < end; ++y) {
                std::uint8_t* row = rows_ + y * bytesPerLine_;
                transform_->toSrgb(row, row, width_);
            }
        }
    }

    const ColourTransform* transform_ = nullptr;
    std::uint8_t* rows_ = nullptr;
    long long bytesPerLine_ = 0;
    int count_ = 0, width_ = 0;
    std::atomic<int> claimed_{0};
    int decoded_ = 0;
    bool done_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::thread> threads_;
};

// The EXIF block's orientation, from the first APP1 marker that holds one.
int orientationOf(jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            return exifOrientation(m->data, m->data_length);
        }
    }
    return 1;
}

// The decompressor and its error manager live in the object, so a jump from libjpeg back to a
// setjmp in a member function skips no destructor and leaves no local to be read again.
class JpegRowReader final : public RowReader {
public:
    JpegRowReader(const QByteArray& bytes, const QString& name) : bytes_(bytes), name_(name) {
        info_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = failJpeg;
        err_.pub.emit_message = noteJpegMessage;
    }
    ~JpegRowReader() override { jpeg_destroy_decompress(&info_); }
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;

    Header start() {
        if (setjmp(err_.jump)) return Header::Failed;
        jpeg_create_decompress(&info_);
        jpeg_mem_src(&info_, reinterpret_cast<const unsigned char*>(bytes_.constData()),
                     static_cast<unsigned long>(bytes_.size()));
        jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF); // EXIF
        jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF); // ICC, in as many markers as it needs
        jpeg_read_header(&info_, TRUE);
        if (qint64(info_.image_width) * info_.image_height > kMaxDecodedPixels)
            return Header::TooLarge;
        if (!hasEndMarker(bytes_) || err_.dataLost) return Header::Failed;
        orientation_ = orientationOf(info_);
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        if (jpeg_read_icc_profile(&info_, &icc, &iccSize) && icc) {
            profile_ =
                QByteArray(reinterpret_cast<const char*>(icc), static_cast<qsizetype>(iccSize));
            std::free(icc);
        }
        if (profile_.isEmpty() && err_.badProfile) {
            warnings_.push_back(
                name_.toStdString() +
                ": its colour profile is ignored (its markers are damaged); "
                "drawn as " +
                (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK
                     ? "coated press CMYK (FOGRA39)"
                     : "sRGB"));
        }
        const QByteArray& profile = profile_;
        // Opaque, so straight and premultiplied are the same bytes. The colours go through the
        // profile where there is one; CMYK always does, through the built-in press profile when
        // the file has none. Adobe's programs, which mark their files so, store CMYK inverted.
        info_.out_color_space = JCS_EXT_RGBA;
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK) {
            info_.out_color_space = JCS_CMYK;
            transform_ = transformToSrgb(
                profile, info_.saw_Adobe_marker ? SampleLayout::Cmyk8Inverted : SampleLayout::Cmyk8,
                name_, warnings_);
        } else if (!profile.isEmpty() && info_.jpeg_color_space == JCS_GRAYSCALE) {
            transform_ = transformToSrgb(profile, SampleLayout::Grey8, name_, warnings_);
            if (transform_) info_.out_color_space = JCS_GRAYSCALE;
        } else if (!profile.isEmpty()) {
            transform_ = transformToSrgb(profile, SampleLayout::Rgba8, name_, warnings_);
        }
        jpeg_start_decompress(&info_);
        width_ = static_cast<int>(info_.output_width);
        height_ = static_cast<int>(info_.output_height);
        return Header::Ready;
    }

    void readRows(std::uint8_t* dst, long long bytesPerLine, int count) override {
        if (!read(dst, bytesPerLine, count)) throw BitmapLoadingFailed("");
    }
    JDIMENSION claimedWidth() const { return info_.image_width; }
    JDIMENSION claimedHeight() const { return info_.image_height; }

private:
    bool read(std::uint8_t* dst, long long bytesPerLine, int count) {
        if (setjmp(err_.jump)) {
            converters_.finish(); // libjpeg jumped out of a decode: no helper may go on
            return false;
        }
        const bool grey = info_.out_color_space == JCS_GRAYSCALE;
        if (grey) greyRow_.resize(info_.output_width);
        // A large picture's colours are converted on helper threads while libjpeg decodes the
        // rows after them: the conversion costs more than the decoding, and each row's is its
        // own, so the bytes are the same.
        const bool overlap = transform_ && !grey && qint64(count) * width_ >= kOverlapPixels;
        if (overlap) converters_.start(*transform_, dst, bytesPerLine, count, width_);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* out = dst + i * bytesPerLine;
            JSAMPROW row = grey ? greyRow_.data() : out;
            if (err_.dataLost || jpeg_read_scanlines(&info_, &row, 1) != 1) {
                converters_.finish();
                return false;
            }
            if (overlap) {
                converters_.decoded(i + 1);
            } else if (transform_) {
                transform_->toSrgb(row, out, width_);
            }
        }
        converters_.finish();
        if (err_.dataLost) return false;
        if (info_.output_scanline == info_.output_height) jpeg_finish_decompress(&info_);
        return !err_.dataLost;
    }

    static constexpr qint64 kOverlapPixels = 1 << 20;

    const QByteArray& bytes_;
    QString name_;
    QByteArray profile_;    // a member: libjpeg's jumps would skip a local's destructor
    Converters converters_; // likewise
    std::shared_ptr<const ColourTransform> transform_;
    std::vector<std::uint8_t> greyRow_;
    jpeg_decompress_struct info_{};
    ErrorManager err_{};
};

} // namespace

std::unique_ptr<RowReader> openJpegRows(const QByteArray& bytes, const QString& name) {
    auto reader = std::make_unique<JpegRowReader>(bytes, name);
    switch (reader->start()) {
    case Header::Ready:
        return reader;
    case Header::TooLarge:
        throw PictureTooLarge(static_cast<int>(reader->claimedWidth()),
                              static_cast<int>(reader->claimedHeight()));
    case Header::Failed:
        break;
    }
    throw BitmapLoadingFailed("");
}

} // namespace image
