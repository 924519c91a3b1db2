// A print-ready full cover, given as one file, on its faces in every front end of
// veltrano-render: the one-shot, a manifest line and a request.

#include "ServiceProcess.h"
#include "TempDir.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A 6 x 9 in book of 200 pages of white paper (a 0.4504 in spine) with 0.125 in bleed, at 100
// dpi: 1270 x 925 pixels. Left to right it is back (red), spine (blue), front (green); right to
// left, front, spine, back. The bleed is black, and each face has a yellow mark in its top-left
// corner as the face is seen.
QImage fullCover(bool rightToLeft, double widthInches = 12.7004) {
    const double dpi = 100, bleed = 0.125 * dpi, trim = 6 * dpi, spine = 0.4504 * dpi;
    QImage img(int(std::lround(widthInches * dpi)), int(std::lround(9.25 * dpi)),
               QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    const double x0 = bleed, x1 = bleed + trim, x2 = x1 + spine;
    const QColor left = rightToLeft ? Qt::green : Qt::red,
                 right = rightToLeft ? Qt::red : Qt::green;
    p.fillRect(QRectF(x0, bleed, trim, 9 * dpi), left);
    p.fillRect(QRectF(x1, bleed, spine, 9 * dpi), Qt::blue);
    p.fillRect(QRectF(x2, bleed, trim, 9 * dpi), right);
    for (const double x : {x0, x1, x2})
        p.fillRect(QRectF(x, bleed, 30, 30), Qt::yellow);
    return img;
}

QByteArray pngOf(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// The colour at a point of a trimmed shot, given as fractions of its size.
QColor at(const QImage& img, double fx, double fy) {
    return img.pixelColor(int(fx * (img.width() - 1)), int(fy * (img.height() - 1)));
}

bool near(const QColor& c, const QColor& want) {
    return std::abs(c.red() - want.red()) < 60 && std::abs(c.green() - want.green()) < 60 &&
           std::abs(c.blue() - want.blue()) < 60 && c.alpha() == 255;
}

const QStringList kBook{"--trim-size", "6x9in", "--page-count", "200", "--shape", "book", "--trim"};

} // namespace

TEST(Cover, EachFaceShowsItsPartOfTheCoverWithoutTheBleedForEitherBinding) {
    TempDir dir;
    // Seen from the front (y 0), from behind (180), and from the spine's side: the spine is the
    // left wall of a book read left to right (seen at y 270), the right of one read right to left.
    const struct {
        bool rightToLeft;
        int y;
        QColor face; // its own top-left corner, marked, in the view's top left
    } cases[] = {
        {false, 0, Qt::green}, {false, 180, Qt::red}, {false, 270, Qt::blue},
        {true, 0, Qt::green},  {true, 180, Qt::red},  {true, 90, Qt::blue},
    };
    for (const auto& c : cases) {
        const QString name = c.rightToLeft ? "rtl.png" : "ltr.png";
        dir.write(name, pngOf(fullCover(c.rightToLeft)));
        const CliRun r =
            renderCli(QStringList{"--cover", dir.path(name), "--y", QString::number(c.y), "--spine",
                                  c.rightToLeft ? "right" : "left", "-o", dir.path("shot.png")} +
                      kBook);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Below 300 dpi at its trim size: said, and drawn.
        EXPECT_TRUE(
            r.err.contains("warning: " + dir.path(name).toUtf8() +
                           ": the cover is 100 dpi at its trim size; print covers need 300"))
            << r.err.toStdString();
        const QImage shot(dir.path("shot.png"));
        const std::string what =
            (c.rightToLeft ? "right to left, y " : "left to right, y ") + std::to_string(c.y);
        EXPECT_TRUE(near(at(shot, 0.5, 0.6), c.face)) << what;
        // The mark's first pixels are in the view's top left: not mirrored, not upside down.
        QPoint first(shot.width(), shot.height());
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (near(shot.pixelColor(x, y), Qt::yellow)) {
                    first.setX(std::min(first.x(), x));
                    first.setY(std::min(first.y(), y));
                }
        EXPECT_LT(first.x(), shot.width() / 5) << what;
        EXPECT_LT(first.y(), shot.height() / 5) << what;
        // No black: the bleed is cut away.
        for (const double f : {0.02, 0.5, 0.98})
            EXPECT_NE(at(shot, f, 0.5), QColor(Qt::black)) << what;
    }
}

TEST(Cover, AWrongSizeOrAClashIsRefusedInEveryFrontEnd) {
    TempDir dir;
    dir.write("wide.png", pngOf(fullCover(false, 13.1)));
    dir.write("cover.png", pngOf(fullCover(false)));
    const CliRun wrong =
        renderCli(QStringList{"--cover", dir.path("wide.png"), "-o", dir.path("x.png")} + kBook);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains("the cover is 13.100 x 9.250 in (1310 x 925 px at 100 dpi), "
                                   "but a book of 6 x 9 in with a spine of 0.450 in (200 pages of "
                                   "white paper) and 0.125 in bleed needs 12.700 x 9.250 in (the "
                                   "file's width implies a spine of 0.850 in)"))
        << wrong.err.toStdString();
    const struct {
        QStringList args;
        const char* error;
    } refused[] = {
        {{"--cover", "cover.png", "--main", "cover.png", "--trim-size", "6x9in", "--page-count",
          "200"},
         "--cover takes the place of --main, --side, --back and --box"},
        {{"--cover", "cover.png", "--page-count", "200"}, "--cover needs the book's trim size"},
        {{"--cover", "cover.png", "--trim-size", "6x9in"}, "--cover needs the spine"},
        {{"--cover", "cover.png", "--trim-size", "6x9", "--page-count", "200"},
         "--trim-size needs a unit"},
        {{"--cover", "", "--trim-size", "6x9in", "--page-count", "200"},
         "the full cover's file name is empty"},
        // An empty picture means the same everywhere: refused, as an empty part of a request.
        {{"--main", ""}, "--main needs a file name; leave it out for the default picture"},
        {{"--side", "", "--back", "b.png"},
         "--side needs a file name; leave it out for the default picture"},
    };
    for (const auto& c : refused) {
        const CliRun r = renderCli(c.args + QStringList{"-o", "x.png"},
                                   QProcessEnvironment::systemEnvironment(), dir.path({}));
        EXPECT_EQ(r.exitCode, 2) << c.error;
        EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.path("x.png")));
    // A one-shot never writes over what it reads, as a batch line never may.
    const QByteArray before = dir.read("cover.png");
    const CliRun over = renderCli(
        {"--cover", "cover.png", "--trim-size", "6x9in", "--page-count", "200", "-o", "cover.png"},
        QProcessEnvironment::systemEnvironment(), dir.path({}));
    EXPECT_EQ(over.exitCode, 2);
    EXPECT_TRUE(over.err.contains("the output \"cover.png\" is the full cover; the shot would "
                                  "replace it"))
        << over.err.toStdString();
    EXPECT_EQ(dir.read("cover.png"), before);

    // A manifest: a good line, a wrong-size one and a clash each end on their own.
    dir.write("m.jsonl", "{\"cover\": \"cover.png\", \"trim-size\": \"6x9in\", \"page-count\": "
                         "200, \"output\": \"a.png\"}\n"
                         "{\"cover\": \"wide.png\", \"trim-size\": \"6x9in\", \"page-count\": "
                         "200, \"output\": \"b.png\"}\n"
                         "{\"cover\": \"cover.png\", \"box\": \"6:9:1\", \"trim-size\": \"6x9in\", "
                         "\"page-count\": 200, \"output\": \"c.png\"}\n"
                         "{\"main\": \"\", \"output\": \"d.png\"}\n");
    const CliRun batch = renderCli({"--batch", dir.path("m.jsonl"), "--report", "-"});
    EXPECT_EQ(batch.exitCode, 1);
    std::map<int, QJsonObject> lines;
    for (const QByteArray& l : batch.out.split('\n'))
        if (!l.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(l).object();
            lines[o["line"].toInt()] = o;
        }
    EXPECT_EQ(lines[1]["status"].toString(), "ok");
    EXPECT_TRUE(lines[1]["warnings"].toArray().first().toString().contains("100 dpi"));
    EXPECT_TRUE(lines[2]["error"].toString().contains("needs 12.700 x 9.250 in"))
        << lines[2]["error"].toString().toStdString();
    EXPECT_TRUE(lines[3]["error"].toString().contains("\"cover\" takes the place of"));
    EXPECT_TRUE(lines[4]["error"].toString().contains("main needs a file name"))
        << lines[4]["error"].toString().toStdString();
    // The line's file is the one-shot's, byte for byte.
    const CliRun one = renderCli(QStringList{"--cover", "cover.png", "--trim-size", "6x9in",
                                             "--page-count", "200", "-o", "one.png"},
                                 QProcessEnvironment::systemEnvironment(), dir.path({}));
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_EQ(dir.read("a.png"), dir.read("one.png"));

    // A request: the part "cover" with its fields; a wrong size is a 400 naming both sizes.
    Service service;
    httplib::Client client = service.client();
    const auto post = [&](const QByteArray& cover) {
        return client.Post("/render", httplib::MultipartFormDataItems{
                                          {"cover", cover.toStdString(), "cover.png", "image/png"},
                                          {"trim-size", "6x9in", "", ""},
                                          {"page-count", "200", "", ""}});
    };
    const auto good = post(dir.read("cover.png"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200) << good->body;
    EXPECT_EQ(QByteArray::fromStdString(good->body), dir.read("one.png"));
    EXPECT_TRUE(good->get_header_value("Veltrano-Warning").find("100 dpi") != std::string::npos);
    const auto bad = post(dir.read("wide.png"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("needs 12.700 x 9.250 in"), std::string::npos) << bad->body;
    const auto empty =
        client.Post("/render", httplib::MultipartFormDataItems{{"main", "", "", ""}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 400);
    EXPECT_NE(empty->body.find("the part \\\"main\\\" is empty"), std::string::npos) << empty->body;
}

TEST(Print, TheResolutionAskedForIsInTheFileWhetherWholeOrInBands) {
    TempDir dir;
    const struct {
        QStringList args;
        const char* name;
    } cases[] = {
        {{"--dpi", "300"}, "whole.png"},
        {{"--dpi", "300", "--size", "4000x2000"}, "bands.png"},
        {{"--dpi", "300", "--size", "4000x2000", "--trim"}, "trimmed.png"},
    };
    for (const auto& c : cases) {
        const CliRun r = renderCli(c.args + QStringList{"-o", dir.path(c.name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage img(dir.path(c.name));
        EXPECT_EQ(img.dotsPerMeterX(), 11811) << c.name; // 300 / 0.0254
        EXPECT_EQ(img.dotsPerMeterY(), 11811) << c.name;
    }
    // Without it the file is as it was: no pHYs at all.
    ASSERT_EQ(renderCli({"-o", dir.path("plain.png")}).exitCode, 0);
    EXPECT_FALSE(dir.read("plain.png").contains("pHYs"));
    EXPECT_EQ(dir.read("plain.png").size() + 21, dir.read("whole.png").size());
    // WebP says it in an EXIF block: 300/1 pixels an inch.
    ASSERT_EQ(renderCli({"--dpi", "300", "-o", dir.path("shot.webp")}).exitCode, 0);
    const QByteArray webp = dir.read("shot.webp");
    const qsizetype exif = webp.indexOf("EXIF");
    ASSERT_GE(exif, 0);
    EXPECT_TRUE(webp.mid(exif + 8, 4) == QByteArray("II*\0", 4));
    EXPECT_TRUE(webp.contains(QByteArray("\x2c\x01\0\0\x01\0\0\0", 8))); // 300, 1
    EXPECT_FALSE(QImage(dir.path("shot.webp")).isNull());
    // Refused as any number out of its range.
    const CliRun bad = renderCli({"--dpi", "0", "-o", dir.path("x.png")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--dpi must lie between 1 and 10000")) << bad.err.toStdString();
}
