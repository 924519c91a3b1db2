#pragma once

#include "ColourProfile.h"
#include "FullCover.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace image {

// A print-ready full cover cut into the pictures of its faces, each upright as printed: the
// spine's top at the book's top, the back as seen from behind.
struct CoverFaces {
    QImage front, spine, back; // premultiplied RGBA8888, in sRGB
    CoverCut cut;
    Warnings warnings; // the picture's (its profile, its fonts) and the pre-flight's
};

// Decodes a cover file (any picture, or page pdfPage of a PDF) and cuts it as layout says. A
// PDF's own box is its trim box grown by the bleed, else its crop box, else its media box; its
// faces are drawn from the PDF, each at the resolution that gives the front faceEdge pixels on
// its longest side, so that vector art stays sharp at every size. Throws BitmapLoadingFailed and
// FOpenError as decodePictureData does, CoverMismatch and CoverSettingError as cutCover does.
CoverFaces loadCover(const QByteArray& bytes, const QString& name, const CoverLayout& layout,
                     int pdfPage, int faceEdge, qint64 maxPixels, const CoverLabels& labels = {});

// Whether the bytes are a PDF (by their signature).
bool isPdf(const QByteArray& bytes);

} // namespace image
