#include "Svg.h"

#include "ImageError.h"
#include "LoadFailure.h"
#include "SvgCheck.h"
#include "SvgCost.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace image {
namespace {

// Qt SVG reports what it skips (unknown elements, unresolved ids) through qWarning and its
// "qt.svg" categories. The document is checked first, so that nothing it refuses reaches Qt;
// what Qt still says while this thread reads and draws is dropped here, and only here: the
// message handler is process-wide, so it passes every other thread's messages on.
thread_local int quietDepth = 0;
std::atomic<QtMessageHandler> nextHandler{nullptr};

void dropWhileQuiet(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (quietDepth > 0 && type != QtFatalMsg) return;
    if (const QtMessageHandler next = nextHandler.load()) next(type, context, message);
}

class QuietScope {
public:
    QuietScope() {
        static std::once_flag installed;
        std::call_once(installed, [] { nextHandler = qInstallMessageHandler(dropWhileQuiet); });
        ++quietDepth;
    }
    ~QuietScope() { --quietDepth; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

bool canDrawText() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

SourcePicture renderSvg(const QByteArray& bytes, const QString& name, QSize pixels,
                        qint64 maxPixels) {
    if (pixels.isEmpty()) loadingFailed(name);
    const qint64 area = qint64(pixels.width()) * pixels.height();
    if (area > maxPixels) overLimit(name, pixels, maxPixels);
    const QuietScope quiet;
    checkSvgDocument(bytes, name, canDrawText());
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) loadingFailed(name);

    const double budget = double(kMaxSvgPaintedLayers) * double(std::max<qint64>(area, 1 << 20));
    const SvgCost cost = svgCost(renderer, pixels);
    if (cost.crossings > kMaxSvgCrossedRows) {
        throw BitmapLoadingFailed(
            QStringLiteral("Loading bitmap failed (%1): the SVG's outlines cross more than %2 "
                           "rows of pixels at %3 x %4; it would take too long to draw.")
                .arg(name)
                .arg(kMaxSvgCrossedRows)
                .arg(pixels.width())
                .arg(pixels.height())
                .toStdString());
    }
    if (cost.area > budget) {
        throw BitmapLoadingFailed(QStringLiteral("Loading bitmap failed (%1): the SVG paints more "
                                                 "than %2 times its picture's area.")
                                      .arg(name)
                                      .arg(kMaxSvgPaintedLayers)
                                      .toStdString());
    }

    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) throw std::bad_alloc();
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();

    canvas.convertTo(QImage::Format_RGBA8888);
    if (canvas.isNull()) throw std::bad_alloc();
    SourcePicture out;
    out.pixels = std::move(canvas);
    return out;
}

} // namespace image
