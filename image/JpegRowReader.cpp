#include "Decode.h"
#include "ImageError.h"
#include "RowReaders.h"

#include <QtGlobal>

#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace image {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool dataLost = false;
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

enum class Header { Ready, Failed, Cmyk };

// The decompressor and its error manager live in the object, so a jump from libjpeg back to a
// setjmp in a member function skips no destructor and leaves no local to be read again.
class JpegRowReader final : public RowReader {
public:
    explicit JpegRowReader(const QByteArray& bytes) : bytes_(bytes) {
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
        jpeg_read_header(&info_, TRUE);
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK) {
            return Header::Cmyk;
        }
        if (qint64(info_.image_width) * info_.image_height > kMaxDecodedPixels ||
            !hasEndMarker(bytes_) || err_.dataLost) {
            return Header::Failed;
        }
        // Opaque, so straight and premultiplied are the same bytes.
        info_.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info_);
        width_ = static_cast<int>(info_.output_width);
        height_ = static_cast<int>(info_.output_height);
        return Header::Ready;
    }

    void readRows(std::uint8_t* dst, long long bytesPerLine, int count) override {
        if (!read(dst, bytesPerLine, count)) throw BitmapLoadingFailed("");
    }

private:
    bool read(std::uint8_t* dst, long long bytesPerLine, int count) {
        if (setjmp(err_.jump)) return false;
        for (int i = 0; i < count; ++i) {
            JSAMPROW row = dst + i * bytesPerLine;
            if (err_.dataLost || jpeg_read_scanlines(&info_, &row, 1) != 1) return false;
        }
        if (err_.dataLost) return false;
        if (info_.output_scanline == info_.output_height) jpeg_finish_decompress(&info_);
        return !err_.dataLost;
    }

    const QByteArray& bytes_;
    jpeg_decompress_struct info_{};
    ErrorManager err_{};
};

} // namespace

std::unique_ptr<RowReader> openJpegRows(const QByteArray& bytes) {
    auto reader = std::make_unique<JpegRowReader>(bytes);
    switch (reader->start()) {
    case Header::Ready:
        return reader;
    case Header::Cmyk:
        return nullptr;
    case Header::Failed:
        break;
    }
    throw BitmapLoadingFailed("");
}

} // namespace image
