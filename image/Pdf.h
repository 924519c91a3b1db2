#pragma once

#include "SourcePicture.h"

#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <chrono>

namespace image {

// One of a page's boxes in the page's own user space: points, y upwards, before /Rotate.
struct PdfBox {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // lower-left and upper-right corners
    // Whether the file gives this box. When it does not, the corners are what readers take in its
    // place: US Letter for the media box, the media box for the crop box, the crop box for the
    // bleed and trim boxes.
    bool set = false;
    friend bool operator==(const PdfBox&, const PdfBox&) = default;
};

struct PdfPageInfo {
    int pageCount = 0;
    PdfBox media, crop, bleed, trim; // as the file gives them, not clipped to each other
    int rotation = 0;                // clockwise degrees the page is turned when shown: 0..270
    // The media box as shown, turned by the rotation: the displayed page's coordinates are points
    // from its top-left corner, x to the right, y downwards.
    QSizeF displayedSize;
    // The page's own picture in displayed coordinates: the trim box, else the crop box, else the
    // media box (each clipped to the media box, as readers show it).
    QRectF ownBox;
};

// The page count, and page `page`'s (1-based) boxes and rotation. Throws BitmapLoadingFailed for a
// damaged PDF, one protected by a password, one with no pages, or a page past the page count.
PdfPageInfo pdfPageInfo(const QByteArray& bytes, int page, const QString& name);

// A box of the page's user space in the displayed page's coordinates.
QRectF displayedRect(const PdfPageInfo& page, const PdfBox& box);

// Draws region (in displayed coordinates; it may reach beyond the page's boxes, which do not clip
// it) of page `page` at exactly `pixels`, anti-aliased, on opaque white paper: straight RGBA8888
// in sRGB, with a warning for each font that the PDF does not embed. Throws BitmapLoadingFailed
// as pdfPageInfo does, and for more pixels than maxPixels (before any are allocated) or a page
// that takes longer than timeout to draw.
SourcePicture renderPdfPage(const QByteArray& bytes, int page, const QString& name,
                            const QRectF& region, QSize pixels, qint64 maxPixels,
                            std::chrono::milliseconds timeout);

} // namespace image
