#include "TempDir.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct CliRun {
    int exitCode = -1;
    QByteArray out, err;
};

CliRun renderCli(const QStringList& args,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELTRANO_RENDER_EXE), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace

TEST(RenderCli, WrongCommandLinesExitWithTwoAndAPointerToHelp) {
    TempDir dir;
    const QString out = dir.path("box.png");
    const QStringList cases[] = {
        {},
        {"--x", "400", "-o", out},
        {"--y", "abc", "-o", out},
        {"--radius", "2.5", "-o", out},
        {"--radius", "101", "-o", out},
        {"--corner", "up", "-o", out},
        {"--distance", "0", "-o", out},
        {"--size", "0x10", "-o", out},
        {"--size", "630", "-o", out},
        {"--scale", "-1", "-o", out},
        {"--frobnicate", "-o", out},
        {"-o"},
    };
    for (const QStringList& args : cases) {
        const CliRun r = renderCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith("veltrano-render: ")) << r.err.toStdString();
        EXPECT_TRUE(lines[1].contains("--help"));
    }
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(RenderCli, HelpAndVersion) {
    const CliRun help = renderCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--corner left|right"));
    const CliRun version = renderCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "veltrano-render 1.1.0.0\n");
}

TEST(RenderCli, WritesTheViewAsPngAtTheScaledSizeAndRepeatsByteForByte) {
    TempDir dir;
    const CliRun a = renderCli({"-o", dir.path("a.png")});
    ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
    const CliRun b = renderCli({"--output=" + dir.path("b.png")});
    ASSERT_EQ(b.exitCode, 0) << b.err.toStdString();
    const CliRun stdoutRun = renderCli({"-o", "-"});
    ASSERT_EQ(stdoutRun.exitCode, 0);
    EXPECT_EQ(dir.read("a.png"), dir.read("b.png"));
    EXPECT_EQ(dir.read("a.png"), stdoutRun.out);

    const QImage img = QImage::fromData(dir.read("a.png"), "PNG");
    EXPECT_EQ(img.size(), QSize(630, 439));
    EXPECT_TRUE(img.hasAlphaChannel());
    EXPECT_EQ(qAlpha(img.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(img.pixel(300, 250)), 255); // the front face

    ASSERT_EQ(renderCli({"--scale", "1.5", "-o", dir.path("c.png")}).exitCode, 0);
    EXPECT_EQ(QImage(dir.path("c.png")).size(), QSize(945, 658));
}

TEST(RenderCli, ControlsChangeThePicture) {
    TempDir dir;
    ASSERT_EQ(renderCli({"-o", dir.path("start.png")}).exitCode, 0);
    const QStringList variants[] = {
        {"--x", "30"},      {"--y", "0"},         {"--z", "15"},
        {"--radius", "30"}, {"--corner", "left"}, {"--distance", "60"},
    };
    for (const QStringList& v : variants) {
        const CliRun r = renderCli(QStringList(v) << "-o" << dir.path("v.png"));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_NE(dir.read("v.png"), dir.read("start.png")) << v.join(' ').toStdString();
    }
}

TEST(RenderCli, FailuresExitWithOneAndLeaveTheOutputAlone) {
    TempDir dir;
    dir.write("keep.png", "previous export");
    dir.write("broken.png", "not a picture");
    struct Case {
        QStringList args;
        QString message;
    } cases[] = {
        {{"--main", dir.path("missing.jpg")},
         "Cannot open file \"" + dir.path("missing.jpg") + "\". No such file or directory"},
        {{"--side", dir.path("broken.png")},
         "Loading bitmap failed (" + dir.path("broken.png") + ")."},
    };
    for (const Case& c : cases) {
        const CliRun r = renderCli(QStringList(c.args) << "-o" << dir.path("keep.png"));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(QString::fromUtf8(r.err), "veltrano-render: " + c.message + "\n");
        EXPECT_EQ(dir.read("keep.png"), "previous export");
    }
    const CliRun r = renderCli({"-o", dir.path("no/such/folder/box.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Cannot create file")) << r.err.toStdString();
    EXPECT_EQ(dir.entries(), (QStringList{"broken.png", "keep.png"}));
}

TEST(RenderCli, UsesTheGivenPictures) {
    TempDir dir;
    QImage red(50, 80, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(dir.path("red.jpg"), "JPEG");
    ASSERT_EQ(
        renderCli({"--main", dir.path("red.jpg"), "--y", "0", "-o", dir.path("r.png")}).exitCode,
        0);
    const QColor c = QImage(dir.path("r.png")).pixelColor(315, 230);
    EXPECT_GT(c.red(), 240);
    EXPECT_LT(c.green(), 16);
}

TEST(RenderCli, WithoutAGraphicsDriverNamesThePackagesToInstall) {
    TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libglvnd then finds no EGL vendor, as on a machine without Mesa's EGL.
    env.insert("__EGL_VENDOR_LIBRARY_FILENAMES", dir.path("none.json"));
    const CliRun r = renderCli({"-o", dir.path("box.png")}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("libegl1, libegl-mesa0 and libgl1-mesa-dri")) << r.err.toStdString();
    EXPECT_TRUE(dir.entries().isEmpty());
}
