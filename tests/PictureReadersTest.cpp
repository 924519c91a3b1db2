/*
 * Tests the readers for SVG, HEIF and WebP, and the general picture decoder where WebP goes
 * through it, with documents and files mostly built in memory and a few fixtures read from disk.
 * Small builders produce the input. The reader's output then comes back as a SourcePicture whose
 * pixels, format, orientation, profile and warnings are compared, or as an exception whose text is
 * compared through messageOf. stderrOf and OpenWatch look at side effects: what was printed and
 * which files were opened. The order of the tests matters, because one case needs a process
 * without a QGuiApplication and the last test creates one.
 */
#include "ColourProfile.h"
#include "Decode.h"
#include "Heif.h"
#include "ImageError.h"
#include "Svg.h"
#include "TempDir.h"
#include "WebPRead.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

using namespace image;

namespace {

// A limit of 268435456 pixels, high enough that the tests which are not about the limit never meet
// it. The WebP case with a vast header does meet it, and its expected message spells the number
// out, so the two change together.
constexpr qint64 kManyPixels = qint64(1) << 28;

// Turns the outcome of f into one string, so that a test can compare it in a single expectation.
// An exception of type E gives its own text. Another standard exception gives a text with a
// prefix, which fails an exact comparison and still shows what was thrown.
template <typename E> std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    // Table cases that expect success compare against this exact string.
    return "no exception";
}

// What the code under test writes to standard error meanwhile (Qt's default message handler
// writes there, and so would libheif and its decoders).
std::string stderrOf(const std::function<void()>& f) {
    // A real file stands in for standard error because the output is caught at the descriptor.
    // That way C libraries that write to descriptor 2 directly are caught as well as Qt.
    QTemporaryFile capture;
    if (!capture.open()) return "no capture file";
    // Anything still buffered belongs to the time before f, so it goes out before the descriptor
    // is swapped. The flush after f does the same in the other direction and keeps f's own output
    // in the capture.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    // Tests that expect an exception catch it inside f with messageOf, because the original
    // descriptor is put back only once f has returned.
    f();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file offset with the capture file, so after f has
    // written, the offset stands at the end. Without going back to the start, nothing would be
    // read.
    capture.seek(0);
    return capture.readAll().toStdString();
}

// Reads a file from the test data folder whole. A file that cannot be opened gives an empty array,
// not an error, so tests that could pass by accident on empty bytes first assert that there are
// some.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VELTRANO_TEST_DATA "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// PNG is lossless, so a picture of one colour embedded in a document keeps exactly that colour.
QByteArray pngOf(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Wraps body in an svg element with both usual namespaces declared. The root argument goes into
// the start tag as it stands, so it must be well-formed attributes. By default there is a 100 x 50
// viewBox and no width or height, which gives the body a coordinate system of twice its height in
// width.
QByteArray svgDocument(const QByteArray& body, const QByteArray& root = "viewBox=\"0 0 100 50\"") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
           root + ">" + body + "</svg>";
}

QColor at(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}

// Compares channel by channel, alpha included, with the tolerance itself still accepted. With a
// tolerance of 1, an alpha of 127 or 129 passes for 128, and 130 does not.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Gives red, green, blue and alpha as text for failure messages.
std::string describe(QColor c) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha())
        .toStdString();
}

// Opens of the files in a folder, as inotify sees them: whether anything read them.
class OpenWatch {
public:
    // Only opens that happen after construction are seen, so a test writes its files first and
    // creates the watch afterwards. The descriptor does not block, which is what lets opened()
    // stop once the queue is empty instead of waiting for an event.
    explicit OpenWatch(const QString& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Tells only that the inotify instance exists. Whether the folder is really being watched is
    // shown in the test by opening a file on purpose and looking for its name.
    bool works() const { return fd_ >= 0; }
    // The names opened since the last call.
    QStringList opened() {
        // Reads until the queue is drained, so each call starts from the point where the previous
        // one stopped. inotify merges an event with an identical unread one just before it, so a
        // file opened twice in a row can appear once.
        QStringList names;
        // The buffer is read as inotify_event structures, so it needs their alignment. It must
        // also hold at least one event with the longest file name, or read would fail, and 4096
        // bytes is well above that.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // An empty queue makes read return -1 at once on this non-blocking descriptor. That is
            // the normal way out of the loop.
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // The name is absent, with len 0, when the event concerns the watched folder
                // itself. Such events are passed over.
                if (e->len > 0) names << QString::fromLocal8Bit(e->name);
                // len counts the terminating and padding zeros of the name as well, so the header
                // size plus len leads exactly to the next event. For "secret.png" the 11 bytes
                // with its terminator are padded to 16, and the step is 16 + 16 = 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

// ---- SVG -------------------------------------------------------------------------------------

// Four quarters: red, green and blue, the last one empty but for a half-transparent white
// square in its middle.
const QByteArray kQuarters = svgDocument(
    "<rect width=\"50\" height=\"25\" fill=\"#ff0000\"/>"
    "<rect x=\"50\" width=\"50\" height=\"25\" fill=\"#00ff00\"/>"
    "<rect y=\"25\" width=\"50\" height=\"25\" fill=\"#0000ff\"/>"
    "<rect x=\"80\" y=\"35\" width=\"10\" height=\"10\" fill=\"#ffffff\" fill-opacity=\"0.5\"/>");

} // namespace

// The first two sizes keep the document's 2:1 shape, and 300 x 60 does not. The same fractions
// must still hit the same colours there, so the drawing has to be stretched to fill the size and
// not centred with empty borders.
TEST(Svg, ColoursLandWhereTheDocumentPutsThemAtAnySize) {
    for (const QSize size : {QSize(200, 100), QSize(40, 20), QSize(300, 60)}) {
        const SourcePicture p = renderSvg(kQuarters, "q.svg", size, kManyPixels);
        ASSERT_EQ(p.pixels.size(), size);
        EXPECT_EQ(p.pixels.format(), QImage::Format_RGBA8888);
        EXPECT_TRUE(p.iccProfile.isEmpty());
        EXPECT_EQ(p.orientation, 1);
        EXPECT_TRUE(p.warnings.empty());
        const auto where = [&](double fx, double fy) {
            return at(p.pixels, int(fx * size.width()), int(fy * size.height()));
        };
        // Spots are fractions of the picture, so one table serves all sizes. (0.6, 0.6) is point
        // (60, 30) of the document, in the empty quarter but outside the white square. (0.85, 0.8)
        // is point (85, 40), the square's centre, which at 300 x 60 becomes pixel (255, 48). An
        // opacity of 0.5 is 127.5 of 255, hence 128 with a tolerance of 1.
        const struct {
            double x, y;
            QColor colour;
        } spots[] = {
            {0.25, 0.25, QColor(255, 0, 0)},         {0.75, 0.25, QColor(0, 255, 0)},
            {0.25, 0.75, QColor(0, 0, 255)},         {0.6, 0.6, QColor(0, 0, 0, 0)},
            {0.85, 0.8, QColor(255, 255, 255, 128)}, // straight alpha: white stays white
        };
        for (const auto& s : spots) {
            const QColor got = where(s.x, s.y);
            EXPECT_TRUE(near(got, s.colour, 1)) << size.width() << "x" << size.height() << " at "
                                                << s.x << "," << s.y << ": " << describe(got);
        }
    }
}

TEST(Svg, AnEdgeStaysOnePixelWideAtFourThousandPixels) {
    // The edge at a third of the width: 1365.33 px of 4096. Drawn as a vector, one pixel is
    // partly covered; a scaled-up raster would blur it over many.
    const QByteArray doc = svgDocument("<rect width=\"1\" height=\"1\" fill=\"black\"/>",
                                       "viewBox=\"0 0 3 1\" preserveAspectRatio=\"none\"");
    const SourcePicture p = renderSvg(doc, "edge.svg", QSize(4096, 8), kManyPixels);
    ASSERT_EQ(p.pixels.width(), 4096);
    // Pixel 1364 ends at 1365, left of the edge at 1365.33, and is wholly covered. Pixel 1365 is
    // covered for about a third, so its alpha must lie strictly between the extremes. Pixel 1366
    // begins beyond the edge and stays empty.
    EXPECT_EQ(at(p.pixels, 1364, 4).alpha(), 255);
    EXPECT_GT(at(p.pixels, 1365, 4).alpha(), 0);
    EXPECT_LT(at(p.pixels, 1365, 4).alpha(), 255);
    EXPECT_EQ(at(p.pixels, 1366, 4).alpha(), 0);
    EXPECT_EQ(at(p.pixels, 0, 4), QColor(0, 0, 0, 255));
}

TEST(Svg, OwnSizeComesFromWidthAndHeightElseTheViewBox) {
    // CSS units count at 96 pixels an inch: 72pt is one inch, 254mm is ten inches or 960 pixels.
    // Fractions are rounded, so 64.4 x 48.6 becomes 64 x 49. Percentages give way to the viewBox,
    // and one missing side follows from the viewBox's shape: a width of 320 with 640 x 480 gives
    // 320 * 480 / 640 = 240.
    const struct {
        QByteArray root;
        QSize size;
    } cases[] = {
        {"width=\"300\" height=\"200\"", QSize(300, 200)},
        {"width=\"300px\" height=\"200px\" viewBox=\"0 0 3 1\"", QSize(300, 200)},
        {"width=\"1in\" height=\"72pt\"", QSize(96, 96)},
        {"width=\"254mm\" height=\"2.54cm\"", QSize(960, 96)},
        {"viewBox=\"0 0 640 480\"", QSize(640, 480)},
        {"viewBox=\"-10,-10,64.4,48.6\"", QSize(64, 49)},
        {"width=\"100%\" height=\"100%\" viewBox=\"0 0 640 480\"", QSize(640, 480)},
        {"width=\"320\" viewBox=\"0 0 640 480\"", QSize(320, 240)},
        {"height=\"120\" viewBox=\"0 0 640 480\"", QSize(160, 120)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(svgSize(svgDocument({}, c.root), "s.svg"), c.size) << c.root.constData();

    // A unit that depends on a font, a viewBox without width, another root element, text that is
    // not XML and no bytes at all fail alike. The whole message is compared, so no reason may
    // follow the file name.
    for (const QByteArray& bad :
         {svgDocument({}, "width=\"10em\" height=\"1\""), svgDocument({}, "viewBox=\"0 0 0 10\""),
          QByteArray("<html/>"), QByteArray("not xml"), QByteArray()}) {
        EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] { svgSize(bad, "s.svg"); }),
                  "Loading bitmap failed (s.svg).")
            << bad.constData();
    }
}

// Only the head of a file has to be given: the second case stops in the middle of the svg start
// tag and still counts. A declaration, a comment and a DOCTYPE may come first, and the element may
// carry a namespace prefix, but an svg inside another root does not count.
TEST(Svg, IsKnownByItsRootElement) {
    const struct {
        QByteArray head;
        bool svg;
    } cases[] = {
        {svgDocument({}), true},
        {"<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG "
         "1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg width=\"1\"",
         true},
        {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\">", true},
        {"<html><svg/></html>", false},
        {"\x89PNG\r\n\x1a\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeSvg(c.head), c.svg) << c.head.constData();
}

// Each document names a file that really exists or would be looked up in the temporary folder. A
// refusal is checked twice: by the message, and by the watch showing that nothing in the folder
// was opened.
TEST(Svg, ReferencesOutsideTheDocumentAreRefusedAndTheFilesNeverRead) {
    TempDir dir;
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    dir.write("secret.png", pngOf(red));
    dir.write("style.css", "rect { fill: red }");
    dir.write("other.svg", svgDocument("<rect id=\"a\" width=\"9\" height=\"9\"/>"));
    const QByteArray secret = QFile::encodeName(dir.path("secret.png"));
    const QByteArray css = QFile::encodeName(dir.path("style.css"));
    // Serves both as a document refused for itself and, encoded in base64, as the content of a
    // data: picture, where the refusal must come from the type of the embedded data.
    const QByteArray nested =
        svgDocument("<image width=\"100\" height=\"50\" xlink:href=\"" + secret + "\"/>");

    OpenWatch watch(dir.path({}));
    ASSERT_TRUE(watch.works());
    // The watch sees an open: Qt SVG itself, unchecked, reads the file a document names.
    QImage(dir.path("secret.png")).isNull();
    // Proves that the watch reports a read, without which the empty results below would mean
    // nothing. It also drains the queue, so the first case starts with no names left over.
    ASSERT_EQ(watch.opened().join(QLatin1Char(',')).toStdString(), "secret.png");

    // The cases vary the spelling as much as the kind of reference: another namespace prefix, a
    // leading space, capitals and blanks within URL( ), and an @import split over two CDATA
    // sections, which is found only if the pieces of text are joined before the search. Data
    // pictures are judged by their bytes, not by the type they declare.
    const struct {
        const char* what;
        QByteArray document;
        const char* reason;
    } cases[] = {
        {"image, absolute", nested, "outside itself"},
        {"image, relative",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\"secret.png\"/>"),
         "outside itself"},
        {"image, file URL",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\"file://" + secret + "\"/>"),
         "outside itself"},
        {"image, plain href",
         svgDocument("<image width=\"9\" height=\"9\" href=\"" + secret + "\"/>"),
         "outside itself"},
        {"image, other prefix",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:l=\"http://www.w3.org/1999/xlink\">"
         "<image width=\"9\" height=\"9\" l:href=\"" +
             secret + "\"/></svg>",
         "outside itself"},
        {"image, leading space",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\" " + secret + "\"/>"),
         "outside itself"},
        {"image, #id (a file name to Qt)",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\"#secret.png\"/>"),
         "outside itself"},
        {"use of another file", svgDocument("<use xlink:href=\"other.svg#a\"/>"), "outside itself"},
        {"gradient of another file",
         svgDocument("<linearGradient id=\"g\" xlink:href=\"other.svg#g\"/>"), "outside itself"},
        {"style sheet", "<?xml-stylesheet type=\"text/css\" href=\"" + css + "\"?>" + kQuarters,
         "outside itself"},
        {"@import", svgDocument("<style>@import url(\"" + css + "\");</style>"), "outside itself"},
        {"@import in CDATA",
         svgDocument("<style>rect {}<![CDATA[@imp]]><![CDATA[ort \"" + css + "\";]]></style>"),
         "outside itself"},
        {"fill url", svgDocument("<rect width=\"9\" height=\"9\" fill=\"url(other.svg#g)\"/>"),
         "outside itself"},
        {"style url",
         svgDocument("<rect width=\"9\" height=\"9\" style=\"fill: URL( 'other.svg#g' )\"/>"),
         "outside itself"},
        {"css url", svgDocument("<style>rect { fill: url(other.svg#g) }</style>"),
         "outside itself"},
        {"external entity",
         "<!DOCTYPE svg [<!ENTITY x SYSTEM \"" + css + "\">]>" + svgDocument("<desc>&x;</desc>"),
         "outside itself"},
        {"SVG inside a data: picture",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\"data:image/svg+xml;base64," +
                     nested.toBase64() + "\"/>"),
         "neither PNG, JPEG, GIF nor WebP"},
        {"gzip inside a data: picture",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\"data:image/svg+xml;base64," +
                     QByteArray("\x1f\x8b\x08\x00", 4).toBase64() + "\"/>"),
         "neither PNG, JPEG, GIF nor WebP"},
    };
    const QString before = QDir::currentPath();
    // Relative references such as "secret.png" would resolve here to files that exist, so
    // following one would show up in the watch instead of failing for want of a file.
    QDir::setCurrent(dir.path({})); // where Qt SVG looks for relative names
    for (const auto& c : cases) {
        // The size and pixel limit are ordinary here, so neither can be the cause of a refusal.
        const std::string message = messageOf<BitmapLoadingFailed>(
            [&] { renderSvg(c.document, "x.svg", QSize(20, 10), kManyPixels); });
        EXPECT_NE(message.find("Loading bitmap failed (x.svg): "), std::string::npos)
            << c.what << ": " << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        // The call empties the queue, so a name reported here was opened by this case and not by
        // an earlier one.
        EXPECT_EQ(watch.opened().join(QLatin1Char(',')).toStdString(), "") << c.what;
    }
    // The current folder belongs to the whole process, and later tests run in it. The checks in
    // the loop do not end the test when they fail, so this line is reached after a failure too.
    QDir::setCurrent(before);
}

// The counterpart of the refusals: a gradient and a use by #id and a PNG in a data: URL must be
// drawn. A link's web address is accepted too, as drawing the link does not need the page it leads
// to.
TEST(Svg, ReferencesInsideTheDocumentAndDataPicturesAreDrawn) {
    QImage green(2, 2, QImage::Format_ARGB32);
    green.fill(Qt::green);
    // Both gradient stops are the same blue, so the colour does not depend on the point sampled.
    // The picture is 100 x 50 like the viewBox, so pixels are document units and the three samples
    // lie at the centres of their quarters.
    const QByteArray doc = svgDocument(
        "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#0000ff\"/>"
        "<stop offset=\"1\" stop-color=\"#0000ff\"/></linearGradient>"
        "<rect id=\"r\" width=\"50\" height=\"25\" fill=\"url(#g)\"/></defs>"
        "<use xlink:href=\"#r\"/>"
        "<image x=\"50\" width=\"50\" height=\"25\" preserveAspectRatio=\"none\" "
        "xlink:href=\"data:image/png;base64," +
        pngOf(green).toBase64() +
        "\"/>"
        "<a xlink:href=\"https://example.invalid/\"><rect y=\"25\" width=\"50\" height=\"25\" "
        "fill=\"red\"/></a>");
    const SourcePicture p = renderSvg(doc, "inside.svg", QSize(100, 50), kManyPixels);
    EXPECT_TRUE(near(at(p.pixels, 25, 12), QColor(0, 0, 255), 1)) << describe(at(p.pixels, 25, 12));
    EXPECT_TRUE(near(at(p.pixels, 75, 12), QColor(0, 255, 0), 1)) << describe(at(p.pixels, 75, 12));
    EXPECT_TRUE(near(at(p.pixels, 25, 37), QColor(255, 0, 0), 1)) << describe(at(p.pixels, 25, 37));
}

TEST(Svg, WhatDrawingProgramsWriteIsDrawn) {
    // The shapes of two programs' files: entities for namespaces in the DTD, a reference to a
    // private element, namespaced extras, metadata that names web addresses without fetching.
    const QByteArray rect = "<rect fill=\"#FF0000\" width=\"200\" height=\"100\"/>";
    // Recognising this one means getting past the DOCTYPE with its own entity declarations, and
    // parsing it means expanding those entities in namespace attributes. The xlink:href on
    // i:pgfRef points to an element inside the same file and must not lead to a refusal.
    const QByteArray illustrator =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Generator: a drawing program -->\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
        "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
        "\t<!ENTITY ns_extend \"http://ns.adobe.com/Extensibility/1.0/\">\n"
        "\t<!ENTITY ns_ai \"http://ns.adobe.com/AdobeIllustrator/10.0/\">\n]>\n"
        "<svg version=\"1.1\" xmlns:x=\"&ns_extend;\" xmlns:i=\"&ns_ai;\" "
        "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "x=\"0px\" y=\"0px\" width=\"200px\" height=\"100px\" viewBox=\"0 0 200 100\" "
        "xml:space=\"preserve\"><switch><foreignObject requiredExtensions=\"&ns_ai;\" width=\"1\" "
        "height=\"1\"><i:pgfRef xlink:href=\"#adobe_illustrator_pgf\"/></foreignObject>"
        "<g i:extraneous=\"self\">" +
        rect + "</g></switch><i:pgf id=\"adobe_illustrator_pgf\"><![CDATA[eJzs]]></i:pgf></svg>";
    const QByteArray inkscape =
        "<svg xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:cc=\"http://creativecommons.org/ns#\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\" "
        "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"200mm\" "
        "height=\"100mm\" viewBox=\"0 0 200 100\" sodipodi:docname=\"cover.svg\" "
        "inkscape:export-filename=\"/home/someone/cover.png\"><sodipodi:namedview id=\"base\" "
        "inkscape:zoom=\"0.35\"/><metadata><rdf:RDF><cc:Work rdf:about=\"\"><dc:format>image/"
        "svg+xml</dc:format><dc:type rdf:resource=\"http://purl.org/dc/dcmitype/StillImage\"/>"
        "<cc:license rdf:resource=\"http://creativecommons.org/licenses/by/4.0/\"/></cc:Work>"
        "</rdf:RDF></metadata><g inkscape:label=\"Layer 1\" inkscape:groupmode=\"layer\">" +
        rect + "</g></svg>";
    for (const QByteArray& doc : {illustrator, inkscape}) {
        // Recognition gets only the first 700 bytes, so it must succeed on a document that is cut
        // off.
        EXPECT_TRUE(looksLikeSvg(doc.left(700)));
        const SourcePicture p = renderSvg(doc, "made.svg", QSize(40, 20), kManyPixels);
        EXPECT_EQ(at(p.pixels, 20, 10), QColor(255, 0, 0)) << doc.left(60).constData();
    }
    EXPECT_EQ(svgSize(illustrator, "made.svg"), QSize(200, 100));
    // 200mm is 200 / 25.4 * 96 = 755.9 pixels and 100mm is 377.95, rounded to 756 and 378. The
    // viewBox of 200 x 100 gives only the shape here, because width and height are present.
    EXPECT_EQ(svgSize(inkscape, "made.svg"), QSize(756, 378));
}

namespace {

// A use of id, n times.
QByteArray uses(const QByteArray& id, int n) {
    // The id must name an element of the same document. With n of 0 the result is empty.
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "<use xlink:href=\"#" + id + "\"/>";
    return out;
}

// Groups l1..lN, each holding `fan` uses of the one below; l0 a rect.
QByteArray fanOut(int levels, int fan, const QByteArray& rect) {
    // The drawing cost multiplies at each level while the text only grows by addition. Three
    // levels of 200 uses take about 600 use elements in the file and draw the contents of l0 200 *
    // 200 * 200 = 8000000 times. The definitions draw nothing by themselves, so the single use of
    // the top group at the end sets it all off.
    QByteArray defs = "<defs><g id=\"l0\">" + rect + "</g>";
    for (int l = 1; l <= levels; ++l)
        defs += "<g id=\"l" + QByteArray::number(l) + "\">" +
                uses("l" + QByteArray::number(l - 1), fan) + "</g>";
    return svgDocument(defs + "</defs>" + uses("l" + QByteArray::number(levels), 1));
}

// Makes a tiny PNG whose header claims w x h pixels, to test limits without allocating such a
// picture.
QByteArray pngHeaderClaiming(quint32 w, quint32 h) {
    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(Qt::black);
    QByteArray png = pngOf(one);
    // Width and height are stored most significant byte first, after the 8 bytes of signature and
    // 8 of chunk length and type, so they begin at 16 and 20. For 10000, which is 0x2710, the
    // bytes written are 00 00 27 10.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xFF);
    }
    return png; // its CRC no longer matches: only the header is looked at
}

// The svg root and the rect add two levels to the groups, so the deepest element lies at depth +
// 2. The limit of 256 is therefore met with 254 groups and exceeded with 255.
QByteArray nested(int depth) {
    return svgDocument(QByteArray("<g>").repeated(depth) + "<rect width=\"9\" height=\"9\"/>" +
                       QByteArray("</g>").repeated(depth));
}

} // namespace

// Each limit on cost gets a document that breaks it, and several get a neighbour that stays just
// within and must be drawn. The limits cover bytes, nesting, elements held, elements drawn, path
// data, embedded pixels and painted area.
TEST(Svg, DocumentsThatWouldCostTooMuchAreRefusedBeforeDrawing) {
    // Covers the whole viewBox, so each copy paints the picture's full area once. Sixteen of them
    // used 17 times make 272 layers, over the limit of 256, and used 15 times make 240, which is
    // allowed.
    const QByteArray fullRect =
        "<rect width=\"100\" height=\"50\" fill=\"red\" fill-opacity=\"0.5\"/>";
    // Each of the 262144 segments takes 5 bytes, about 1.3 million bytes in all, so the document
    // itself is well under the size limit. Drawn 300 times, it comes to some 393 million bytes
    // against the limit of 67108864.
    const QByteArray longPath =
        "<path id=\"p\" d=\"M0 0" + QByteArray(" L1 1").repeated(1 << 18) + "\"/>";
    // Claims 100000000 pixels against the limit of 67108864 for embedded pictures, though its real
    // data is a single pixel. The claim in the header alone must be enough for the refusal.
    const QByteArray bigPicture =
        "<image width=\"9\" height=\"9\" xlink:href=\"data:image/png;base64," +
        pngHeaderClaiming(10000, 10000).toBase64() + "\"/>";
    // The numbers straddle the limits. 200 uses three deep would draw 8000000 rects, 40 uses only
    // 64000, under 262144. The 262144 empty groups pass that number only together with the root
    // and defs. Cutting 8 bytes from kQuarters removes the closing svg tag and the end of the last
    // rect. In the last case each entity is ten times the one before, so &f; would expand to
    // 1000000 characters.
    const struct {
        const char* what;
        QByteArray document;
        QSize pixels;
        const char* reason; // empty: drawn
        // Cases that leave this out get the generous limit. Only the one with 100 x 101 = 10100
        // pixels sets its own, 10000, so that it is exceeded by a small picture.
        qint64 maxPixels = kManyPixels;
    } cases[] = {
        {"too large", svgDocument("<!--" + QByteArray(int(kMaxSvgBytes), ' ') + "-->"),
         QSize(10, 10), "larger than 33554432 bytes"},
        {"256 elements deep", nested(kMaxSvgDepth - 2), QSize(10, 10), ""},
        {"257 elements deep", nested(kMaxSvgDepth - 1), QSize(10, 10), "more than 256 deep"},
        {"use chain deeper than 256", fanOut(300, 1, "<rect width=\"1\" height=\"1\"/>"),
         QSize(10, 10), "more than 256 deep"},
        {"a use within what it uses",
         svgDocument("<g id=\"a\"><rect width=\"1\" height=\"1\"/><use xlink:href=\"#a\"/></g>"),
         QSize(10, 10), "refer to themselves"},
        {"two uses in a loop",
         svgDocument("<defs><g id=\"a\"><use xlink:href=\"#b\"/></g><g id=\"b\"><use "
                     "xlink:href=\"#a\"/></g></defs><use xlink:href=\"#a\"/>"),
         QSize(10, 10), "refer to themselves"},
        {"200 uses three deep", fanOut(3, 200, "<rect width=\"1\" height=\"1\"/>"), QSize(10, 10),
         "draws more than 262144 elements"},
        {"262145 elements, none drawn",
         svgDocument("<defs>" + QByteArray("<g/>").repeated(1 << 18) + "</defs>"), QSize(10, 10),
         "holds more than 262144 elements"},
        {"40 uses three deep", fanOut(3, 40, "<rect width=\"1\" height=\"1\"/>"), QSize(10, 10),
         ""},
        {"a long path drawn 300 times",
         svgDocument("<defs>" + longPath + "</defs>" + uses("p", 300)), QSize(10, 10),
         "more than 67108864 bytes of path data"},
        {"an embedded picture of 100 megapixels", svgDocument(bigPicture), QSize(10, 10),
         "embedded pictures hold more than 67108864 pixels"},
        // Qt's PNG reader would let libpng print its complaint to standard error.
        {"an embedded PNG cut short",
         svgDocument("<image width=\"9\" height=\"9\" xlink:href=\"data:image/png;base64," +
                     pngOf(QImage(8, 8, QImage::Format_ARGB32)).chopped(20).toBase64() + "\"/>"),
         QSize(10, 10), "an embedded PNG picture is damaged"},
        {"272 full-size layers", fanOut(1, 17, fullRect.repeated(16)), QSize(1024, 1024),
         "paints more than 256 times its picture's area"},
        {"240 full-size layers", fanOut(1, 15, fullRect.repeated(16)), QSize(1024, 1024), ""},
        {"animation",
         svgDocument("<rect width=\"9\" height=\"9\"><animate attributeName=\"x\" "
                     "from=\"0\" to=\"9\" dur=\"1s\"/></rect>"),
         QSize(10, 10), "animated SVG (<animate>) is not supported"},
        {"text without a GUI application", svgDocument("<text x=\"1\" y=\"9\">Hi</text>"),
         QSize(10, 10), "cannot draw SVG text"},
        {"more pixels than the cap", kQuarters, QSize(100, 101),
         "100 x 101 pixels is more than the limit of 10000", 10000},
        {"no size", kQuarters, QSize(0, 10), "Loading bitmap failed (x.svg)."},
        {"not SVG", "<html><body/></html>", QSize(10, 10), "Loading bitmap failed (x.svg)."},
        {"cut short", kQuarters.left(kQuarters.size() - 8), QSize(10, 10),
         "Loading bitmap failed (x.svg)."},
        {"gzip", QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8), QSize(10, 10),
         "Loading bitmap failed (x.svg)."},
        {"billion laughs",
         "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
         "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f "
         "\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>" +
             svgDocument("<desc>&f;</desc>"),
         QSize(10, 10), "Loading bitmap failed (x.svg)."},
    };
    for (const auto& c : cases) {
        // Filled in from inside the capture, because stderrOf returns only what was printed. One
        // run thus gives both the message and the output.
        std::string message;
        const std::string printed = stderrOf([&] {
            message = messageOf<BitmapLoadingFailed>(
                [&] { renderSvg(c.document, "x.svg", c.pixels, c.maxPixels); });
        });
        // Holds for the documents that are drawn as well as for those refused.
        EXPECT_EQ(printed, "") << c.what;
        if (*c.reason)
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        else
            EXPECT_EQ(message, "no exception") << c.what;
    }
}

// Faults like these are tolerated: the document is drawn without an exception, unlike uses that
// refer to themselves. What must not happen is that Qt's warnings about them reach the program's
// output.
TEST(Svg, QtSvgsMessagesStayOffStandardError) {
    // Unknown ids, a damaged path, an unknown operation, a JPEG without pixels: Qt SVG warns of
    // each, on this thread, while it reads and draws.
    const QByteArray doc =
        svgDocument("<use xlink:href=\"#nowhere\"/><path d=\"M0 0 L 10 x\"/>"
                    "<rect width=\"9\" height=\"9\" fill=\"url(#nothing)\" comp-op=\"bogus\"/>"
                    "<image width=\"9\" height=\"9\" xlink:href=\"data:image/jpeg;base64," +
                    QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xD9", 22)
                        .toBase64() +
                    "\"/>"
                    "<linearGradient id=\"g1\" xlink:href=\"#g2\"/><linearGradient id=\"g2\" "
                    "xlink:href=\"#g1\"/>"
                    "<rect fill=\"url(#g1)\" width=\"5\" height=\"5\"/>");
    // renderSvg is called without messageOf here, so an exception would fail the test instead of
    // being taken for silence.
    const std::string during =
        stderrOf([&] { renderSvg(doc, "warn.svg", QSize(20, 10), kManyPixels); });
    EXPECT_EQ(during, "");
    // The rest of the program's messages still reach the handler, and standard error, as before.
    const std::string after = stderrOf([] { qWarning("after the SVG"); });
    // Silencing has to end with the call. A handler left in place would swallow this warning too.
    EXPECT_NE(after.find("after the SVG"), std::string::npos);
}

// ---- HEIF ------------------------------------------------------------------------------------

namespace {

// The fixtures show 64 x 48 pixels once upright: red, green, blue and white quarters.
struct Quarter {
    // Positions are in upright pixels, and the colour is the one expected there.
    int x, y;
    QColor colour;
};
// The centres of quarters of 32 x 24 pixels. They lie far from the borders between colours, where
// coding may mix neighbouring quarters.
const Quarter kQuarterCentres[] = {
    {16, 12, QColor(255, 0, 0)},
    {48, 12, QColor(0, 255, 0)},
    {16, 36, QColor(0, 0, 255)},
    {48, 36, QColor(255, 255, 255)},
};

} // namespace

TEST(Heif, PicturesComeUprightWithTheirColoursWhereTheyWere) {
    // The tolerance counts 8-bit levels, as at() gives 8-bit channels whatever the picture's
    // format. The deep picture is expected in 16 bits a channel and almost exact.
    const struct {
        const char* file;
        QImage::Format format;
        int tolerance;
    } cases[] = {
        {"quadrants.heic", QImage::Format_RGBA8888, 12},
        {"quadrants.avif", QImage::Format_RGBA8888, 12},
        // Stored turned and mirrored, irot/imir turn them back; their EXIF orientation is not
        // applied again.
        {"rotated.heic", QImage::Format_RGBA8888, 12},
        {"mirrored.heic", QImage::Format_RGBA8888, 12},
        {"icc.heic", QImage::Format_RGBA8888, 12},
        {"deep.heic", QImage::Format_RGBA64, 1},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = fixture(c.file);
        ASSERT_FALSE(bytes.isEmpty()) << c.file;
        EXPECT_TRUE(looksLikeHeif(bytes)) << c.file;
        // The size is asked for without decoding and must already be the upright one, also for
        // files stored turned, so that it agrees with the decoded picture below.
        EXPECT_EQ(heifSize(bytes, c.file), QSize(64, 48)) << c.file;
        SourcePicture p;
        // The decoded picture leaves the capture through p, and whatever the HEIF library or its
        // decoders print makes the comparison fail.
        EXPECT_EQ(stderrOf([&] { p = decodeHeif(bytes, c.file, kManyPixels); }), "") << c.file;
        ASSERT_EQ(p.pixels.size(), QSize(64, 48)) << c.file;
        EXPECT_EQ(p.pixels.format(), c.format) << c.file;
        EXPECT_EQ(p.orientation, 1) << c.file;
        for (const Quarter& q : kQuarterCentres) {
            QColor want = q.colour;
            // An invalid colour marks a sample to leave out. The fourth quarter of the deep
            // picture is grey instead of white, and the next test checks it to the exact 16-bit
            // value.
            if (c.format == QImage::Format_RGBA64 && want == QColor(255, 255, 255))
                want = QColor(); // deep.heic's grey, below
            if (!want.isValid()) continue;
            const QColor got = at(p.pixels, q.x, q.y);
            EXPECT_TRUE(near(got, want, c.tolerance))
                << c.file << " at " << q.x << "," << q.y << ": " << describe(got);
        }
    }
}

TEST(Heif, DeepPicturesKeepTheirBitsScaledToSixteen) {
    const SourcePicture p = decodeHeif(fixture("deep.heic"), "deep.heic", kManyPixels);
    ASSERT_EQ(p.pixels.format(), QImage::Format_RGBA64);
    // Reads the raw 16-bit channel, which at() would reduce to 8 bits. A pixel takes four values,
    // so red at x = 48 is the value at index 192 of its row. Asking for the row by its number
    // leaves any padding at the end of rows out of the sum.
    const auto sample = [&](int x, int y, int channel) {
        return reinterpret_cast<const quint16*>(p.pixels.constScanLine(y))[x * 4 + channel];
    };
    // Near full scale at 10 bits is near full scale at 16 (x265's lossless RGB comes back a code
    // or two off in saturated colours), and the grey's code 513 of 1023 is a value no 8-bit
    // sample scaled up gives.
    EXPECT_NEAR(sample(16, 12, 0), 65535, 2 * 64);
    // One step of 10 bits is 65535 / 1023, about 64 steps of 16 bits, so the margin allows two
    // codes either way. Alpha, in contrast, must be exactly full.
    EXPECT_NEAR(sample(16, 12, 1), 0, 2 * 64);
    EXPECT_EQ(sample(16, 12, 3), 65535);
    // Scales with rounding: adding 511, half of the divisor, before the division gives the nearest
    // integer. Here 33619455 + 511 divided by 1023 gives 32864. The product is far below the limit
    // of an int.
    const int grey = (513 * 65535 + 511) / 1023;
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_EQ(sample(48, 36, channel), grey) << channel;
    // An 8-bit value v scaled to 16 bits is v * 257, so it leaves no remainder. 32864 leaves 225,
    // which shows that the sample did not pass through 8 bits on the way.
    EXPECT_NE(grey % 257, 0);
}

// The upper two quarters are opaque and must show their full colours. The lower two are
// practically transparent, so only their alpha is checked, since their colour cannot be seen.
TEST(Heif, AlphaIsKeptStraight) {
    const SourcePicture p = decodeHeif(fixture("alpha.avif"), "alpha.avif", kManyPixels);
    ASSERT_EQ(p.pixels.size(), QSize(64, 48));
    EXPECT_EQ(p.pixels.format(), QImage::Format_RGBA8888);
    for (const Quarter& q : kQuarterCentres) {
        const QColor got = at(p.pixels, q.x, q.y);
        if (q.y < 24)
            EXPECT_TRUE(near(got, q.colour, 12)) << q.x << "," << q.y << ": " << describe(got);
        else
            EXPECT_LE(got.alpha(), 3) << q.x << "," << q.y << ": " << describe(got);
    }
}

TEST(Heif, ColourProfilesAreHandedOnOrDescribed) {
    QFile icc(QStringLiteral(VELTRANO_TEST_DATA "/display-p3.icc"));
    // An empty profile is also what the other files are expected to give, so a missing reference
    // file has to stop the test here.
    ASSERT_TRUE(icc.open(QIODevice::ReadOnly));
    const struct {
        const char* file;
        QByteArray profile;
        const char* warning; // empty: none
    } cases[] = {
        {"icc.heic", icc.readAll(), ""},
        {"quadrants.heic", {}, ""},
        {"quadrants.avif", {}, ""}, // nclx: BT.709 primaries, sRGB transfer
        {"pq.avif",
         {},
         "described by nclx (primaries 9, transfer 16), not a profile; drawn as sRGB"},
    };
    // A profile stored in the file comes out byte for byte. A description by numbers gives no
    // profile, and a warning only where treating the picture as sRGB would change its colours, as
    // with the pq.avif case.
    for (const auto& c : cases) {
        const SourcePicture p = decodeHeif(fixture(c.file), c.file, kManyPixels);
        EXPECT_EQ(p.iccProfile, c.profile) << c.file;
        if (*c.warning) {
            // Ends the test if there is no warning, since the next line reads the first one.
            ASSERT_EQ(p.warnings.size(), 1u) << c.file;
            EXPECT_NE(p.warnings[0].find(c.warning), std::string::npos) << p.warnings[0];
        } else {
            // The text after the check is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(p.warnings.empty()) << c.file << ": " << p.warnings.front();
        }
    }
}

TEST(Heif, DamagedOrOversizedFilesAreRefusedQuietly) {
    const QByteArray good = fixture("quadrants.heic");
    const QByteArray avif = fixture("quadrants.avif");
    // Keeps the cuts at 24, 200 and 100 bytes from the end distinct and inside the file.
    ASSERT_GT(good.size(), 400);
    // Damage to the coded pixels themselves decodes without complaint, as with any codec: what
    // can be refused is damage to the boxes around them.
    QByteArray noMeta = good;
    // The replacement is as long as the original, so box sizes and offsets still fit and only the
    // box's type is unknown.
    noMeta.replace("meta", "mexa");
    // The picture has 64 x 48 = 3072 pixels, and the limit one below it, 3071, shows that a
    // picture must not exceed the limit by even one. That message alone goes on after the file
    // name, while for damage the reason is left out.
    const struct {
        const char* what;
        QByteArray bytes;
        qint64 maxPixels;
        std::string message;
    } cases[] = {
        {"empty", {}, kManyPixels, "Loading bitmap failed (x.heic)."},
        {"the first box only", good.left(24), kManyPixels, "Loading bitmap failed (x.heic)."},
        {"cut in its boxes", good.left(200), kManyPixels, "Loading bitmap failed (x.heic)."},
        {"cut in its data", good.left(good.size() - 100), kManyPixels,
         "Loading bitmap failed (x.heic)."},
        {"AVIF cut in its data", avif.left(avif.size() - 40), kManyPixels,
         "Loading bitmap failed (x.heic)."},
        {"a damaged box", noMeta, kManyPixels, "Loading bitmap failed (x.heic)."},
        {"not HEIF", "RIFF\x10\x00\x00\x00WEBPVP8 ", kManyPixels,
         "Loading bitmap failed (x.heic)."},
        {"over the pixel cap", good, 64 * 48 - 1,
         "Loading bitmap failed (x.heic): 64 x 48 pixels is more than the limit of 3071."},
    };
    // Both the exact message and the silence are checked, as the decoders underneath may have
    // their own complaints about damaged data.
    for (const auto& c : cases) {
        std::string message;
        const std::string printed = stderrOf([&] {
            message =
                messageOf<BitmapLoadingFailed>([&] { decodeHeif(c.bytes, "x.heic", c.maxPixels); });
        });
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(printed, "") << c.what;
    }
    // Asking only for the size must fail with the same message as decoding does.
    EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] { heifSize(good.left(24), "x.heic"); }),
              "Loading bitmap failed (x.heic).");
    EXPECT_FALSE(looksLikeHeif("\x89PNG\r\n\x1a\n"));
}

// ---- WebP ------------------------------------------------------------------------------------

namespace {

// One colour, straight alpha, with an 8 x 8 mark of another in the top-left corner.
QImage flat(QSize size, QColor colour, QColor mark = {}) {
    // The format holds straight alpha in the byte order libwebp's RGBA functions take, so the rows
    // can be handed over unconverted.
    QImage img(size, QImage::Format_RGBA8888);
    img.fill(colour);
    // Without a mark the colour is invalid and the loop ends before its first pass. With one, the
    // picture must be at least 8 x 8.
    for (int y = 0; mark.isValid() && y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            img.setPixelColor(x, y, mark);
    return img;
}

// Copies the bytes into a QByteArray and frees libwebp's buffer, leaving data empty. Callers hand
// over what an assemble call filled and have nothing more to free.
QByteArray taken(WebPData& data) {
    const QByteArray bytes(reinterpret_cast<const char*>(data.bytes),
                           static_cast<qsizetype>(data.size));
    WebPDataClear(&data);
    return bytes;
}

// A view without a copy: the QByteArray must outlive it and stay unchanged while libwebp reads
// through it. For that reason the calls below that store such a view ask libwebp to make its own
// copy.
WebPData viewOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<size_t>(bytes.size())};
}

// A still picture through libwebp's simple encoder, as most writers make them.
QByteArray webpOf(const QImage& rgba, bool lossy) {
    // The encoder allocates the output and hands it to the caller, so it is freed with WebPFree
    // once copied. On failure the size is 0 and the result is an empty array.
    std::uint8_t* out = nullptr;
    const int stride = static_cast<int>(rgba.bytesPerLine());
    // The lossy encoder is asked for quality 90. The stride is passed because a row in memory may
    // be longer than its pixels.
    const size_t n =
        lossy ? WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(), stride, 90, &out)
              : WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(), stride, &out);
    const QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(n));
    WebPFree(out);
    return bytes;
}

// The file with metadata chunks set through libwebp's muxer, which declares them in its header.
QByteArray withChunks(const QByteArray& webp,
                      std::initializer_list<std::pair<const char*, QByteArray>> chunks) {
    const WebPData in = viewOf(webp);
    // The last argument makes the muxer copy the data. The chunks below are copied likewise, as
    // each view lives for one pass of the loop only.
    WebPMux* mux = WebPMuxCreate(&in, 1);
    for (const auto& [fourcc, bytes] : chunks) {
        const WebPData chunk = viewOf(bytes);
        EXPECT_EQ(WebPMuxSetChunk(mux, fourcc, &chunk, 1), WEBP_MUX_OK) << fourcc;
    }
    WebPData out;
    // The output must start out initialised, since assembling fills it and taken() later frees it.
    // The muxer can be deleted first because the assembled file has memory of its own.
    WebPDataInit(&out);
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    return taken(out);
}

// An EXIF block with only an orientation; JPEG's "Exif\0\0" first, as some writers keep it in
// WebP too, or the TIFF header first, as the container wants it.
QByteArray exifBlock(int orientation, bool jpegPrefix) {
    // The explicit length keeps the two zero bytes, which a plain string literal would end at.
    QByteArray e = jpegPrefix ? QByteArray("Exif\0\0", 6) : QByteArray();
    e += QByteArray::fromHex("49492a0008000000"); // little-endian TIFF header, first IFD at 8
    e += QByteArray::fromHex("0100");             // one entry
    e += QByteArray::fromHex("1201030001000000"); // orientation, SHORT, one value
    // The value field is four bytes wide and a little-endian SHORT fills its first two.
    // Orientation 6 becomes 06 00 00 00, one byte here and three zeros from the next line. The
    // block is 26 bytes long, or 32 with the prefix.
    e += char(orientation);
    e += QByteArray(3, '\0');
    e += QByteArray(4, '\0'); // no next IFD
    return e;
}

// An animation as encoders write it, lossless, a tenth of a second a frame.
QByteArray encodedAnimation(const std::vector<QImage>& frames) {
    // Needs at least one frame, as the first one sets the size of the canvas, and the rest should
    // have the same size. The encoder decides by itself how to store the frames, in contrast to
    // placedAnimation.
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    const QSize size = frames.front().size();
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(size.width(), size.height(), &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int ms = 0;
    for (const QImage& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Selects the ARGB form of the picture, which lossless coding works on. This and the size
        // have to be set before the import, which allocates and fills the pixels from them.
        picture.use_argb = 1;
        picture.width = frame.width();
        picture.height = frame.height();
        WebPPictureImportRGBA(&picture, frame.constBits(), static_cast<int>(frame.bytesPerLine()));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, ms, &config));
        WebPPictureFree(&picture);
        ms += 100;
    }
    // A null frame closes the sequence and gives the end time, from which the last frame gets its
    // duration. For two frames the times are 0 and 100, and the end is 200.
    WebPAnimEncoderAdd(encoder, nullptr, ms, nullptr);
    WebPData out;
    WebPDataInit(&out);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &out));
    WebPAnimEncoderDelete(encoder);
    return taken(out);
}

// An animation put together frame by frame, each where it lies on the canvas, over an opaque
// white background colour.
QByteArray placedAnimation(QSize canvas, const std::vector<std::pair<QPoint, QImage>>& frames) {
    WebPMux* mux = WebPMuxNew();
    // Fixes the canvas independently of the frames, so a first frame can be smaller than the
    // animation.
    WebPMuxSetCanvasSize(mux, canvas.width(), canvas.height());
    // The background is opaque white so that a reader painting it would show white where the test
    // expects transparency. The loop count of 0 means endless.
    const WebPMuxAnimParams params{0xFFFFFFFFu, 0};
    WebPMuxSetAnimationParams(mux, &params);
    for (const auto& [where, picture] : frames) {
        // Encoded losslessly so that colours can be compared exactly. The frame below only views
        // these bytes, so the push is told to copy them before they go at the end of this pass.
        const QByteArray still = webpOf(picture, false);
        WebPMuxFrameInfo frame{};
        frame.bitstream = viewOf(still);
        // WebP stores frame positions in units of two pixels, so offsets have to be even to be
        // kept as given. The tests use (8, 4) and (0, 0).
        frame.x_offset = where.x();
        frame.y_offset = where.y();
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_BLEND;
        EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    }
    WebPData out;
    WebPDataInit(&out);
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    return taken(out);
}

// Gradients under noise, so that lossy coding has detail to round and upsample; some of it
// half transparent.
QImage detailed(bool alpha) {
    // Both sides are odd, so the half-size colour planes of lossy coding have to round up, to 31 x
    // 19, and the last column and row are covered as well.
    QImage img(61, 37, QImage::Format_RGBA8888);
    std::uint32_t noise = 7;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // A fixed seed and unsigned arithmetic, which wraps around by definition, give the
            // same picture on each run. The high bits are used below because the low bits of such
            // a sequence repeat quickly.
            noise = noise * 1103515245u + 12345u;
            // The channels stay within 0 to 255 for this size: red reaches 240, green at most 235,
            // and blue goes down to 39. Alpha lies between 20 and 249 in the right half and is
            // never 0, as the lossless encoder may change the colour of wholly transparent pixels,
            // which would spoil the exact comparison.
            img.setPixelColor(x, y,
                              QColor(x * 4, int((noise >> 16) % 200) + y, 255 - y * 6,
                                     alpha && x > 30 ? 20 + (x * 7 + y) % 230 : 255));
        }
    return img;
}

struct Spot {
    int x, y;
    QColor colour;
};

// Loose limits, because the mark is also looked for after lossy coding. The surrounding grey of
// 128 fails on all three channels.
bool reddish(QColor c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

} // namespace

TEST(WebP, PicturesComeUprightAsTheirExifSays) {
    // Stored 32 x 16, grey with a red mark in the top-left corner; where the mark shows once
    // upright.
    const QImage stored = flat(QSize(32, 16), QColor(128, 128, 128), QColor(255, 0, 0));
    const QByteArray lossless = webpOf(stored, false), lossy = webpOf(stored, true);
    // Follows the stored pixel (2, 2) into the upright picture. Orientation 6 is a quarter turn
    // clockwise, giving (15 - 2, 2) = (13, 2). Orientation 3 is a half turn, giving (31 - 2, 15 -
    // 2) = (29, 13). Orientation 8 turns the other way, giving (2, 31 - 2) = (2, 29).
    const struct {
        const char* what;
        QByteArray file;
        int orientation;
        QPoint mark;
    } cases[] = {
        {"no EXIF", lossless, 1, {2, 2}},
        {"6, after Exif\\0\\0", withChunks(lossless, {{"EXIF", exifBlock(6, true)}}), 6, {13, 2}},
        {"6, TIFF header first", withChunks(lossless, {{"EXIF", exifBlock(6, false)}}), 6, {13, 2}},
        {"3, lossy", withChunks(lossy, {{"EXIF", exifBlock(3, false)}}), 3, {29, 13}},
        {"8, beside a profile",
         withChunks(lossless, {{"ICCP", fixture("display-p3.icc")}, {"EXIF", exifBlock(8, false)}}),
         8,
         {2, 29}},
    };
    for (const auto& c : cases) {
        // decodeWebp leaves the pixels as stored and reports the orientation beside them. The size
        // functions and decodePictureData, checked below, already take the turn into account.
        const SourcePicture p = decodeWebp(c.file, "turned.webp", kManyPixels);
        EXPECT_EQ(p.orientation, c.orientation) << c.what;
        EXPECT_EQ(p.pixels.size(), stored.size()) << c.what;
        // Orientations 5 to 8 exchange width and height, so 32 x 16 becomes 16 x 32.
        const QSize upright = c.orientation >= 5 ? stored.size().transposed() : stored.size();
        EXPECT_EQ(webpSize(c.file, "turned.webp"), upright) << c.what;
        EXPECT_EQ(claimedPictureSize(c.file, "turned.webp"), upright) << c.what;
        const QImage img = decodePictureData(c.file, "turned.webp", 16384);
        ASSERT_EQ(img.size(), upright) << c.what;
        EXPECT_TRUE(reddish(at(img, c.mark.x(), c.mark.y())))
            << c.what << ": " << describe(at(img, c.mark.x(), c.mark.y()));
    }
}

TEST(WebP, ColoursGoThroughTheEmbeddedProfile) {
    const QByteArray p3 = fixture("display-p3.icc");
    ASSERT_FALSE(p3.isEmpty());
    // Every mix of five levels a channel, one pixel each.
    QImage chart(25, 5, QImage::Format_RGBA8888);
    const int levels[] = {0, 60, 130, 200, 255};
    // Counts in base five, with blue changing fastest. Pixel 67 lies at (17, 2) and gets red
    // levels[2] = 130, green levels[3] = 200 and blue levels[2] = 130.
    for (int i = 0; i < 125; ++i)
        chart.setPixelColor(i % 25, i / 25,
                            QColor(levels[i / 25], levels[i / 5 % 5], levels[i % 5]));
    Warnings none;
    // Built from the same profile as the files carry, to compute the expected colours apart from
    // the decoder's own path.
    const auto toSrgb = transformToSrgb(p3, SampleLayout::Rgba8, "p3.webp", none);
    ASSERT_TRUE(toSrgb);
    const struct {
        const char* what;
        QByteArray file;
        bool exact;
    } cases[] = {
        {"lossless", withChunks(webpOf(chart, false), {{"ICCP", p3}}), true},
        {"lossy", withChunks(webpOf(chart, true), {{"ICCP", p3}}), false},
    };
    for (const auto& c : cases) {
        const SourcePicture p = decodeWebp(c.file, "p3.webp", kManyPixels);
        EXPECT_EQ(p.iccProfile, p3) << c.what;
        if (c.exact) {
            // Only lossless coding gives the chart back unchanged. In the lossy file neighbouring
            // pixels of different colour mix, so the expected colours start from what was decoded
            // and not from the chart.
            EXPECT_TRUE(p.pixels == chart) << c.what;
        }
        // LittleCMS's conversion of the very pixels the file holds.
        QImage expected(p.pixels.size(), QImage::Format_RGBA8888);
        // Converts one row at a time through the row pointers, so that padding between rows does
        // not matter.
        for (int y = 0; y < expected.height(); ++y)
            toSrgb->toSrgb(p.pixels.constScanLine(y), expected.scanLine(y), expected.width());
        Warnings warnings;
        const QImage got =
            decodePictureData(c.file, "p3.webp", 16384, kMaxDecodedPixels, &warnings);
        EXPECT_TRUE(warnings.empty()) << c.what << ": " << warnings.front();
        ASSERT_EQ(got.size(), expected.size()) << c.what;
        int worst = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                worst = std::max({worst, std::abs(at(got, x, y).red() - at(expected, x, y).red()),
                                  std::abs(at(got, x, y).green() - at(expected, x, y).green()),
                                  std::abs(at(got, x, y).blue() - at(expected, x, y).blue())});
        // One level of difference is allowed for rounding. The chart is opaque, so a different
        // pixel format on one side does not add any.
        EXPECT_LE(worst, 1) << c.what;
        // Display P3's full green is beyond sRGB's: the profile was used, not ignored.
        EXPECT_FALSE(got == p.pixels.convertToFormat(got.format())) << c.what;
    }
}

TEST(WebP, UntaggedPicturesKeepTheBytesQtsPluginGave) {
    // Qt's plugin decodes with libwebp's defaults (fancy upsampling of lossy chroma, no
    // dithering), as dwebp does: pictures read before keep their pixels, and their shots bytes.
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("webp"))
        << "Qt's WebP plugin (Debian's qt6-image-formats-plugins) is missing";
    for (const bool lossy : {false, true})
        for (const bool alpha : {false, true}) {
            const QImage picture = detailed(alpha);
            const QByteArray file = webpOf(picture, lossy);
            // Comparing two QImages requires equal formats as well as pixels, so Qt's result is
            // brought into the format that decodePictureData is expected to return.
            const QImage qt = QImage::fromData(file, "webp")
                                  .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
            ASSERT_FALSE(qt.isNull());
            EXPECT_TRUE(decodePictureData(file, "plain.webp", 16384) == qt)
                << "lossy " << lossy << ", alpha " << alpha;
            const SourcePicture p = decodeWebp(file, "plain.webp", kManyPixels);
            EXPECT_EQ(p.pixels.format(), QImage::Format_RGBA8888);
            EXPECT_TRUE(p.iccProfile.isEmpty());
            // Lossless: the stored pixels, alpha straight.
            if (!lossy) {
                EXPECT_TRUE(p.pixels == picture) << "alpha " << alpha;
            }
        }
}

TEST(WebP, AnAnimationGivesItsFirstFrameOnItsCanvas) {
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), none(0, 0, 0, 0);
    // The first frame of the second case covers x from 8 to 23 and y from 4 to 11, so its spots
    // are the two opposite corners and pixels just outside. The second frame would cover the whole
    // canvas in blue, so drawing it as well would show at each spot.
    const struct {
        const char* what;
        QByteArray file;
        QSize size;
        std::vector<Spot> spots;
    } cases[] = {
        {"encoded whole",
         encodedAnimation({flat(QSize(24, 12), red), flat(QSize(24, 12), blue)}),
         QSize(24, 12),
         {{2, 2, red}, {21, 9, red}}},
        // The background colour is not painted: what the first frame leaves is transparent.
        {"a first frame on part of the canvas",
         placedAnimation(QSize(32, 16), {{QPoint(8, 4), flat(QSize(16, 8), green)},
                                         {QPoint(0, 0), flat(QSize(32, 16), blue)}}),
         QSize(32, 16),
         {{8, 4, green}, {23, 11, green}, {7, 4, none}, {24, 12, none}, {30, 1, none}}},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.file.isEmpty()) << c.what;
        EXPECT_EQ(webpSize(c.file, "moving.webp"), c.size) << c.what;
        const SourcePicture p = decodeWebp(c.file, "moving.webp", kManyPixels);
        ASSERT_EQ(p.pixels.size(), c.size) << c.what;
        // Colours are compared exactly, which works because both animations are coded losslessly.
        for (const Spot& s : c.spots)
            EXPECT_EQ(at(p.pixels, s.x, s.y), s.colour) << c.what << " at " << s.x << "," << s.y
                                                        << ": " << describe(at(p.pixels, s.x, s.y));
    }
}

TEST(WebP, DamagedOrOversizedFilesAreRefusedQuietly) {
    const QImage stored = flat(QSize(32, 16), QColor(128, 128, 128), QColor(255, 0, 0));
    const QByteArray lossless = webpOf(stored, false), lossy = webpOf(stored, true);
    const QByteArray turned = withChunks(lossless, {{"EXIF", exifBlock(6, false)}});
    QByteArray unknownChunk = lossless;
    // Changes the chunk's name but not its length, so the container still parses and only the
    // picture inside it cannot be found.
    unknownChunk.replace("VP8L", "VP8Q");
    QByteArray noKeyFrame = lossy;
    // Alters one byte within the frame's data, so the chunks around it stay intact and the fault
    // lies in the lossy frame alone.
    noKeyFrame.replace("\x9d\x01\x2a", "\x9d\x01\x2b");
    // A header alone, of an animation of 65535 x 65535 pixels.
    const QByteArray vast =
        QByteArray("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0\x02\0\0\0\xfe\xff\0\xfe\xff\0", 30);
    const std::string failed = "Loading bitmap failed (x.webp).";
    // The turned file has 32 * 16 = 512 pixels against a limit of 511, and its message gives the
    // upright size, 16 x 32. The vast header claims 65535 * 65535 = 4294836225 pixels, more than a
    // signed 32-bit number holds, so the check against the limit must use a wider type.
    const struct {
        const char* what;
        QByteArray bytes;
        qint64 maxPixels;
        std::string message;
    } cases[] = {
        {"empty", {}, kManyPixels, failed},
        {"RIFF, not WebP", QByteArray("RIFF\x04\0\0\0WAVE", 12), kManyPixels, failed},
        {"the RIFF header only", QByteArray("RIFF\x04\0\0\0WEBP", 12), kManyPixels, failed},
        {"cut in its header", lossless.left(24), kManyPixels, failed},
        {"cut in its data", lossless.chopped(4), kManyPixels, failed},
        {"lossy, cut in its data", lossy.chopped(4), kManyPixels, failed},
        {"cut in its EXIF chunk", turned.chopped(4), kManyPixels, failed},
        {"an unknown chunk for its picture", unknownChunk, kManyPixels, failed},
        {"a lossy frame without its start code", noKeyFrame, kManyPixels, failed},
        {"over the pixel cap, named upright", turned, 32 * 16 - 1,
         "Loading bitmap failed (x.webp): 16 x 32 pixels is more than the limit of 511."},
        {"a header claiming 65535 x 65535", vast, kManyPixels,
         "Loading bitmap failed (x.webp): 65535 x 65535 pixels is more than the limit of "
         "268435456."},
    };
    // Without this, a file in which the bytes to replace were not found would be tested undamaged.
    ASSERT_NE(noKeyFrame, lossy);
    for (const auto& c : cases) {
        // Each file goes through decodeWebp and through decodePictureData, and the two must refuse
        // it with the same text.
        std::string ours, decoded;
        const std::string printed = stderrOf([&] {
            ours =
                messageOf<BitmapLoadingFailed>([&] { decodeWebp(c.bytes, "x.webp", c.maxPixels); });
            decoded = messageOf<BitmapLoadingFailed>(
                [&] { decodePictureData(c.bytes, "x.webp", 16384, c.maxPixels); });
        });
        EXPECT_EQ(ours, c.message) << c.what;
        EXPECT_EQ(decoded, c.message) << c.what;
        EXPECT_EQ(printed, "") << c.what;
    }
    // No pixel limit is passed here, so even the vast header gives the plain message. The
    // shortened file shows that its size is refused too, although its header is whole.
    for (const QByteArray& bad : {lossless.chopped(4), vast})
        EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] { claimedPictureSize(bad, "x.webp"); }),
                  failed);
    // The first 12 bytes decide: RIFF, four bytes of length, then WEBP. Another RIFF type fails,
    // and so does a name cut off after 11 bytes.
    EXPECT_TRUE(looksLikeWebp(lossless));
    EXPECT_FALSE(looksLikeWebp(QByteArray("RIFF\x04\0\0\0WAVE", 12)));
    EXPECT_FALSE(looksLikeWebp(QByteArray("RIFF\x04\0\0\0WEB", 11)));
}

// Last, so that every test before it runs, as the command-line programs do, without one.
TEST(Svg, TextIsDrawnWhereTheProcessHasAGuiApplication) {
    // Must be set before the application object is created, as the platform plugin is chosen then.
    // The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv for as long as it exists, so they are
    // static and the name is a writable array.
    static int argc = 1;
    static char name[] = "picture_readers_tests";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const QByteArray doc = svgDocument("<rect width=\"100\" height=\"50\" fill=\"white\"/>"
                                       "<text x=\"5\" y=\"40\" font-family=\"DejaVu Sans\" "
                                       "font-size=\"40\" fill=\"black\">HH</text>");
    const SourcePicture p = renderSvg(doc, "text.svg", QSize(200, 100), kManyPixels);
    // The picture is twice the document's size, so the letters are 80 pixels high in font size.
    // Without text the picture is all white and the count is 0. More than 500 of the 20000 pixels
    // must be dark, a low bar that does not depend on the exact shape of the font.
    int dark = 0;
    for (int y = 0; y < p.pixels.height(); ++y)
        for (int x = 0; x < p.pixels.width(); ++x)
            dark += at(p.pixels, x, y).red() < 64;
    EXPECT_GT(dark, 500);
}
