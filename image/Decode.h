#pragma once

#include "ColourProfile.h"
#include "Pixels.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace image {

class RowReader;

// Pictures larger than this are refused before decoding: their pixels alone would need more
// than 1 GiB, which no box shot needs and a forged header must not be able to demand.
constexpr qint64 kMaxDecodedPixels = 256ll * 1024 * 1024;

// Where threads that looked for the decoder plugins can crash as they end (Windows), looks for
// them now, on the calling thread, which must be the main thread. Call it once the application
// object exists, before threads start.
void findDecoderPlugins();

// Decodes a picture file into premultiplied RGBA8888. The format comes from the file's first
// bytes, else from its name's extension; a picture larger than maxSize x maxSize is scaled
// down to fit, aspect kept. Throws FOpenError or BitmapLoadingFailed.
QImage decodePictureFile(const QString& fileName, int maxSize);
// As above, for a file name in the system's own bytes, which need not be valid UTF-8.
QImage decodePictureFile(const std::string& nativePath, int maxSize);

// Decodes picture bytes as above; name gives the extension and the error message's file name.
// A picture of more than maxPixels pixels (at most kMaxDecodedPixels) is refused, before its
// pixels are decoded where the format tells its size first. The picture comes upright, as its
// EXIF orientation says, and in sRGB, converted through its colour profile; what the user should
// hear of it (a profile that cannot be used) goes into warnings.
// Vector pictures (PDF, SVG) are drawn with rasterEdge pixels on their longest side (0: a
// default of kDefaultRasterEdge); pdfPage (from 1) picks a PDF's page.
QImage decodePictureData(const QByteArray& bytes, const QString& name, int maxSize,
                         qint64 maxPixels = kMaxDecodedPixels, Warnings* warnings = nullptr,
                         int rasterEdge = 0, int pdfPage = 1);

// Whether the bytes are of a picture that is drawn at the size asked for (PDF, SVG) rather than
// decoded at its own.
bool isDrawnPicture(const QByteArray& bytes);

// The longest side a vector picture is drawn at when no shot says what it needs.
constexpr int kDefaultRasterEdge = 2048;

// The most pixels a drawn picture (a PDF page, an SVG, each face of a PDF cover) is drawn with,
// whatever the shot: about what a 300 dpi print file gives a letter-size face (2550 x 3300), more
// than a raster cover brings, so that a print-size shot of a vector cover takes no more memory
// than one of a raster cover.
constexpr qint64 kMaxDrawnPixels = 8LL << 20;

// The pixels to draw a region of the given size at so that its longest side has edge pixels,
// at most kMaxDrawnPixels in all.
QSize drawnSize(double width, double height, int edge);

// A picture stored turned as EXIF's orientation (1..8) says, made upright; and its upright size.
QImage turnUpright(const QImage& picture, int orientation);
QSize uprightSize(QSize stored, int orientation);

// Reads a picture file's bytes. Throws FOpenError, or BitmapLoadingFailed for a file larger than
// any picture within the cap can need.
QByteArray readPictureFile(const std::string& nativePath);

// A reader of the picture's rows for PNG and JPEG bytes (which must outlive it), or null for
// other formats and for pictures stored turned; see RowReader.h. A damaged header throws
// BitmapLoadingFailed naming the file.
std::unique_ptr<RowReader> openPictureRows(const QByteArray& bytes, const QString& name);

// The reader's next count rows; BitmapLoadingFailed naming the file when the data is damaged.
void readPictureRows(RowReader& reader, const QString& name, std::uint8_t* dst,
                     long long bytesPerLine, int count);

// Scales a picture down, aspect kept, to fit inside maxSize x maxSize; edges cut to whole
// pixels.
QImage fitInside(const QImage& picture, int maxSize);

// The size a picture's header claims, read without decoding its pixels. Bytes that do not tell
// it cannot be decoded either: BitmapLoadingFailed naming the picture ("Loading bitmap failed
// (main).").
QSize claimedPictureSize(const QByteArray& bytes, const QString& name);

// Format name from the leading bytes, or empty when no known signature matches.
QByteArray formatFromSignature(const QByteArray& head);

inline render::PixelView pixelView(const QImage& img) {
    return {img.width(), img.height(), static_cast<int>(img.bytesPerLine()), img.constBits()};
}

} // namespace image
