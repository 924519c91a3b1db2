#include "Decode.h"
#include "Readers.h"

#include <QtGlobal>

#include <csetjmp>
#include <cstdio>
#include <cstring>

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

// Everything between setjmp and the end lives outside this frame, so the jump skips no
// destructor and no local that changed after setjmp is read again.
ReadResult decode(jpeg_decompress_struct& info, ErrorManager& err, const QByteArray& bytes,
                  QImage& img) {
    if (setjmp(err.jump)) return ReadResult::Failed;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        return ReadResult::NotHandled;
    }
    if (qint64(info.image_width) * info.image_height > kMaxDecodedPixels ||
        !hasEndMarker(bytes) || err.dataLost) {
        return ReadResult::Failed;
    }
    // Opaque, so straight and premultiplied are the same bytes.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    img = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 QImage::Format_RGBA8888_Premultiplied);
    if (img.isNull()) return ReadResult::Failed;
    while (info.output_scanline < info.output_height && !err.dataLost) {
        JSAMPROW row = img.scanLine(static_cast<int>(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1) return ReadResult::Failed;
    }
    if (err.dataLost) return ReadResult::Failed;
    jpeg_finish_decompress(&info);
    return err.dataLost ? ReadResult::Failed : ReadResult::Done;
}

} // namespace

ReadResult readJpeg(const QByteArray& bytes, QImage& out) {
    jpeg_decompress_struct info{};
    ErrorManager err{};
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = failJpeg;
    err.pub.emit_message = noteJpegMessage;
    QImage img;
    const ReadResult result = decode(info, err, bytes, img);
    jpeg_destroy_decompress(&info);
    if (result == ReadResult::Done) out = std::move(img);
    return result;
}

} // namespace image
