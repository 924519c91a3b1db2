#include "Decode.h"

#include "ClaimedSize.h"
#include "Cover.h"
#include "FileWrite.h"
#include "Files.h"
#include "Heif.h"
#include "ImageError.h"
#include "LoadFailure.h"
#include "Pdf.h"
#include "RowReader.h"
#include "Svg.h"
#include "Tga.h"
#include "WebPRead.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace image {
namespace {

[[noreturn]] void cannotOpen(const QString& fileName, int error) {
    const QString full = QFileInfo(fileName).absoluteFilePath();
    throw FOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                         .arg(full, QString::fromLocal8Bit(systemMessage(error)))
                         .toStdString());
}

// No picture within the decoded-size cap needs a larger file (an uncompressed BMP of the largest
// picture is just under this); a larger one is refused before it is read.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;

QByteArray readWholeFile(const QByteArray& native, const QString& fileName) {
    // Not waiting for a writer, so that a FIFO of that name cannot hang the program.
    const int fd = platform::openForReading(native.toStdString());
    if (fd < 0) cannotOpen(fileName, errno);
    const std::optional<platform::FileStatus> st = platform::statusOf(fd);
    if (!st) {
        const int e = errno;
        ::close(fd);
        cannotOpen(fileName, e);
    }
    if (!st->regular()) {
        ::close(fd);
        cannotOpen(fileName, st->directory() ? EISDIR : EINVAL);
    }
    if (st->size > static_cast<std::uint64_t>(kMaxFileBytes)) {
        ::close(fd);
        loadingFailed(fileName);
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st->size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n > 0 && bytes.size() + n > kMaxFileBytes) { // grew while being read
            ::close(fd);
            loadingFailed(fileName);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            cannotOpen(fileName, e);
        }
        bytes.append(buf, n);
    }
    ::close(fd);
    return bytes;
}

QByteArray formatFromExtension(const QString& name) {
    QByteArray ext = QFileInfo(name).suffix().toLower().toLatin1();
    if (ext == "jpg" || ext == "jpe") return "jpeg";
    if (ext == "tif") return "tiff";
    return ext;
}

// Pixels that run-length encoded BMP data leaves unwritten hold whatever the decoder's buffer
// held: they are cleared, so that no stray memory reaches a picture.
void clearUnwritten(QImage& img, const BmpCoverage& c) {
    if (c.written.empty() || img.width() != c.width || img.height() != c.height) return;
    for (int y = 0; y < c.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
        for (int x = 0; x < c.width; ++x) {
            if (!c.written[static_cast<size_t>(y) * c.width + x]) row[x] = 0;
        }
    }
}

// EXIF's number for the turn Qt's reader says the picture needs.
int orientationOf(QImageIOHandler::Transformations t) {
    using T = QImageIOHandler::Transformation;
    switch (static_cast<int>(t)) {
    case T::TransformationMirror:
        return 2;
    case T::TransformationRotate180:
        return 3;
    case T::TransformationFlip:
        return 4;
    case T::TransformationFlipAndRotate90:
        return 5;
    case T::TransformationRotate90:
        return 6;
    case T::TransformationMirrorAndRotate90:
        return 7;
    case T::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// A picture Qt decoded, in sRGB through the profile Qt found in it, when it found one; pixels of
// more than 8 bits go through the profile from their own depth.
void convertQtColours(QImage& img, const QString& name, Warnings& warnings,
                      QByteArray profile = {}) {
    if (profile.isEmpty()) profile = img.colorSpace().iccProfile();
    if (profile.isEmpty()) return;
    const bool deep = img.depth() > 32;
    const bool grey =
        img.format() == QImage::Format_Grayscale8 || img.format() == QImage::Format_Grayscale16;
    const bool greyProfile = profileIsGrey(profile);
    SampleLayout layout = deep ? SampleLayout::Rgba16 : SampleLayout::Rgba8;
    QImage::Format source = deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    if (grey && greyProfile) {
        layout = deep ? SampleLayout::Grey16 : SampleLayout::Grey8;
        source = img.format();
    }
    const auto transform = transformToSrgb(profile, layout, name, warnings);
    if (!transform) return;
    const QImage in = img.convertToFormat(source);
    QImage out(in.size(), QImage::Format_RGBA8888);
    if (in.isNull() || out.isNull()) throw std::bad_alloc();
    for (int y = 0; y < in.height(); ++y)
        transform->toSrgb(in.constScanLine(y), out.scanLine(y), in.width());
    img = std::move(out);
}

bool readWithQt(QImage& out, const QByteArray& bytes, const QByteArray& format, const QString& name,
                qint64 maxPixels, Warnings& warnings, int& orientation) {
    // Every PNG starts with its signature and goes to the row reader; Qt's PNG reader would only
    // fail again, and print libpng's complaint past any message handler.
    if (format == "png") return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(false);
    const QByteArray detected = reader.format();
    // Qt's own SVG plugin reads the files a document names and draws without any bound: SVG is
    // drawn by our reader or not at all. HEIF and WebP likewise are ours alone.
    for (const char* ours : {"svg", "svgz", "heic", "heif", "avif", "pdf", "webp"})
        if (detected == ours || format == ours) return false;
    const QSize claimed = reader.size();
    // A picture past a limit is said so, with its size, not taken for a damaged file.
    if (claimed.isValid() &&
        qint64(claimed.width()) * claimed.height() > std::min(maxPixels, kMaxDecodedPixels)) {
        overLimit(name, claimed, std::min(maxPixels, kMaxDecodedPixels));
    }
    if (claimed.isValid() && (qint64(claimed.width()) * claimed.height() > kMaxDecodedPixels ||
                              !fileCanHold(detected, bytes, claimed))) {
        return false;
    }
    std::optional<BmpCoverage> coverage;
    if (detected == "bmp") {
        coverage = bmpCoverage(bytes);
        if (coverage && !coverage->complete) return false;
    }
    if (!reader.read(&out) || out.isNull()) return false;
    if (coverage && !coverage->written.empty()) {
        out.convertTo(QImage::Format_RGBA8888_Premultiplied);
        clearUnwritten(out, *coverage);
    }
    orientation = orientationOf(reader.transformation());
    convertQtColours(out, name, warnings);
    return true;
}

// Whether any pixel is fully opaque; most pictures answer at their first.
bool hasOpaquePixel(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const uchar* p = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x)
            if (p[x * 4 + 3] == 255) return true;
    }
    return false;
}

// How long one page or drawing may take before it is given up; no cover needs nearly as long.
constexpr std::chrono::milliseconds kDrawTimeout{10000};

// Pictures that readers draw at the size asked for (PDF, SVG), or decode with a reader of ours
// that hands a SourcePicture (HEIC, AVIF, WebP); none for bytes of another format.
std::optional<SourcePicture> readVector(const QByteArray& bytes, const QString& name,
                                        qint64 maxPixels, int edge, int pdfPage) {
    const QByteArray head = bytes.left(1024);
    if (looksLikeHeif(head)) return decodeHeif(bytes, name, maxPixels);
    if (looksLikeWebp(head)) return decodeWebp(bytes, name, std::min(maxPixels, kMaxDecodedPixels));
    if (looksLikeSvg(head)) {
        const QSize own = svgSize(bytes, name);
        return renderSvg(bytes, name, drawnSize(own.width(), own.height(), edge), maxPixels);
    }
    if (!isPdf(bytes)) return std::nullopt;
    const PdfPageInfo info = pdfPageInfo(bytes, pdfPage, name);
    const QRectF box = info.ownBox;
    return renderPdfPage(bytes, pdfPage, name, box, drawnSize(box.width(), box.height(), edge),
                         maxPixels, kDrawTimeout);
}

// A reader's picture in sRGB through its profile, premultiplied; its warnings heard.
bool finishSource(SourcePicture& p, QImage& out, const QString& name, Warnings& heard) {
    heard.insert(heard.end(), p.warnings.begin(), p.warnings.end());
    if (p.pixels.isNull()) return false;
    out = std::move(p.pixels);
    convertQtColours(out, name, heard, p.iccProfile);
    return true;
}

// TGA has no signature at its start: the caller decides when to try it. A file that claims more
// than the caps is refused by its header, before anything is allocated.
bool readTga(QImage& out, const QByteArray& bytes, const QString& name, qint64 maxPixels) {
    const QSize size = tgaSize(bytes);
    if (size.isEmpty()) return false;
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > maxPixels && maxPixels < kMaxDecodedPixels) overLimit(name, size, maxPixels);
    // A header this large may be another format's bytes read as TGA's: the next reader tries.
    if (pixels > kMaxDecodedPixels) return false;
    out = decodeTga(bytes, kMaxDecodedPixels);
    return !out.isNull();
}

// Decodes through a row reader; false when the data is damaged or ends early.
bool readRows(RowReader& reader, QImage& out) {
    QImage img(reader.width(), reader.height(), QImage::Format_RGBA8888_Premultiplied);
    if (img.isNull()) return false;
    try {
        reader.readRows(img.bits(), img.bytesPerLine(), img.height());
    } catch (const BitmapLoadingFailed&) {
        return false;
    }
    out = std::move(img);
    return true;
}

} // namespace

QByteArray formatFromSignature(const QByteArray& h) {
    const auto starts = [&h](std::initializer_list<unsigned char> sig) {
        if (h.size() < static_cast<qsizetype>(sig.size())) return false;
        qsizetype i = 0;
        for (unsigned char c : sig) {
            if (static_cast<unsigned char>(h[i++]) != c) return false;
        }
        return true;
    };
    if (starts({0x47, 0x49, 0x46})) return "gif";
    if (starts({0x42, 0x4D})) return "bmp";
    if (starts({0x89, 0x50, 0x4E, 0x47})) return "png";
    if (starts({0x49, 0x49, 0x2A}) || starts({0x4D, 0x4D, 0x2A})) return "tiff";
    if (starts({0xFF, 0xD8, 0xFF, 0xE0}) || starts({0xFF, 0xD8, 0xFF, 0xE1})) return "jpeg";
    return {};
}

QSize drawnSize(double width, double height, int edge) {
    if (!(width > 0) || !(height > 0)) return QSize(1, 1);
    double k = double(std::max(1, edge)) / std::max(width, height);
    if (width * k * height * k > double(kMaxDrawnPixels))
        k = std::sqrt(double(kMaxDrawnPixels) / (width * height));
    return QSize(std::max(1, static_cast<int>(width * k)),
                 std::max(1, static_cast<int>(height * k)));
}

bool isDrawnPicture(const QByteArray& bytes) {
    return isPdf(bytes) || looksLikeSvg(bytes.left(1024));
}

QSize claimedPictureSize(const QByteArray& bytes, const QString& name) {
    if (looksLikeHeif(bytes.left(1024))) return heifSize(bytes, name);
    if (looksLikeWebp(bytes.left(12))) return webpSize(bytes, name);
    const QByteArray format = formatFromSignature(bytes.left(4));
    if (format.isEmpty()) {
        if (const QSize tga = tgaSize(bytes); tga.isValid()) return tga;
    }
    if (format == "png") {
        // Read from the header here: libpng, behind Qt's reader, prints what it cannot read to
        // standard error, where a service keeps one line a request.
        const auto big = [&bytes](int at) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
            return v;
        };
        if (bytes.size() < 24 || !bytes.startsWith("\x89PNG\r\n\x1a\n") ||
            bytes.mid(12, 4) != "IHDR") {
            loadingFailed(name);
        }
        const std::uint32_t w = big(16), h = big(20);
        if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) loadingFailed(name);
        return QSize(static_cast<int>(w), static_cast<int>(h));
    }
    QByteArray data = bytes; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, formatFromSignature(bytes.left(4)));
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isEmpty()) loadingFailed(name);
    // The size the picture has once upright, as the decoders hand it.
    return uprightSize(size, orientationOf(reader.transformation()));
}

void findDecoderPlugins() {
#ifdef _WIN32
    // Qt looks for its picture plugins on the first decode, listing their folder through a name
    // filter, a regular expression. Each thread that matches one keeps a thread-local JIT stack
    // whose destructor, in a MinGW build, can run after that thread's emulated TLS is freed: a
    // decoding thread that ended sometimes crashed the program as a batch finished. Looking
    // here, on the main thread, leaves nothing for the other threads to match. Elsewhere the
    // look (8 to 20 ms) stays with the first decode that needs a plugin, beside the GL start.
    QImageReader::supportedImageFormats();
#endif
}

QImage decodePictureData(const QByteArray& bytes, const QString& name, int maxSize,
                         qint64 maxPixels, Warnings* warnings, int rasterEdge, int pdfPage) {
    // The decoders' own allocation guard would refuse ordinary large photos; ours above is the
    // one that counts.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] {
        QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedPixels * 4 / (1024 * 1024)));
    });
    Warnings heard;
    int orientation = 1;
    QImage img;
    std::unique_ptr<RowReader> rows;
    try {
        rows = openRowReader(bytes, name);
    } catch (const PictureTooLarge& e) {
        overLimit(name, QSize(e.width, e.height), std::min(maxPixels, kMaxDecodedPixels));
    } catch (const BitmapLoadingFailed&) {
        loadingFailed(name);
    }
    bool ok = false;
    if (std::optional<SourcePicture> drawn = readVector(
            bytes, name, maxPixels, rasterEdge > 0 ? rasterEdge : kDefaultRasterEdge, pdfPage)) {
        ok = finishSource(*drawn, img, name, heard);
        orientation = drawn->orientation;
    } else if (rows) {
        if (qint64(rows->width()) * rows->height() > maxPixels)
            overLimit(name, uprightSize(QSize(rows->width(), rows->height()), rows->orientation()),
                      maxPixels);
        ok = readRows(*rows, img);
        orientation = rows->orientation();
        heard = rows->warnings();
    } else if (const QByteArray bySignature = formatFromSignature(bytes.left(4));
               !bySignature.isEmpty()) {
        ok = readWithQt(img, bytes, bySignature, name, maxPixels, heard, orientation);
    } else if (hasTgaFooter(bytes) || formatFromExtension(name) == "tga") {
        ok = readTga(img, bytes, name, maxPixels) ||
             readWithQt(img, bytes, {}, name, maxPixels, heard, orientation);
    } else {
        // The extension picks the decoder; a file whose name does not match its content still
        // loads, as users rename files freely. A TGA without its footer is known by its header
        // alone, which Qt's guesses could take for another format's.
        ok = readWithQt(img, bytes, formatFromExtension(name), name, maxPixels, heard,
                        orientation) ||
             readTga(img, bytes, name, maxPixels) ||
             readWithQt(img, bytes, {}, name, maxPixels, heard, orientation);
    }
    if (!ok) loadingFailed(name);
    // Formats that do not tell their size before decoding are held to the limit afterwards.
    if (qint64(img.width()) * img.height() > maxPixels) overLimit(name, img.size(), maxPixels);

    if (img.format() != QImage::Format_RGBA8888_Premultiplied) {
        img.convertTo(QImage::Format_RGBA8888_Premultiplied);
    }
    // Upright before anything measures it: its proportions and its fit are those a viewer shows.
    if (orientation != 1) img = turnUpright(img, orientation);
    if (img.width() > maxSize || img.height() > maxSize) img = fitInside(img, maxSize);
    if (img.isNull()) loadingFailed(name);
    if (!hasOpaquePixel(img)) {
        heard.push_back(name.toStdString() +
                        ": the picture has no opaque pixel; its face shows the walls' colour "
                        "through it");
    }
    if (warnings) warnings->insert(warnings->end(), heard.begin(), heard.end());
    return img;
}

QSize uprightSize(QSize stored, int orientation) {
    return orientation >= 5 && orientation <= 8 ? stored.transposed() : stored;
}

QImage turnUpright(const QImage& img, int orientation) {
    if (orientation < 2 || orientation > 8) return img;
    const int w = img.width(), h = img.height();
    const QSize size = uprightSize(img.size(), orientation);
    QImage out(size, img.format());
    if (out.isNull()) throw std::bad_alloc();
    // The pixel of the stored picture that each upright one shows, as EXIF numbers the turns.
    const auto source = [&](int x, int y) -> std::pair<int, int> {
        switch (orientation) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {y, h - 1 - x};
        case 7:
            return {w - 1 - y, h - 1 - x};
        default: // 8
            return {w - 1 - y, x};
        }
    };
    for (int y = 0; y < size.height(); ++y) {
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const auto [sx, sy] = source(x, y);
            dst[x] = reinterpret_cast<const std::uint32_t*>(img.constScanLine(sy))[sx];
        }
    }
    return out;
}

QImage fitInside(const QImage& img, int maxSize) {
    const double k = double(maxSize) / std::max(img.width(), img.height());
    const int w = std::max(1, static_cast<int>(img.width() * k));
    const int h = std::max(1, static_cast<int>(img.height() * k));
    return img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

QImage decodePictureFile(const QString& fileName, int maxSize) {
    return decodePictureData(readWholeFile(QFile::encodeName(fileName), fileName), fileName,
                             maxSize);
}

QByteArray readPictureFile(const std::string& nativePath) {
    return readWholeFile(QByteArray::fromStdString(nativePath),
                         QFile::decodeName(nativePath.c_str()));
}

std::unique_ptr<RowReader> openPictureRows(const QByteArray& bytes, const QString& name) {
    try {
        std::unique_ptr<RowReader> rows = openRowReader(bytes, name);
        // Rows of a picture stored turned do not come top first: it is decoded whole.
        if (rows && rows->orientation() != 1) rows.reset();
        return rows;
    } catch (const PictureTooLarge& e) {
        overLimit(name, QSize(e.width, e.height), kMaxDecodedPixels);
    } catch (const BitmapLoadingFailed&) {
        loadingFailed(name);
    }
}

void readPictureRows(RowReader& reader, const QString& name, std::uint8_t* dst,
                     long long bytesPerLine, int count) {
    try {
        reader.readRows(dst, bytesPerLine, count);
    } catch (const BitmapLoadingFailed&) {
        loadingFailed(name);
    }
}

QImage decodePictureFile(const std::string& nativePath, int maxSize) {
    const QString name = QFile::decodeName(nativePath.c_str());
    return decodePictureData(readWholeFile(QByteArray::fromStdString(nativePath), name), name,
                             maxSize);
}

} // namespace image
