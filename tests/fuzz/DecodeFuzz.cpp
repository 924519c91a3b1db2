// Bytes in, a picture or a typed error out: any other ending (a crash, a sanitizer report, an
// exception of another type) is a fault in the decoding path.
#include "Decode.h"
#include "ImageError.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(quiet);
    // The plugins that decode GIF, JPEG, TIFF and WebP are found through the application.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        // A small cap keeps large claims cheap to scale down; the checks before it still run.
        const QImage picture = image::decodePictureData(bytes, QStringLiteral("fuzz.bin"), 512);
        if (picture.isNull() || picture.format() != QImage::Format_RGBA8888_Premultiplied ||
            picture.width() > 512 || picture.height() > 512) {
            std::abort();
        }
    } catch (const image::ImageError&) {
    }
    return 0;
}
