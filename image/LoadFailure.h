#pragma once

#include "ImageError.h"

#include <QSize>
#include <QString>

namespace image {

// The messages every reader refuses a picture with, in the user's words.
[[noreturn]] inline void loadingFailed(const QString& name) {
    throw BitmapLoadingFailed(
        QStringLiteral("Loading bitmap failed (%1).").arg(name).toStdString());
}

// A picture within the decoders' reach but over a limit: its size and the limit.
[[noreturn]] inline void overLimit(const QString& name, QSize size, qint64 maxPixels) {
    throw BitmapLoadingFailed(QStringLiteral("Loading bitmap failed (%1): %2 x %3 pixels is more "
                                             "than the limit of %4.")
                                  .arg(name)
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(maxPixels)
                                  .toStdString());
}

} // namespace image
