#include "Cover.h"

#include "Decode.h"
#include "Pdf.h"
#include "Svg.h"

#include <algorithm>
#include <cmath>

namespace image {
namespace {

// A rectangle of the cut in whole pixels: edges rounded, so faces side by side share no pixel
// and lose none.
QRect pixelRect(const CoverRect& r, QSize within) {
    const int x0 = std::clamp(static_cast<int>(std::lround(r.x)), 0, within.width());
    const int y0 = std::clamp(static_cast<int>(std::lround(r.y)), 0, within.height());
    const int x1 = std::clamp(static_cast<int>(std::lround(r.x + r.width)), 0, within.width());
    const int y1 = std::clamp(static_cast<int>(std::lround(r.y + r.height)), 0, within.height());
    return QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
}

QImage cutOut(const QImage& whole, const CoverRect& r) {
    QImage face = whole.copy(pixelRect(r, whole.size()));
    if (face.isNull()) throw std::bad_alloc();
    return face;
}

// How long one page may take to draw before it is given up as not a cover that can be used.
constexpr std::chrono::milliseconds kPageTimeout{10000};

CoverFaces pdfCover(const QByteArray& bytes, const QString& name, const CoverLayout& layout,
                    int page, int faceEdge, qint64 maxPixels, const CoverLabels& labels) {
    const PdfPageInfo info = pdfPageInfo(bytes, page, name);
    QRectF own = info.ownBox;
    if (info.trim.set) {
        const double bleed =
            layout.bleed ? (layout.bleed->unit == Unit::Millimetre ? layout.bleed->value / 25.4
                                                                   : layout.bleed->value)
                         : kDefaultBleed.value;
        const double points = bleed * 72;
        own = displayedRect(info, info.trim).adjusted(-points, -points, points, points);
    }
    CoverFaces faces;
    faces.cut = cutCover(layout, {CoverMeasure::Points, own.width(), own.height()}, labels);
    // Every face at the front's resolution, which drawnSize bounds.
    const CoverRect& front = faces.cut.front;
    const double perPoint =
        drawnSize(front.width, front.height, faceEdge).width() / std::max(front.width, 1e-9);
    const auto draw = [&](const CoverRect& r) {
        const QRectF region(own.x() + r.x, own.y() + r.y, r.width, r.height);
        const QSize pixels(std::max(1, static_cast<int>(std::lround(r.width * perPoint))),
                           std::max(1, static_cast<int>(std::lround(r.height * perPoint))));
        SourcePicture p = renderPdfPage(bytes, page, name, region, pixels, maxPixels, kPageTimeout);
        for (std::string& w : p.warnings)
            if (std::find(faces.warnings.begin(), faces.warnings.end(), w) == faces.warnings.end())
                faces.warnings.push_back(std::move(w));
        return p.pixels.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    };
    faces.front = draw(faces.cut.front);
    faces.spine = draw(faces.cut.spine);
    faces.back = draw(faces.cut.back);
    return faces;
}

} // namespace

bool isPdf(const QByteArray& bytes) {
    // Readers take the signature within the first KiB, as some writers put bytes before it.
    return bytes.left(1024).contains("%PDF-");
}

CoverFaces loadCover(const QByteArray& bytes, const QString& name, const CoverLayout& layout,
                     int pdfPage, int faceEdge, qint64 maxPixels, const CoverLabels& labels) {
    CoverFaces faces;
    if (isPdf(bytes)) {
        faces = pdfCover(bytes, name, layout, pdfPage, faceEdge, maxPixels, labels);
    } else if (looksLikeSvg(bytes.left(1024))) {
        // Measured by its own size (CSS pixels, 96 an inch), as a PDF by its points: a drawing has
        // no resolution to warn of, and its height is checked as a PDF's is.
        const QSize own = svgSize(bytes, name);
        faces.cut = cutCover(
            layout, {CoverMeasure::Points, own.width() * 0.75, own.height() * 0.75}, labels);
        const CoverRect& f = faces.cut.front;
        const double edge = std::max(1, faceEdge) * std::max(own.width(), own.height()) * 0.75 /
                            std::max(f.width, f.height);
        Warnings heard;
        const QImage whole =
            decodePictureData(bytes, name, 1 << 30, maxPixels, &heard, static_cast<int>(edge));
        const double k = whole.width() / (own.width() * 0.75);
        const auto scaled = [k](const CoverRect& r) {
            return CoverRect{r.x * k, r.y * k, r.width * k, r.height * k};
        };
        faces.front = cutOut(whole, scaled(faces.cut.front));
        faces.spine = cutOut(whole, scaled(faces.cut.spine));
        faces.back = cutOut(whole, scaled(faces.cut.back));
        faces.warnings = std::move(heard);
    } else {
        Warnings heard;
        const QImage whole =
            decodePictureData(bytes, name, 1 << 30, maxPixels, &heard, faceEdge, pdfPage);
        faces.cut =
            cutCover(layout, {CoverMeasure::Pixels, double(whole.width()), double(whole.height())});
        faces.front = cutOut(whole, faces.cut.front);
        faces.spine = cutOut(whole, faces.cut.spine);
        faces.back = cutOut(whole, faces.cut.back);
        faces.warnings = std::move(heard);
    }
    for (const std::string& w : faces.cut.warnings)
        faces.warnings.push_back(name.toStdString() + ": " + w);
    return faces;
}

} // namespace image
