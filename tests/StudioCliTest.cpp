/*
 * Runs the command-line renderer as a user would and judges it by exit code, standard error and
 * the picture files it writes. Each test renders into its own temporary directory, then compares
 * files byte for byte or loads them to measure which pixels are covered. A run's exit code is
 * checked before its picture is measured, since a missing file would load as an empty image.
 */
#include "CliRun.h"
#include "TempDir.h"

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const QStringList kEveryEffect = {
    "--light", "70",           "--gloss",         "40",      "--reflection", "35", "--shadow",
    "70",      "--background", "#ffffff:#d0d8e0", "--frame", "studio"};

// One common pixel format lets images from different files be compared directly and gives each
// pixel an alpha, even where the file stores none.
QImage argb(const QString& file) {
    return QImage(file).convertToFormat(QImage::Format_ARGB32);
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect covered(const QImage& img) {
    // The rectangle starts out null, and uniting a null one with a pixel gives just that pixel. It
    // stays null when the image is wholly transparent. Its bottom and right are the last covered
    // row and column, not one past them.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

TEST(StudioCli, SettingsAtTheirDefaultsGiveTodaysBytes) {
    TempDir dir;
    ASSERT_EQ(renderCli({"--y", "35", "-o", dir.path("plain.png")}).exitCode, 0);
    const CliRun r =
        renderCli({"--y", "35", "--light", "0", "--gloss", "0", "--reflection", "0", "--shadow",
                   "0", "--background", "none", "--frame", "box", "-o", dir.path("zero.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(dir.read("zero.png"), dir.read("plain.png"));
}

TEST(StudioCli, EveryEffectGivesTheSameBytesAtEveryRasterizerThreadCount) {
    TempDir dir;
    QByteArray first;
    for (const char* threads : {"1", "3", "8"}) {
        // The child gets a copy of this process's environment with only LP_NUM_THREADS changed,
        // the variable from which Mesa's llvmpipe takes its thread count.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LP_NUM_THREADS", threads);
        const QString name = QString("t%1.png").arg(threads);
        const CliRun r = renderCli(
            kEveryEffect + QStringList{"--y", "50", "--x", "15", "-o", dir.path(name)}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray bytes = dir.read(name);
        // An empty array also means that there is no reference yet, so empty output has to stop
        // the test here or it would never be compared.
        ASSERT_FALSE(bytes.isEmpty());
        if (first.isEmpty()) {
            first = bytes;
        } else {
            EXPECT_EQ(bytes, first) << threads << " threads";
        }
    }
}

TEST(StudioCli, TrimHoldsTheReflectionAndShadowAndThenLaysTheBackground) {
    TempDir dir;
    const QStringList look = {"--y",      "40", "--reflection", "50",
                              "--shadow", "80", "--frame",      "studio"};
    // The box alone is shot with the same pose and frame as the full look, so whatever reaches
    // further down comes from the effects.
    ASSERT_EQ(renderCli({"--y", "40", "--frame", "studio", "-o", dir.path("box.png")}).exitCode, 0);
    ASSERT_EQ(renderCli(look + QStringList{"-o", dir.path("full.png")}).exitCode, 0);
    const QRect boxOnly = covered(argb(dir.path("box.png")));
    const QRect all = covered(argb(dir.path("full.png")));
    EXPECT_GT(all.bottom(), boxOnly.bottom() + 20) << "the reflection lies beneath the box";

    ASSERT_EQ(renderCli(look + QStringList{"--trim=5", "-o", dir.path("trim.png")}).exitCode, 0);
    // Trimming to 5 leaves five pixels on each side of what is covered, reflection and shadow
    // included: 400 x 300 would become 410 x 310.
    EXPECT_EQ(QImage(dir.path("trim.png")).size(), all.adjusted(-5, -5, 5, 5).size());
    const CliRun r = renderCli(
        look + QStringList{"--trim=5", "--background", "#336699", "-o", dir.path("trim-bg.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage bg = argb(dir.path("trim-bg.png"));
    // The size must not change with a background. Laid before the trim, it would make every pixel
    // opaque and leave nothing to cut away.
    EXPECT_EQ(bg.size(), all.adjusted(-5, -5, 5, 5).size());
    EXPECT_EQ(bg.pixel(0, 0), qRgb(0x33, 0x66, 0x99));
    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x)
            ASSERT_EQ(qAlpha(bg.pixel(x, y)), 255);
}

TEST(StudioCli, EffectsGoWithMoreSamplesAndWebp) {
    TempDir dir;
    for (const char* samples : {"8", "16"}) {
        const QString name = dir.path(QString("s%1.png").arg(samples));
        const CliRun r = renderCli(kEveryEffect + QStringList{"--samples", samples, "-o", name});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage img = argb(name);
        ASSERT_EQ(img.size(), QSize(630, 439));
        EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255)) << samples;
        // Row 438 is the last of 439, so the two corners must show the gradient's end colours
        // exactly, with no effect reaching them.
        EXPECT_EQ(img.pixel(0, 438), qRgb(0xd0, 0xd8, 0xe0)) << samples;
    }
    ASSERT_EQ(renderCli(kEveryEffect + QStringList{"-o", dir.path("look.png")}).exitCode, 0);
    ASSERT_EQ(renderCli(kEveryEffect + QStringList{"-o", dir.path("look.webp")}).exitCode, 0);
    // Exact equality holds only while WebP is written without loss.
    EXPECT_EQ(QImage(dir.path("look.webp")).convertToFormat(QImage::Format_ARGB32),
              argb(dir.path("look.png")));
}

TEST(RenderCli, ALongShotShowsItsProgressWhenAskedAndNothingOnAPipe) {
    TempDir dir;
    // This is about 73 times the pixels of the default 630 x 439, to give the shot a chance of
    // lasting long enough to report progress.
    const QStringList big = {"--size", "4500x4500", "-o", dir.path("big.png")};
    // Standard error is a pipe here: "auto" stays silent.
    const CliRun quiet = renderCli(big);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    QElapsedTimer clock;
    clock.start();
    const CliRun shown = renderCli(QStringList{"--progress=plain"} + big);
    const qint64 ms = clock.elapsed();
    ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    EXPECT_EQ(QImageReader(dir.path("big.png")).size(), QSize(4500, 4500));
    // Shown only once a shot has taken a second, so what it shows depends on this machine.
    for (const QByteArray& line : shown.err.split('\n')) {
        // Splitting at line ends leaves an empty piece after the last one, and a run that showed
        // nothing gives just that piece.
        if (line.isEmpty()) continue;
        EXPECT_TRUE(line.startsWith("veltrano-render: rendering 4500 x 4500 pixels, "))
            << line.toStdString();
    }
    // The measured time includes starting the process, so half a second is allowed beyond the one
    // second after which progress appears. Between the two, either outcome passes.
    if (ms > 1500) {
        EXPECT_FALSE(shown.err.isEmpty()) << ms << " ms";
    }
}

TEST(StudioCli, AnAngleTooWideForTheStudioFrameIsRefusedNamingTheWidestThatFills) {
    // At 179 degrees the tightest frame would stand the camera on the start pose's nearest
    // corner, and would shrink a lying box to a few pixels, its floor filling the view. Either
    // is a wrong command line: refused as one, no file written.
    const struct {
        QStringList pose;
        bool standing; // the box itself reaches the top margin
    } cases[] = {{{}, true}, {{"--x", "300", "--y", "200", "--z", "77"}, false}};
    for (const auto& c : cases) {
        const std::string where = c.pose.join(' ').toStdString();
        TempDir dir;
        // The pose comes first and may be empty, which leaves the start pose. Only the angle and
        // the file differ between calls, so the pictures can be compared.
        const auto studio = [&](const QString& angle, const QString& file) {
            return renderCli(c.pose +
                             QStringList{"--frame", "studio", "--distance", angle, "-o", file});
        };
        const CliRun wide = studio("179", dir.path("wide.png"));
        EXPECT_EQ(wide.exitCode, 2) << where;
        const QString err = QString::fromUtf8(wide.err);
        // The pattern is tied to the end of the output, so nothing may follow the help hint. It
        // captures the whole number of degrees that the message offers.
        const QRegularExpressionMatch m =
            QRegularExpression("fills the view in this pose and view shape up to a distance of "
                               "(\\d+) degrees, not 179; wider, the camera would stand so near "
                               "the box or the floor before it that the box shrinks\\n"
                               "Try 'veltrano-render --help' for more information.\\n$")
                .match(err);
        ASSERT_TRUE(m.hasMatch()) << where << ": " << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.path("wide.png"))) << where;
        // The angle it names fills the view: the box at least a third as wide and as high as a
        // long lens frames it, a standing box up to the top margin.
        const QString widest = m.captured(1);
        // The offered angle is passed back unchanged: a number rounded up past the limit would be
        // refused here.
        ASSERT_EQ(studio(widest, dir.path("widest.png")).exitCode, 0) << where;
        // At 1 degree the camera stands far off and perspective hardly alters the box, which makes
        // this shot the measure of full size.
        ASSERT_EQ(studio("1", dir.path("long.png")).exitCode, 0) << where;
        const QRect box = covered(argb(dir.path("widest.png")));
        const QRect longLens = covered(argb(dir.path("long.png")));
        EXPECT_GE(box.width(), longLens.width() / 3) << where;
        EXPECT_GE(box.height(), longLens.height() / 3) << where;
        if (c.standing) {
            // The top margin is 7.5 % of the 439 rows, about row 33, with a row and a half allowed
            // for the soft edge.
            EXPECT_NEAR(box.top(), 0.075 * 439, 1.5) << where;
        }
        // The box frame takes any angle.
        EXPECT_EQ(renderCli(c.pose + QStringList{"--distance", "179", "-o", dir.path("box.png")})
                      .exitCode,
                  0)
            << where;
    }
}
