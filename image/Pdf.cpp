#include "Pdf.h"

#include "ImageError.h"

// Poppler's core and its Splash rasteriser, as pdftoppm uses them: the only part of Poppler that
// the Windows build has (its C++ and toolkit front ends need what mingw-w64 lacks).
#include <Error.h>
#include <ErrorCodes.h>
#include <FontInfo.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/gmem.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace image {
namespace {

// What Poppler reports while one of our calls runs on this thread. Its error callback is one per
// process and carries no data of ours, and pictures are decoded on several threads at once, so
// each thread points the reports at its own call's log.
struct PopplerLog {
    std::vector<std::string> errors; // the first few, for our own messages
};
thread_local PopplerLog* currentLog = nullptr;

void collectPopplerError(ErrorCategory category, Goffset, const char* message) {
    // Nothing goes to stderr: the front end shows our message, not Poppler's lines.
    if (!currentLog || !message || category == errSyntaxWarning) return;
    if (currentLog->errors.size() < 4) currentLog->errors.emplace_back(message);
}

class LogScope {
public:
    explicit LogScope(PopplerLog& log) : previous_(currentLog) { currentLog = &log; }
    ~LogScope() { currentLog = previous_; }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    PopplerLog* previous_;
};

// Poppler's core keeps process-wide state that its documents share; each item below is made here,
// once, before any thread uses it, because Poppler 22.12 makes it on first use without a lock:
// - globalParams itself, and the error callback (a plain global that every error() reads);
// - GfxState's shared sRGB and XYZ profiles, created by the first GfxState and assigned to a
//   static shared_ptr unguarded (two threads drawing their first page would both assign it);
// - on Windows, the font table that GlobalParams::findFontFile fills (setupBaseFonts) before it
//   takes its own lock, and the fonts folder it names (a function-local "been here" flag).
// The rest is per document (PDFDoc, XRef, Catalog, Page and the Splash device with its own
// FreeType library) or behind GlobalParams' own mutexes (font lookup through fontconfig, CMaps,
// Unicode maps), so separate documents may be drawn on separate threads at once. globalParams
// lives until the process ends, so every decoding thread must have finished by then.
void setUpPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        setErrorCallback(collectPopplerError);
        globalParams = std::make_unique<GlobalParams>();
        const std::unique_ptr<GooString> unused(globalParams->findFontFile("Helvetica"));
        const PDFRectangle box(0, 0, 1, 1);
        const GfxState first(72, 72, &box, 0, true);
    });
}

[[noreturn]] void fail(const QString& name, const QString& why) {
    throw BitmapLoadingFailed(
        QStringLiteral("Loading bitmap failed (%1): %2").arg(name, why).toStdString());
}

QString damagedMessage(const PopplerLog& log) {
    // Poppler's first complaint tells where the file went wrong (its cross-reference table, its
    // catalog); it is in English like our own words.
    if (log.errors.empty()) return QStringLiteral("the PDF is damaged");
    return QStringLiteral("the PDF is damaged (%1)")
        .arg(QString::fromStdString(log.errors.front()));
}

std::unique_ptr<PDFDoc> openPdf(const QByteArray& bytes, const QString& name, PopplerLog& log) {
    setUpPoppler();
    // The document takes the stream; the stream reads the caller's bytes, which outlive both.
    auto doc = std::make_unique<PDFDoc>(
        new MemStream(bytes.constData(), 0, bytes.size(), Object(objNull)));
    if (!doc->isOk()) {
        if (doc->getErrorCode() == errEncrypted)
            fail(name, QStringLiteral("the PDF is protected by a password"));
        fail(name, damagedMessage(log));
    }
    if (doc->getNumPages() < 1) fail(name, QStringLiteral("the PDF has no pages"));
    return doc;
}

Page& pageOf(PDFDoc& doc, int page, const QString& name, const PopplerLog& log) {
    const int count = doc.getNumPages();
    if (page < 1 || page > count) {
        fail(name, QStringLiteral("the PDF has %1 %2, and no page %3")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                       .arg(page));
    }
    Page* p = doc.getPage(page);
    if (!p) fail(name, damagedMessage(log));
    return *p;
}

// A box as Poppler reads one: four numbers, not all zero, corners in either order.
std::optional<PdfBox> readBox(Dict& dict, const char* key) {
    const Object array = dict.lookup(key);
    if (!array.isArray() || array.arrayGetLength() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const Object n = array.arrayGet(i);
        if (!n.isNum()) return std::nullopt;
        v[i] = n.getNum();
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return std::nullopt;
    return PdfBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                  std::max(v[1], v[3]), true};
}

// The page's own box, or for a box that pages inherit, the nearest one up the page tree.
std::optional<PdfBox> lookUpBox(XRef& xref, Ref pageRef, const char* key, bool inherited) {
    Object node = xref.fetch(pageRef);
    std::set<int> seen; // a page tree that loops must not loop us
    for (int depth = 0; node.isDict() && depth < 64; ++depth) {
        if (std::optional<PdfBox> box = readBox(*node.getDict(), key)) return box;
        if (!inherited) break;
        const Object& parent = node.dictLookupNF("Parent");
        if (!parent.isRef() || !seen.insert(parent.getRefNum()).second) break;
        const Ref parentRef = parent.getRef(); // parent lives in node, which is about to go
        node = xref.fetch(parentRef);
    }
    return std::nullopt;
}

PdfBox givenOr(const std::optional<PdfBox>& given, PdfBox fallback) {
    if (given) return *given;
    fallback.set = false;
    return fallback;
}

PdfBox clippedTo(PdfBox box, const PdfBox& outer) {
    box.x1 = std::clamp(box.x1, outer.x1, outer.x2);
    box.x2 = std::clamp(box.x2, outer.x1, outer.x2);
    box.y1 = std::clamp(box.y1, outer.y1, outer.y2);
    box.y2 = std::clamp(box.y2, outer.y1, outer.y2);
    return box;
}

PdfPageInfo infoOf(PDFDoc& doc, Page& page) {
    PdfPageInfo info;
    info.pageCount = doc.getNumPages();
    XRef& xref = *doc.getXRef();
    const Ref ref = page.getRef();
    // Poppler has the media box already (inherited, US Letter when none); the others it clips.
    const PDFRectangle& media = *page.getMediaBox();
    info.media = {media.x1, media.y1, media.x2, media.y2,
                  lookUpBox(xref, ref, "MediaBox", true).has_value()};
    info.crop = givenOr(lookUpBox(xref, ref, "CropBox", true), info.media);
    info.bleed = givenOr(lookUpBox(xref, ref, "BleedBox", false), info.crop);
    info.trim = givenOr(lookUpBox(xref, ref, "TrimBox", false), info.crop);
    // Poppler draws any other angle as 0, and so reports it.
    const int rotate = page.getRotate();
    info.rotation = rotate == 90 || rotate == 180 || rotate == 270 ? rotate : 0;
    const double w = media.x2 - media.x1, h = media.y2 - media.y1;
    info.displayedSize = info.rotation % 180 ? QSizeF(h, w) : QSizeF(w, h);

    const PdfBox* own = info.trim.set ? &info.trim : info.crop.set ? &info.crop : &info.media;
    PdfBox shown = clippedTo(*own, info.media);
    if (shown.x2 <= shown.x1 || shown.y2 <= shown.y1) shown = info.media; // wholly off the media
    info.ownBox = displayedRect(info, shown);
    return info;
}

class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit Deadline(std::chrono::milliseconds limit)
        : end_(Clock::now() + std::clamp(limit, std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(std::chrono::hours(24 * 366)))) {
    }
    bool passed() {
        if (!passed_ && Clock::now() >= end_) passed_ = true;
        return passed_;
    }
    bool hasPassed() const { return passed_; }
    static bool check(void* deadline) { return static_cast<Deadline*>(deadline)->passed(); }

private:
    Clock::time_point end_;
    bool passed_ = false;
};

// Splash as pdftoppm sets it up, with two changes. A region need not start on a whole pixel, and
// Poppler places a slice only on whole pixels: the device matrix is moved by the rest before
// anything is drawn. And once the deadline has passed, form XObjects are skipped: Gfx checks for
// an abort only every few operators of one content stream (and counts afresh in each form), so
// forms that draw forms many times over would multiply the work out of its reach.
class RegionSplash : public SplashOutputDev {
public:
    RegionSplash(SplashColorPtr paper, double shiftX, double shiftY, Deadline& deadline)
        : SplashOutputDev(splashModeXBGR8, 4, false, paper), shiftX_(shiftX), shiftY_(shiftY),
          deadline_(deadline) {}

    void startPage(int pageNum, GfxState* state, XRef* xref) override {
        if (state) {
            const double* m = state->getCTM();
            state->setCTM(m[0], m[1], m[2], m[3], m[4] - shiftX_, m[5] - shiftY_);
        }
        SplashOutputDev::startPage(pageNum, state, xref);
    }
    bool useDrawForm() override { return deadline_.passed(); }
    void drawForm(Ref) override {}

    // Splash fills a tiling pattern and scales an image in loops no abort check reaches: a file
    // of a few hundred bytes can ask for millions of tiles or a picture of 300000 x 300000
    // pixels. Such work is refused before it starts (refusal() says why), and none starts once
    // the deadline has passed.
    bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* pattern,
                           const double* mat, int x0, int y0, int x1, int y1, double xStep,
                           double yStep) override {
        const double tiles = (double(x1) - x0) * (double(y1) - y0);
        if (tiles > kMostTiles && refusal_.isEmpty()) {
            refusal_ = QStringLiteral("repeats a pattern %1 times, more than the %2 it may")
                           .arg(tiles, 0, 'f', 0)
                           .arg(static_cast<qint64>(kMostTiles));
        }
        if (!refusal_.isEmpty() || deadline_.passed()) return true;
        return SplashOutputDev::tilingPatternFill(state, gfx, catalog, pattern, mat, x0, y0, x1, y1,
                                                  xStep, yStep);
    }
    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                       bool invert, bool interpolate, bool inlineImg) override {
        if (mayDraw(width, height))
            SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                           inlineImg);
    }
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                   GfxImageColorMap* colorMap, bool interpolate, const int* maskColors,
                   bool inlineImg) override {
        if (mayDraw(width, height))
            SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate,
                                       maskColors, inlineImg);
    }
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                         GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                         int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override {
        if (mayDraw(width, height) && mayDraw(maskWidth, maskHeight))
            SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate,
                                             maskStr, maskWidth, maskHeight, maskInvert,
                                             maskInterpolate);
    }
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                             int maskWidth, int maskHeight, GfxImageColorMap* maskColorMap,
                             bool maskInterpolate) override {
        if (mayDraw(width, height) && mayDraw(maskWidth, maskHeight))
            SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap,
                                                 interpolate, maskStr, maskWidth, maskHeight,
                                                 maskColorMap, maskInterpolate);
    }

    const QString& refusal() const { return refusal_; }

private:
    static constexpr double kMostTiles = 1 << 20;
    static constexpr double kMostImagePixels = 256.0 * 1024 * 1024;

    bool mayDraw(int width, int height) {
        const double pixels = double(width) * height;
        if (pixels > kMostImagePixels && refusal_.isEmpty()) {
            refusal_ = QStringLiteral("holds an image of %1 x %2 pixels, more than the %3 it may")
                           .arg(width)
                           .arg(height)
                           .arg(kMostImagePixels, 0, 'f', 0);
        }
        return refusal_.isEmpty() && !deadline_.passed();
    }

    double shiftX_, shiftY_;
    Deadline& deadline_;
    QString refusal_;
};

QString durationText(std::chrono::milliseconds limit) {
    if (limit.count() < 1000) return QStringLiteral("%1 ms").arg(limit.count());
    return QStringLiteral("%1 s").arg(static_cast<double>(limit.count()) / 1000.0, 0, 'g', 6);
}

// Each names the file first, as every picture's warning does.
std::vector<std::string> fontWarnings(PDFDoc& doc, int page, const std::string& prefix) {
    FontInfoScanner scanner(&doc, page - 1); // counts pages from 0
    std::vector<std::unique_ptr<FontInfo>> fonts;
    for (FontInfo* font : scanner.scan(1))
        fonts.emplace_back(font);
    std::vector<std::string> warnings;
    std::set<std::string> named;
    for (const auto& font : fonts) {
        if (font->getEmbedded()) continue;
        const std::string fontName = font->getName().value_or("without a name");
        if (!named.insert(fontName).second) continue;
        const std::string what = prefix + "the PDF's font " + fontName + " is not embedded; ";
        if (!font->getFile()) {
            warnings.push_back(
                what + "no font on this computer can stand in for it, and its text is left out");
        } else if (const auto& substitute = font->getSubstituteName()) {
            warnings.push_back(what + "it is drawn with a substitute (" + *substitute + ")");
        } else {
            warnings.push_back(what + "it is drawn with a substitute");
        }
    }
    return warnings;
}

// Splash's XBGR8 is B, G, R, 255 in memory; RGBA8888 is R, G, B, A.
void toRgba(uchar* data, qint64 pixelCount) {
    for (qint64 i = 0; i < pixelCount; ++i, data += 4) {
        std::swap(data[0], data[2]);
        data[3] = 255;
    }
}

} // namespace

QRectF displayedRect(const PdfPageInfo& page, const PdfBox& box) {
    const PdfBox& m = page.media;
    switch (page.rotation) {
    case 90: // turned clockwise: the user space's lower-left corner is shown at the top left
        return QRectF(QPointF(box.y1 - m.y1, box.x1 - m.x1), QPointF(box.y2 - m.y1, box.x2 - m.x1));
    case 180:
        return QRectF(QPointF(m.x2 - box.x2, box.y1 - m.y1), QPointF(m.x2 - box.x1, box.y2 - m.y1));
    case 270:
        return QRectF(QPointF(m.y2 - box.y2, m.x2 - box.x2), QPointF(m.y2 - box.y1, m.x2 - box.x1));
    default:
        return QRectF(QPointF(box.x1 - m.x1, m.y2 - box.y2), QPointF(box.x2 - m.x1, m.y2 - box.y1));
    }
}

PdfPageInfo pdfPageInfo(const QByteArray& bytes, int page, const QString& name) {
    PopplerLog log;
    const LogScope scope(log);
    const std::unique_ptr<PDFDoc> doc = openPdf(bytes, name, log);
    return infoOf(*doc, pageOf(*doc, page, name, log));
}

SourcePicture renderPdfPage(const QByteArray& bytes, int page, const QString& name,
                            const QRectF& region, QSize pixels, qint64 maxPixels,
                            std::chrono::milliseconds timeout) {
    const Deadline::Clock::time_point start = Deadline::Clock::now();
    if (pixels.width() < 1 || pixels.height() < 1)
        fail(name, QStringLiteral("no pixels were asked of page %1").arg(page));
    if (qint64(pixels.width()) * pixels.height() > maxPixels) {
        fail(name, QStringLiteral("%1 x %2 pixels is more than the limit of %3.")
                       .arg(pixels.width())
                       .arg(pixels.height())
                       .arg(maxPixels));
    }
    const double perPointX = pixels.width() / region.width();
    const double perPointY = pixels.height() / region.height();
    const double left = region.x() * perPointX, top = region.y() * perPointY;
    // The slice's corner is a pixel number: an int, with room to spare for Poppler's arithmetic.
    constexpr double kFarthest = 1 << 28;
    if (!(region.width() > 0 && region.height() > 0 && std::isfinite(perPointX) &&
          std::isfinite(perPointY) && std::abs(left) < kFarthest && std::abs(top) < kFarthest)) {
        fail(name, QStringLiteral("the part of page %1 to draw is empty").arg(page));
    }

    PopplerLog log;
    const LogScope scope(log);
    const std::unique_ptr<PDFDoc> doc = openPdf(bytes, name, log);
    pageOf(*doc, page, name, log);

    Deadline deadline(timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    Deadline::Clock::now() - start));
    // Opaque white paper, as pdftoppm draws on: a print PDF's page is paper where it paints
    // nothing, not a hole.
    SplashColor paper = {255, 255, 255, 255};
    const double sliceX = std::floor(left), sliceY = std::floor(top);
    RegionSplash out(paper, left - sliceX, top - sliceY, deadline);
    out.setFontAntialias(true);
    out.setVectorAntialias(true);
    out.startDoc(doc.get());
    // The media box as the base, uncropped, so that the region alone decides what is drawn (bleed
    // beyond a crop box included); printing, so that annotations show as they would print.
    doc->displayPageSlice(&out, page, 72 * perPointX, 72 * perPointY, 0, true, false, true,
                          static_cast<int>(sliceX), static_cast<int>(sliceY), pixels.width(),
                          pixels.height(), &Deadline::check, &deadline);
    if (!out.refusal().isEmpty())
        fail(name, QStringLiteral("page %1 of the PDF %2").arg(page).arg(out.refusal()));
    if (deadline.hasPassed()) {
        fail(name, QStringLiteral("page %1 of the PDF took longer than %2 to draw")
                       .arg(page)
                       .arg(durationText(timeout)));
    }
    SplashBitmap* bitmap = out.getBitmap();
    // Splash falls back to a 1 x 1 bitmap when it cannot have the memory for the one asked.
    if (!bitmap || bitmap->getWidth() != pixels.width() || bitmap->getHeight() != pixels.height() ||
        bitmap->getRowSize() != qint64(pixels.width()) * 4) {
        fail(name, QStringLiteral("there is not enough memory to draw %1 x %2 pixels")
                       .arg(pixels.width())
                       .arg(pixels.height()));
    }
    uchar* data = bitmap->takeData();
    toRgba(data, qint64(pixels.width()) * pixels.height());

    SourcePicture picture;
    // Splash allocated the pixels with gmalloc; the picture frees them the same way.
    picture.pixels = QImage(
        data, pixels.width(), pixels.height(), qsizetype(pixels.width()) * 4,
        QImage::Format_RGBA8888, [](void* p) { gfree(p); }, data);
    // Splash draws in device RGB, taken as sRGB (calibrated and ICC-based colours are converted to
    // sRGB; device CMYK uses Poppler's plain formula): the pixels need no profile of their own.
    picture.warnings = fontWarnings(*doc, page, name.toStdString() + ": ");
    return picture;
}

} // namespace image
