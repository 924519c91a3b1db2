#include "Svg.h"

#include "ImageError.h"

namespace image {

// Builds whose Qt has no Qt SVG module (the Windows prefix, so far) know SVG documents by their
// content and size, and refuse to draw them in the user's words.
SourcePicture renderSvg(const QByteArray&, const QString& name, QSize, qint64) {
    throw BitmapLoadingFailed(
        QStringLiteral("Loading bitmap failed (%1): this program cannot draw SVG.")
            .arg(name)
            .toStdString());
}

} // namespace image
