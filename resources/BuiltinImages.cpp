#include "BuiltinImages.h"

#include "BuiltinPictures.h"
#include "Decode.h"

namespace {

// Both pictures are far below any context's limit, so they need no size cap here.
constexpr int kNoCap = 1 << 20;

QImage decode(std::span<const std::uint8_t> png, const char* name) {
    return image::decodePictureData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()),
                                static_cast<qsizetype>(png.size())),
        QString::fromLatin1(name), kNoCap);
}

QSize pngSize(std::span<const std::uint8_t> png) {
    // The IHDR chunk always comes first: width and height, big-endian, at bytes 16 and 20.
    const auto be32 = [&png](size_t at) {
        return static_cast<int>((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) |
                                png[at + 3]);
    };
    return png.size() >= 24 ? QSize(be32(16), be32(20)) : QSize();
}

} // namespace

QSize builtinMainPictureSize() {
    return pngSize(resources::builtinMainPicture());
}

QSize builtinSidePictureSize() {
    return pngSize(resources::builtinSidePicture());
}

QImage builtinMainPictureImage() {
    return decode(resources::builtinMainPicture(), "main.png");
}

QImage builtinSidePictureImage() {
    return decode(resources::builtinSidePicture(), "side.png");
}
