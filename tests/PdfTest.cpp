#include "Pdf.h"
#include "ImageError.h"

#include <QColor>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace image;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kCap = 256ll * 1024 * 1024;

struct FixturePage {
    QByteArray entries; // the page dictionary's entries besides /Type, /Parent and /Contents
    QByteArray content; // its content stream
};

struct Fixture {
    std::vector<FixturePage> pages;
    std::vector<QByteArray> more = {}; // objects after the pages' own, numbered 3 + 2 x pages on
    QByteArray treeEntries = {};       // more entries of the page tree (what pages inherit)
    QByteArray trailerEntries = {};
};

// A PDF written as text, with a cross-reference table that matches it: object 1 is the catalog,
// 2 the page tree, then each page and its content stream.
QByteArray pdfOf(const Fixture& f) {
    std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}};
    QByteArray kids;
    for (const FixturePage& page : f.pages) {
        const QByteArray num = QByteArray::number(objects.size() + 1);
        kids += num + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " +
                          QByteArray::number(objects.size() + 2) + " 0 R " + page.entries + " >>");
        objects.push_back("<< /Length " + QByteArray::number(page.content.size()) +
                          " >>\nstream\n" + page.content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                 QByteArray::number(f.pages.size()) + " " + f.treeEntries + " >>";
    objects.insert(objects.end(), f.more.begin(), f.more.end());

    QByteArray pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " +
           f.trailerEntries + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray onePage(const QByteArray& entries, const QByteArray& content = {}) {
    return pdfOf({{{entries, content}}});
}

QByteArray repeated(const QByteArray& s, int times) {
    QByteArray out;
    out.reserve(s.size() * times);
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

template <typename E> std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

SourcePicture render(const QByteArray& pdf, const QRectF& region, QSize pixels, int page = 1) {
    return renderPdfPage(pdf, page, QStringLiteral("cover.pdf"), region, pixels, kCap, 10s);
}

QRectF ownBoxOf(const QByteArray& pdf) {
    return pdfPageInfo(pdf, 1, QStringLiteral("cover.pdf")).ownBox;
}

} // namespace

TEST(PdfInfo, BoxesAreAsTheFileGivesThemAndTheOwnBoxAsTheDisplayedPageShowsIt) {
    const PdfBox letter{0, 0, 612, 792, false};
    const struct Case {
        const char* what;
        Fixture fixture;
        PdfBox media, crop, bleed, trim;
        int rotation;
        QSizeF displayed;
        QRectF own;
    } cases[] = {
        {"media box only",
         {{{"/MediaBox [0 0 200 100]", {}}}},
         {0, 0, 200, 100, true},
         {0, 0, 200, 100, false},
         {0, 0, 200, 100, false},
         {0, 0, 200, 100, false},
         0,
         {200, 100},
         {0, 0, 200, 100}},
        {"no media box: US Letter",
         {{{"", {}}}},
         letter,
         letter,
         letter,
         letter,
         0,
         {612, 792},
         {0, 0, 612, 792}},
        {"trim and bleed inside the media box, corners in either order",
         {{{"/MediaBox [0 0 300 200] /BleedBox [290 190 10 10] /TrimBox [19 19 281 181]", {}}}},
         {0, 0, 300, 200, true},
         {0, 0, 300, 200, false},
         {10, 10, 290, 190, true},
         {19, 19, 281, 181, true},
         0,
         {300, 200},
         {19, 19, 262, 162}},
        {"a crop box the page inherits, and no trim box",
         {{{"/MediaBox [0 0 300 200]", {}}}, {}, "/CropBox [5 10 295 190]"},
         {0, 0, 300, 200, true},
         {5, 10, 295, 190, true},
         {5, 10, 295, 190, false},
         {5, 10, 295, 190, false},
         0,
         {300, 200},
         {5, 10, 290, 180}},
        {"a media box that does not start at the origin",
         {{{"/MediaBox [100 50 400 250] /TrimBox [110 60 390 240]", {}}}},
         {100, 50, 400, 250, true},
         {100, 50, 400, 250, false},
         {100, 50, 400, 250, false},
         {110, 60, 390, 240, true},
         0,
         {300, 200},
         {10, 10, 280, 180}},
        {"a trim box beyond the media box is given as written, shown clipped",
         {{{"/MediaBox [0 0 300 200] /TrimBox [-10 20 280 220]", {}}}},
         {0, 0, 300, 200, true},
         {0, 0, 300, 200, false},
         {0, 0, 300, 200, false},
         {-10, 20, 280, 220, true},
         0,
         {300, 200},
         {0, 0, 280, 180}},
        {"turned a quarter clockwise",
         {{{"/MediaBox [0 0 300 200] /TrimBox [10 20 290 190] /Rotate 90", {}}}},
         {0, 0, 300, 200, true},
         {0, 0, 300, 200, false},
         {0, 0, 300, 200, false},
         {10, 20, 290, 190, true},
         90,
         {200, 300},
         {20, 10, 170, 280}},
        {"turned half way, the rotation inherited",
         {{{"/MediaBox [0 0 300 200] /TrimBox [10 20 290 190]", {}}}, {}, "/Rotate 180"},
         {0, 0, 300, 200, true},
         {0, 0, 300, 200, false},
         {0, 0, 300, 200, false},
         {10, 20, 290, 190, true},
         180,
         {300, 200},
         {10, 20, 280, 170}},
        {"turned -90: three quarters",
         {{{"/MediaBox [0 0 300 200] /TrimBox [10 20 290 190] /Rotate -90", {}}}},
         {0, 0, 300, 200, true},
         {0, 0, 300, 200, false},
         {0, 0, 300, 200, false},
         {10, 20, 290, 190, true},
         270,
         {200, 300},
         {10, 10, 170, 280}},
        {"an angle readers do not turn by",
         {{{"/MediaBox [0 0 300 200] /Rotate 45", {}}}},
         {0, 0, 300, 200, true},
         {0, 0, 300, 200, false},
         {0, 0, 300, 200, false},
         {0, 0, 300, 200, false},
         0,
         {300, 200},
         {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        const PdfPageInfo info = pdfPageInfo(pdfOf(c.fixture), 1, QStringLiteral("cover.pdf"));
        EXPECT_EQ(info.pageCount, 1) << c.what;
        EXPECT_EQ(info.media, c.media) << c.what;
        EXPECT_EQ(info.crop, c.crop) << c.what;
        EXPECT_EQ(info.bleed, c.bleed) << c.what;
        EXPECT_EQ(info.trim, c.trim) << c.what;
        EXPECT_EQ(info.rotation, c.rotation) << c.what;
        EXPECT_EQ(info.displayedSize, c.displayed) << c.what;
        EXPECT_EQ(info.ownBox, c.own) << c.what;
    }
}

TEST(PdfInfo, EachPageOfAFileHasItsOwnBoxes) {
    const QByteArray pdf =
        pdfOf({{{"/MediaBox [0 0 100 50]", {}}, {"/MediaBox [0 0 40 80] /Rotate 90", {}}}});
    const PdfPageInfo second = pdfPageInfo(pdf, 2, QStringLiteral("cover.pdf"));
    EXPECT_EQ(second.pageCount, 2);
    EXPECT_EQ(second.displayedSize, QSizeF(80, 40));
    EXPECT_EQ(pdfPageInfo(pdf, 1, QStringLiteral("cover.pdf")).displayedSize, QSizeF(100, 50));
}

// Marks of known colours at known places of the page, drawn at 2 pixels a point: each lands where
// the displayed page has it, whatever the page's rotation, and the paper is opaque white.
TEST(PdfRender, MarksLandWhereTheDisplayedPageShowsThem) {
    // Red at the user space's lower left, blue at its upper left, of a 300 x 200 media box.
    const QByteArray marks = "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 0 190 10 10 re f";
    // A red mark at the trim box's top left and a blue one at its bottom right.
    const QByteArray trimMarks = "1 0 0 rg 20 170 10 10 re f 0 0 1 rg 270 20 10 10 re f";
    const QColor red(255, 0, 0), blue(0, 0, 255), white(255, 255, 255);
    const struct Case {
        const char* what;
        QByteArray entries, content;
        QSize pixels;
        // Displayed points of the own box (from its top left) and the colour each must have.
        std::vector<std::pair<QPointF, QColor>> samples;
    } cases[] = {
        {"upright",
         "",
         marks,
         {600, 400},
         {{{5, 195}, red}, {{5, 5}, blue}, {{150, 100}, white}, {{295, 5}, white}}},
        {"the trim box",
         "/TrimBox [20 20 280 180]",
         trimMarks,
         {520, 320},
         {{{5, 5}, red}, {{255, 155}, blue}, {{130, 80}, white}, {{255, 5}, white}}},
        {"turned a quarter clockwise",
         "/Rotate 90",
         marks,
         {400, 600},
         {{{5, 5}, red}, {{195, 5}, blue}, {{5, 295}, white}, {{100, 150}, white}}},
        {"turned a quarter clockwise, the trim box",
         "/Rotate 90 /TrimBox [20 20 280 180]",
         "1 0 0 rg 20 20 10 10 re f",
         {320, 520},
         {{{5, 5}, red}, {{155, 5}, white}, {{5, 255}, white}}},
        {"turned half way",
         "/Rotate 180",
         marks,
         {600, 400},
         {{{295, 5}, red}, {{295, 195}, blue}, {{5, 5}, white}}},
        {"turned three quarters",
         "/Rotate 270",
         marks,
         {400, 600},
         {{{195, 295}, red}, {{5, 295}, blue}, {{5, 5}, white}}},
    };
    for (const Case& c : cases) {
        const QByteArray pdf = onePage("/MediaBox [0 0 300 200] " + c.entries, c.content);
        const QRectF own = ownBoxOf(pdf);
        const SourcePicture picture = render(pdf, own, c.pixels);
        ASSERT_EQ(picture.pixels.size(), c.pixels) << c.what;
        ASSERT_EQ(picture.pixels.format(), QImage::Format_RGBA8888) << c.what;
        EXPECT_TRUE(picture.iccProfile.isEmpty()) << c.what;
        EXPECT_TRUE(picture.warnings.empty()) << c.what;
        for (const auto& [point, colour] : c.samples) {
            const QPoint at((point * c.pixels.width() / own.width()).toPoint());
            EXPECT_EQ(picture.pixels.pixelColor(at), colour)
                << c.what << " at " << point.x() << ", " << point.y();
        }
    }
}

// The region need not be the page nor start on a whole pixel, and its pixels need not be square.
TEST(PdfRender, ARegionIsDrawnExactlyAtTheSizeAsked) {
    // Red from x = 20 to 30 points, the whole height: a path of more corners than a rectangle's,
    // whose edges Splash does not snap to whole pixels as it does a rectangle's.
    const QByteArray pdf =
        onePage("/MediaBox [0 0 100 10]", "1 0 0 rg 20 0 m 30 0 l 30 5 l 30 10 l 20 10 l h f");
    const auto redOf = [](const QImage& img, int x) { return img.pixelColor(x, 0); };
    {
        // Half a point in at one pixel a point: the mark covers pixels 0 to 8 and half of 9.
        const QImage img = render(pdf, QRectF(20.5, 0, 20, 10), {20, 10}).pixels;
        ASSERT_EQ(img.size(), QSize(20, 10));
        EXPECT_EQ(redOf(img, 0), QColor(255, 0, 0));
        EXPECT_EQ(redOf(img, 8), QColor(255, 0, 0));
        EXPECT_GT(redOf(img, 9).green(), 40);
        EXPECT_LT(redOf(img, 9).green(), 215);
        EXPECT_EQ(redOf(img, 10), QColor(255, 255, 255));
    }
    {
        // Three pixels a point across, one down: the mark is 30 pixels wide, from pixel 30 on
        // (Splash lets a path's right edge touch the pixel after it).
        const QImage img = render(pdf, QRectF(10, 0, 50, 10), {150, 10}).pixels;
        ASSERT_EQ(img.size(), QSize(150, 10));
        EXPECT_EQ(redOf(img, 29), QColor(255, 255, 255));
        EXPECT_EQ(redOf(img, 30), QColor(255, 0, 0));
        EXPECT_EQ(redOf(img, 59), QColor(255, 0, 0));
        EXPECT_EQ(redOf(img, 61), QColor(255, 255, 255));
    }
}

TEST(PdfRender, AVectorEdgeStaysSharpHoweverLargeItIsDrawn) {
    // Not a rectangle, whose edges Splash would snap to whole pixels at any size.
    const QByteArray pdf =
        onePage("/MediaBox [0 0 200 20]", "0 g 0 0 m 100.3 0 l 100.3 10 l 100.3 20 l 0 20 l h f");
    for (const int width : {630, 8192}) {
        const QImage img = render(pdf, QRectF(0, 0, 200, 20), {width, 8}).pixels;
        int grey = 0, black = 0;
        for (int x = 0; x < width; ++x) {
            const int v = img.pixelColor(x, 4).red();
            grey += v > 0 && v < 255;
            black += v == 0;
        }
        EXPECT_LE(grey, 2) << width;
        EXPECT_NEAR(black, width * 100.3 / 200, 1.5) << width;
    }
}

TEST(PdfRender, TheSameBytesComeOutOfEveryRun) {
    // Curves, a slanted edge and text in a font the file does not embed.
    const QByteArray pdf = pdfOf(
        {{{"/MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R >> >>",
           "0.2 0.5 0.8 rg 10 10 m 190 30 l 100 90 l f 0 0 0 RG 3 w 20 50 m 60 90 140 10 180 50 c "
           "S BT /F1 24 Tf 30 40 Td (Veltrano) Tj ET"}},
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    const SourcePicture first = render(pdf, QRectF(0, 0, 200, 100), {400, 200});
    const SourcePicture second = render(pdf, QRectF(0, 0, 200, 100), {400, 200});
    EXPECT_EQ(first.pixels, second.pixels);
    EXPECT_EQ(first.pixels.pixel(200, 114), qRgb(51, 128, 204)); // inside the triangle
}

TEST(PdfRender, FontsTheFileDoesNotEmbedAreNamedInAWarning) {
    const QByteArray helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // A Type 3 font's glyphs are the file's own drawings: nothing is missing.
    const QByteArray type3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                             "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 7 0 R >> "
                             "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                             "/Widths [1000] >>";
    const QByteArray glyphDrawing = "1000 0 d0 0 0 1000 1000 re f";
    const QByteArray glyph = "<< /Length " + QByteArray::number(glyphDrawing.size()) +
                             " >>\nstream\n" + glyphDrawing + "\nendstream";
    const struct Case {
        const char* what;
        QByteArray fonts;
        std::vector<QByteArray> objects;
        std::vector<std::string> starts; // how each warning begins
    } cases[] = {
        {"Helvetica, twice",
         "/F1 5 0 R /F2 6 0 R",
         {helvetica, helvetica, glyph},
         {"the PDF's font Helvetica is not embedded; "}},
        {"a Type 3 font", "/F1 6 0 R", {helvetica, type3, glyph}, {}},
    };
    for (const Case& c : cases) {
        const QByteArray pdf =
            pdfOf({{{"/MediaBox [0 0 100 100] /Resources << /Font << " + c.fonts + " >> >>",
                     "BT /F1 20 Tf 10 10 Td (a) Tj ET"}},
                   c.objects});
        const SourcePicture picture = render(pdf, QRectF(0, 0, 100, 100), {100, 100});
        ASSERT_EQ(picture.warnings.size(), c.starts.size()) << c.what;
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_EQ(picture.warnings[i].rfind("cover.pdf: " + std::string(c.starts[i]), 0), 0u)
                << picture.warnings[i];
    }
}

TEST(PdfRender, FailuresCarryTheUsersMessages) {
    const QByteArray threePages = pdfOf({{{"/MediaBox [0 0 10 10]", {}},
                                          {"/MediaBox [0 0 10 10]", {}},
                                          {"/MediaBox [0 0 10 10]", {}}}});
    const QByteArray good = onePage("/MediaBox [0 0 10 10]");
    // As a file with a user password looks to a reader without one: its check value (/U) matches
    // no empty password.
    const QByteArray locked =
        pdfOf({{{"/MediaBox [0 0 10 10]", {}}},
               {"<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + QByteArray(64, 'a') + "> /U <" +
                QByteArray(64, 'b') + "> >>"},
               "",
               "/Encrypt 5 0 R /ID "
               "[<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>]"});
    const QByteArray noPages = pdfOf({});
    const std::string prefix = "Loading bitmap failed (cover.pdf): ";
    const struct Case {
        const char* what;
        QByteArray pdf;
        int page;
        std::string message; // whole, or how it begins when it ends with "..."
    } cases[] = {
        {"past the last page", threePages, 5, "the PDF has 3 pages, and no page 5"},
        {"before the first page", threePages, 0, "the PDF has 3 pages, and no page 0"},
        {"past the only page", good, 2, "the PDF has 1 page, and no page 2"},
        {"a password", locked, 1, "the PDF is protected by a password"},
        {"no pages", noPages, 1, "the PDF has no pages"},
        {"no bytes", {}, 1, "the PDF is damaged..."},
        {"cut in its first object", good.left(40), 1, "the PDF is damaged..."},
        {"cut short", threePages.left(threePages.size() * 2 / 3), 1, "the PDF is damaged..."},
        {"not a PDF", "%PDF-1.7\nnothing but words", 1, "the PDF is damaged..."},
    };
    const auto matches = [](const std::string& message, const std::string& expected) {
        if (expected.ends_with("..."))
            return message.rfind(expected.substr(0, expected.size() - 3), 0) == 0;
        return message == expected;
    };
    for (const Case& c : cases) {
        const std::string info = messageOf<BitmapLoadingFailed>(
            [&] { pdfPageInfo(c.pdf, c.page, QStringLiteral("cover.pdf")); });
        const std::string drawn = messageOf<BitmapLoadingFailed>([&] {
            render(c.pdf, QRectF(0, 0, 10, 10), {10, 10}, c.page);
        });
        EXPECT_TRUE(matches(info, prefix + c.message)) << c.what << ": " << info;
        EXPECT_EQ(drawn, info) << c.what;
    }
    EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] {
                  renderPdfPage(good, 1, QStringLiteral("cover.pdf"), QRectF(0, 0, 10, 10),
                                {11, 10}, 109, 10s);
              }),
              prefix + "11 x 10 pixels is more than the limit of 109.");
}

// A 200 x 200 inch page at 300 dots an inch is 60000 x 60000 pixels, 14 GB: refused before any of
// it is allocated. Under an address space far smaller than that, an allocation would fail, and
// Poppler would say so on stderr ("Out of memory", "Bogus memory allocation size"): nothing but
// the message may come.
TEST(PdfRenderDeathTest, APictureOverThePixelCapIsRefusedBeforeItsMemoryIsTaken) {
    const QByteArray pdf = onePage("/MediaBox [0 0 14400 14400]", "0 g 0 0 14400 14400 re f");
    const auto renderHuge = [&] {
#if !defined(__SANITIZE_ADDRESS__)
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(4) << 30;
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        const std::string message = messageOf<BitmapLoadingFailed>([&] {
            renderPdfPage(pdf, 1, QStringLiteral("big.pdf"), QRectF(0, 0, 14400, 14400),
                          {60000, 60000}, kCap, 10s);
        });
        std::fprintf(stderr, "%s\n", message.c_str());
        std::_Exit(0);
    };
    EXPECT_EXIT(renderHuge(), ::testing::ExitedWithCode(0),
                "^Loading bitmap failed \\(big\\.pdf\\): 60000 x 60000 pixels is more than the "
                "limit of " +
                    std::to_string(kCap) + "\\.\n$");
}

// Pages that would take many seconds to draw stop at the time limit with the message: one with a
// great many paths in its own content, and one whose forms draw forms ten times over, each with
// too few operators for Poppler's own abort check, which counts afresh in each.
TEST(PdfRender, APageThatTakesTooLongToDrawStopsAtTheTimeLimit) {
    const QByteArray fill = "0 0 200 200 re f\n";
    std::vector<QByteArray> forms;
    for (int level = 1; level <= 5; ++level) {
        const QByteArray draws = level < 5 ? repeated("/X Do\n", 10) : fill;
        const QByteArray resources = level < 5 ? "/Resources << /XObject << /X " +
                                                     QByteArray::number(5 + level) + " 0 R >> >> "
                                               : QByteArray();
        forms.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] " + resources +
                        "/Length " + QByteArray::number(draws.size()) + " >>\nstream\n" + draws +
                        "\nendstream");
    }
    const struct Case {
        const char* what;
        QByteArray pdf;
    } cases[] = {
        {"many paths", onePage("/MediaBox [0 0 200 200]", "0.5 g\n" + repeated(fill, 20000))},
        {"forms of forms",
         pdfOf({{{"/MediaBox [0 0 200 200] /Resources << /XObject << /X 5 0 R >> >>",
                  repeated("/X Do\n", 10)}},
                forms})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] {
                      renderPdfPage(c.pdf, 1, QStringLiteral("slow.pdf"), QRectF(0, 0, 200, 200),
                                    {800, 800}, kCap, 50ms);
                  }),
                  "Loading bitmap failed (slow.pdf): page 1 of the PDF took longer than 50 ms to "
                  "draw")
            << c.what;
    }
}

// Pictures are decoded on several threads at once: each gets what it gets alone, and one's
// failure or warnings never reach another.
TEST(PdfRender, DocumentsDrawnOnSeveralThreadsAtOnceAreEachAsDrawnAlone) {
    const QByteArray shapes =
        onePage("/MediaBox [0 0 100 100]", "1 0 0 rg 10 10 m 90 20 l 50 90 l f");
    const QByteArray text =
        pdfOf({{{"/MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >>",
                 "BT /F1 30 Tf 5 40 Td (Box) Tj ET"}},
               {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}});
    const QByteArray damaged = shapes.left(40);
    const SourcePicture shapesAlone = render(shapes, QRectF(0, 0, 100, 100), {300, 300});
    const SourcePicture textAlone = render(text, QRectF(0, 0, 100, 100), {300, 300});
    std::vector<std::future<void>> runs;
    for (int t = 0; t < 6; ++t) {
        runs.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 4; ++i) {
                switch ((t + i) % 3) {
                case 0: {
                    const SourcePicture p = render(shapes, QRectF(0, 0, 100, 100), {300, 300});
                    EXPECT_EQ(p.pixels, shapesAlone.pixels);
                    EXPECT_TRUE(p.warnings.empty());
                    break;
                }
                case 1: {
                    const SourcePicture p = render(text, QRectF(0, 0, 100, 100), {300, 300});
                    EXPECT_EQ(p.pixels, textAlone.pixels);
                    EXPECT_EQ(p.warnings, textAlone.warnings);
                    break;
                }
                default:
                    EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] {
                                  render(damaged, QRectF(0, 0, 100, 100), {300, 300});
                              }).rfind("Loading bitmap failed (cover.pdf): the PDF is damaged", 0),
                              0u);
                }
            }
        }));
    }
    for (auto& run : runs)
        run.get();
}

// Poppler writes its complaints to stderr unless told otherwise; ours are the messages above.
TEST(PdfRender, NothingReachesStandardError) {
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    const QByteArray pdf =
        pdfOf({{{"/MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >>",
                 "BT /F1 20 Tf 10 10 Td (a) Tj ET 1 2 nonsense 0 0 10 10 re f"}},
               {"<< /Type /Font /Subtype /Type1 /BaseFont /NoSuchFont-Bold >>"}});
    render(pdf, QRectF(0, 0, 100, 100), {100, 100});
    messageOf<BitmapLoadingFailed>([&] { pdfPageInfo(pdf.left(200), 1, QStringLiteral("x.pdf")); });
    messageOf<BitmapLoadingFailed>(
        [&] { pdfPageInfo("%PDF-1.4 trash", 1, QStringLiteral("x.pdf")); });
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(capture.seek(0)); // stderr wrote through the same file position
    EXPECT_EQ(capture.readAll().toStdString(), "");
}
