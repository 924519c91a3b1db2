#pragma once

#include "SourcePicture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace image {

// SVG documents, drawn with Qt SVG at the size the caller asks for. Qt SVG reads files from the
// local disk that a document names (<image xlink:href="/any/file">, relative names against the
// working folder, and <?xml-stylesheet href?>), and an SVG inside a data: picture is drawn by
// Qt's SVG plugin without any of the checks below; on a service both would read the server's
// files into a picture. So every document is read here first, with QXmlStreamReader, and
// refused (BitmapLoadingFailed, naming the file and the reason) when it holds:
// - a reference (href in any namespace, url(...), @import, an xml-stylesheet instruction, an
//   external entity) to anything but the document itself (#id) or a data: URI; an <a> element's
//   href is a link nobody follows and is allowed;
// - a data: picture that is not PNG, JPEG, GIF or WebP, by its first bytes and by the reader Qt
//   picks for it; or a PNG one that libpng cannot read through (Qt's PNG reader would let
//   libpng print its complaint to standard error);
// - one of the limits below passed;
// - animation (<animate>, <set>, ...): Qt SVG draws it at the time since loading, so the same
//   file would give different pixels from run to run;
// - text, where the process has no QGuiApplication: Qt's font database then ends the process.
// Documents compressed with gzip (.svgz) are refused as damaged.

// Larger documents are refused before they are read.
constexpr qint64 kMaxSvgBytes = qint64(32) << 20;
// Elements inside elements, counting each <use> as holding what it refers to: Qt SVG draws by
// recursion, so this bounds its stack.
constexpr int kMaxSvgDepth = 256;
// Elements the document holds, and those it draws once every <use> stands for a copy of what it
// refers to (Qt SVG itself bounds only chains of more than three <use>: a few hundred elements
// that refer to each other three deep ask it for billions of draws).
constexpr qint64 kMaxSvgDrawnElements = qint64(1) << 18;
// Bytes of path data (d, points) drawn, counting each <use> as above.
constexpr qint64 kMaxSvgDrawnPathBytes = qint64(64) << 20;
// Pixels of all data: pictures together, as their headers claim (Qt decodes each as it reads
// the document).
constexpr qint64 kMaxSvgEmbeddedPixels = qint64(64) << 20;
// The painted area, measured before drawing by a pass that only adds up each drawing call's
// bounds on the picture (strokes by their length times their width), may be at most this many
// times the picture's pixels (at least a megapixel's worth): a few thousand full-size layers
// would otherwise take minutes to draw.
constexpr int kMaxSvgPaintedLayers = 256;
// The most rows of pixels the document's outlines may cross when drawn (each segment's rise, a
// stroke's twice): the rasteriser's work, about a microsecond a row here, so about 8 s at most.
constexpr qint64 kMaxSvgCrossedRows = qint64(8) << 20;

// Whether the bytes start an XML document whose root element is <svg> (any prefix): its first
// kilobyte tells, unless long comments or a DOCTYPE come before the root.
bool looksLikeSvg(const QByteArray& head);

// The document's own size in CSS pixels (96 to the inch): its root's width and height, else
// its viewBox's (with the viewBox's aspect where only one of the two is given). Throws
// BitmapLoadingFailed when neither tells it or the bytes are no SVG document.
QSize svgSize(const QByteArray& bytes, const QString& name);

// The document drawn into exactly pixels (its viewBox stretched to fill them) on a transparent
// background: Format_RGBA8888, straight alpha, sRGB, so iccProfile is empty. A size of more than
// maxPixels pixels is refused before anything is allocated. While Qt SVG reads and draws on
// this thread, its messages are dropped (every other thread's reach the handler as before): a
// message handler that passes the rest on is installed at the first call, and a handler
// installed later in its place ends that. Builds whose Qt has no Qt SVG refuse every document
// here ("this program cannot draw SVG").
SourcePicture renderSvg(const QByteArray& bytes, const QString& name, QSize pixels,
                        qint64 maxPixels);

} // namespace image
