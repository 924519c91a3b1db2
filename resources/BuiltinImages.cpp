#include "resources/BuiltinImages.h"

#include "image/Decode.h"
#include "resources/BuiltinPictures.h"

namespace {

// Both pictures are far below any context's limit, so they need no size cap here.
constexpr int kNoCap = 1 << 20;

QImage decode(std::span<const std::uint8_t> png, const char* name) {
    return image::decodePictureData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()),
                                static_cast<qsizetype>(png.size())),
        QString::fromLatin1(name), kNoCap);
}

} // namespace

QImage builtinMainPictureImage() {
    return decode(resources::builtinMainPicture(), "main.png");
}

QImage builtinSidePictureImage() {
    return decode(resources::builtinSidePicture(), "side.png");
}
