/*
 * Drives the command-line renderer from outside and judges it by its exit code, the bytes on its
 * two output streams and the files it leaves in a scratch folder. Exit code 2 stands for a command
 * line that cannot be taken, 1 for work that failed and 0 for a file made. Cases that need a
 * file-size or memory limit, or names Qt cannot hold, go through a shell, which gets the program
 * as "$1". One run's output is often the reference for the next, compared byte for byte, so the
 * tests rest on the renderer giving the same file for the same options.
 */
#include "CliRun.h"
#include "ScratchMount.h"
#include "TempDir.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

TEST(RenderCli, WrongCommandLinesExitWithTwoAndAPointerToHelp) {
    TempDir dir;
    const QString out = dir.path("box.png");
    // The first case is the empty list: a call that names no output is itself a wrong command
    // line. The other cases pair one bad value or combination with an otherwise good call, so that
    // nothing else can be the cause of the exit code.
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
        // Sizes that round to an empty image, with and without the renderer's cap.
        {"--size", "1x1", "--scale", "0.4", "-o", out},
        {"--size", "1x100000", "-o", out},
        // The service's address and limits.
        {"--serve", "99999"},
        {"--serve", ":8080"},
        {"--serve", "[::1]8080"},
        {"--serve", "--queue", "0"},
        {"--serve", "--max-body-mb", "0"},
        {"--serve", "-o", out},
        {"--serve", "--batch", out},
        {"--serve", "--shard", "0/2"},
        {"--serve", "--max-connections", "0"},
        {"--max-connections-per-client", "5", "-o", out},
        // A service whose own defaults cannot make an image does not start.
        {"--serve", "127.0.0.1:0", "--quality", "50"},
        {"--max-edge", "40000", "-o", out},
        // Output formats.
        {"--quality", "50", "-o", out},
        {"--format", "gif", "-o", out},
        {"--format", "webp", "--quality", "101", "-o", out},
        {"--trim=-1", "-o", out},
        {"--trim=wide", "-o", out},
        {"--samples", "5", "-o", out},
        // The studio look and settings files.
        {"--light", "140", "-o", out},
        {"--gloss", "-1", "-o", out},
        {"--reflection", "2.5", "-o", out},
        {"--shadow", "101", "-o", out},
        {"--background", "#12345", "-o", out},
        {"--background", "#gggggg", "-o", out},
        {"--background", "red", "-o", out},
        {"--background", "#000000:", "-o", out},
        {"--frame", "wide", "-o", out},
        {"--settings", dir.path("missing.json"), "-o", out},
        {"--settings", "", "-o", out},
        // The product.
        {"--box", "0:1:1", "-o", out},
        {"--box", "-1:2:3", "-o", out},
        {"--box", "a:b:c", "-o", out},
        {"--box", "1:2", "-o", out},
        {"--box", "1:2000:1", "-o", out},
        {"--shape", "cube", "-o", out},
        {"--spine-fit", "x", "-o", out},
        {"--spine", "up", "-o", out},
        {"--wall", "red", "-o", out},
        {"--pages", "#12345", "-o", out},
    };
    // The loop checks only the form of the refusal: the exit code and two lines on standard error,
    // the second pointing to the help. The wording of the first line is left to the tests below.
    for (const QStringList& args : cases) {
        const CliRun r = renderCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        // Stops the test on a mismatch, because the next lines index both entries. The text is
        // trimmed before it is split, so its final newline does not count as a third, empty line.
        ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith("veltrano-render: ")) << r.err.toStdString();
        EXPECT_TRUE(lines[1].contains("--help"));
    }
    // One look after the loop is enough: a single file written by any of the cases would still be
    // lying here.
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(RenderCli, RangeMessagesNameTheRealBounds) {
    const CliRun r = renderCli({"--scale", "0", "-o", "x.png"});
    // Only the beginning is compared, since the pointer to the help follows on the next line. The
    // refused value is quoted as it was typed.
    EXPECT_TRUE(r.err.startsWith("veltrano-render: --scale must lie between 0.01 and 64, not 0\n"))
        << r.err.toStdString();
    // A number too large for any counter is out of range too, for the run's options as well.
    const CliRun jobs = renderCli({"--jobs", "99999999999999999999", "--batch", "m.jsonl"});
    // Twenty nines do not fit in 64 bits, whose largest unsigned value is about 1.8 * 10^19. The
    // number must be reported as out of range with its digits intact, not wrapped round or called
    // no number.
    EXPECT_EQ(jobs.exitCode, 2);
    EXPECT_TRUE(jobs.err.startsWith(
        "veltrano-render: --jobs must lie between 1 and 256, not 99999999999999999999\n"))
        << jobs.err.toStdString();
    // Samples are four choices, not a range, whatever the number.
    for (const char* n : {"0", "2", "65", "99999999999999999999"}) {
        // The values lie below the choices (0 and 2), one past the largest (65) and beyond 64
        // bits. They must give the same sentence, so none may fall into the wording used for
        // ranges.
        const CliRun samples = renderCli({"--samples", n, "-o", "x.png"});
        EXPECT_TRUE(samples.err.startsWith(
            QString("veltrano-render: --samples must be 4, 8, 16 or 64, not %1\n").arg(n).toUtf8()))
            << samples.err.toStdString();
    }
}

TEST(RenderCli, StudioValuesAndSettingsFilesThatCannotBeTakenSayWhy) {
    TempDir dir;
    // The text is 13 characters long and ends after the comma, so the parser runs out at column
    // 14, the place the expected message names.
    dir.write("broken.json", "{\"light\": 10,");
    dir.write("list.json", "[{\"light\": 10}]");
    dir.write("typo.json", "{\"lihgt\": 10}");
    // "light" is a good key here and "main" is a known word in the wrong place, which gets an
    // explanation of its own instead of the "unknown key" that typo.json gets.
    dir.write("picture.json", "{\"light\": 10, \"main\": \"cover.png\"}");
    dir.write("range.json", "{\"shadow\": 140}");
    const QString out = dir.path("box.png");
    // Each message is the whole first line after the program's name. Quoted values are made
    // printable and short: a newline shows as \x0a, and 100 letters are cut to 64 and three dots.
    // The last case names two files that are each bad in themselves, yet the complaint is about
    // the repeated option, so that check comes before the files' contents are judged.
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{"--light", "140"}, "--light must lie between 0 and 100, not 140"},
        {{"--light", "99999999999999999999"},
         "--light must lie between 0 and 100, not 99999999999999999999"},
        // A value is quoted on one line and not without end.
        {{"--background", "#ffffff\n"},
         "--background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"#ffffff\\x0a\""},
        {{"--frame", QString(100, 'w')},
         "--frame must be box or studio, not \"" + QString(64, 'w') + "...\""},
        {{"--shadow=2.5"}, "--shadow needs a whole number, not \"2.5\""},
        {{"--background", "red"},
         "--background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"red\""},
        {{"--background", "#000000:"},
         "--background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"#000000:\""},
        {{"--frame", "wide"}, "--frame must be box or studio, not \"wide\""},
        {{"--settings", dir.path("missing.json")},
         "cannot read settings file " + dir.path("missing.json") + ": No such file or directory"},
        {{"--settings", dir.path({})},
         "cannot read settings file " + dir.path({}) + ": not a regular file"},
        {{"--settings", dir.path("broken.json")},
         "settings file " + dir.path("broken.json") +
             ": not valid JSON: unterminated object at line 1, column 14"},
        {{"--settings", dir.path("list.json")},
         "settings file " + dir.path("list.json") + " is not a JSON object"},
        {{"--settings", dir.path("typo.json")},
         "settings file " + dir.path("typo.json") + ": unknown key \"lihgt\""},
        {{"--settings", dir.path("picture.json")},
         "settings file " + dir.path("picture.json") +
             ": \"main\" does not belong there; a settings file holds the look of a shot, not its "
             "pictures or its output"},
        {{"--settings", dir.path("range.json")},
         "settings file " + dir.path("range.json") +
             ": shadow must lie between 0 and 100, not 140"},
        {{"--settings", dir.path("typo.json"), "--settings", dir.path("list.json")},
         "--settings is given twice; give one file"},
    };
    for (const auto& c : cases) {
        const CliRun r = renderCli(c.args + QStringList{"-o", out});
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        // The whole of standard error is compared, so an extra warning from a library would fail
        // the case as surely as a wrong word.
        EXPECT_EQ(r.err.toStdString(), ("veltrano-render: " + c.message +
                                        "\nTry 'veltrano-render --help' for more information.\n")
                                           .toStdString());
    }
    EXPECT_FALSE(QFile::exists(out));
}

TEST(RenderCli, ASettingsFileGivesTheSameShotAsItsOptionsAndTheCommandLineWins) {
    TempDir dir;
    // Holds the same seven settings as the option list below. A key changed in one must be changed
    // in the other, or the byte comparison fails.
    dir.write("look.json", R"({"y": 35, "radius": 30, "light": 40, "gloss": 20, "shadow": 20,
  "background": "#102030:#a0b0c0", "frame": "studio"})");
    const QStringList look = {
        "--y", "35",       "--radius", "30",           "--light",         "40",      "--gloss",
        "20",  "--shadow", "20",       "--background", "#102030:#a0b0c0", "--frame", "studio"};
    // Returns the picture's bytes, so results can be compared directly. The exit code is checked
    // with EXPECT because GoogleTest's ASSERT macros return without a value and cannot stand in a
    // function that gives one back.
    const auto render = [&dir](const QStringList& args, const QString& name) {
        const CliRun r = renderCli(args + QStringList{"-o", dir.path(name)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return dir.read(name);
    };
    const QByteArray fromFile = render({"--settings", dir.path("look.json")}, "file.png");
    EXPECT_EQ(fromFile, render(look, "options.png"));
    // An option beats the file wherever it stands; the file's other keys stay.
    const QByteArray before = render({"--y", "50", "--settings", dir.path("look.json")}, "b.png");
    const QByteArray after = render({"--settings", dir.path("look.json"), "--y", "50"}, "a.png");
    // The same file and option in both orders: what counts is where a value comes from, not its
    // place on the line.
    EXPECT_EQ(before, after);
    // Here --y stands twice among the options, first 35 and then 50, and the later one must win
    // for this to equal the file with its y overridden.
    EXPECT_EQ(before, render(look + QStringList{"--y", "50"}, "last.png"));
    // Guards the comparisons above: if --y had no effect beside a settings file, they could hold
    // without proving anything.
    EXPECT_NE(before, fromFile);
}

TEST(RenderCli, SpecialTargetsAndFileLimits) {
    TempDir dir;
    // Serves as the reference for the run to standard output and, further down, as the earlier
    // file that must still be there.
    ASSERT_EQ(renderCli({"-o", dir.path("one.png")}).exitCode, 0);

    // Standard output is a pipe here: its proc link leads to it, and nothing is replaced.
    const CliRun toStdout = renderCli({"-o", "/dev/stdout"});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    // The bytes that came through the pipe are those of the file written by name, with nothing
    // printed before or after them.
    EXPECT_EQ(toStdout.out, dir.read("one.png"));

    // A file-size limit turns into an error naming the file and the reason; the earlier file
    // stays and no temporary is left.
    dir.write("box.png", "previous");
    // The limit is counted in blocks, so 8 of them are a few kilobytes, less than the picture
    // needs. With exec the program takes the shell's place, so the limit and the exit code are its
    // own.
    const CliRun limited = renderThroughShell("ulimit -f 8; exec \"$1\" -o box.png", dir.path({}));
    EXPECT_EQ(limited.exitCode, 1);
    // The output was given as a bare name, but the message shows its full path.
    EXPECT_EQ(limited.err, "veltrano-render: Stream write error \"" + dir.path("box.png").toUtf8() +
                               "\". File too large\n");
    EXPECT_EQ(dir.read("box.png"), "previous");
    // The list is compared whole, so a half-written temporary file beside the two would be
    // noticed.
    EXPECT_EQ(dir.entries(), (QStringList{"box.png", "one.png"}));
}

TEST(RenderCli, OutOfMemorySaysWhatCouldNotBeAllocated) {
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS")) GTEST_SKIP() << "the sanitizers reserve more";
    // A sparse file just inside the size a picture file may have, read under a limit on the
    // process's memory that the graphics driver fits in and the file does not. llvmpipe takes a
    // thread, and its address space, for each core: held to two, it fits on any machine.
    TempDir dir;
    // Created empty first, because resizing works on a file that is already there. Growing it
    // leaves a hole, so it takes next to no space on the disk.
    dir.write("vast.png", {});
    ASSERT_TRUE(QFile::resize(dir.path("vast.png"), (qint64(1) << 30) - 1));
    // The limit is in units of 1024 bytes, so it comes to 1,024,000,000 bytes, while the file has
    // 1,073,741,823. The file therefore cannot fit even before the program's own memory is
    // counted. Raising the limit or shrinking the file must keep that order.
    const CliRun r = renderThroughShell(
        "ulimit -v 1000000; LP_NUM_THREADS=2 exec \"$1\" --main vast.png -o box.png", dir.path({}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(r.err),
              "veltrano-render: There is not enough memory to load \"vast.png\"\n");
    // The failure came at loading, so no box.png may exist, not even an empty one.
    EXPECT_EQ(dir.entries(), QStringList{"vast.png"});
}

TEST(RenderCli, FileNamesNeedNotBeUtf8) {
    TempDir dir;
    QImage red(50, 80, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.path("red.png"), "PNG"));
    // Octal 377 and 376 are the bytes 0xFF and 0xFE, which never occur in UTF-8. The doubled
    // backslashes carry the escapes through C++ to the shell's printf, which makes the bytes.
    const CliRun r = renderThroughShell(
        "n=$(printf 'cover\\377.png'); cp red.png \"$n\" && exec \"$1\" --main \"$n\" --y 0 "
        "-o \"out$(printf '\\376').png\"",
        dir.path({}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The picture is read back through the shell as well, since its name cannot be written as a
    // QString.
    const CliRun cat = renderThroughShell("cat \"out$(printf '\\376').png\"", dir.path({}));
    const QImage img = QImage::fromData(cat.out, "PNG");
    // The point is near the middle of the 630 x 439 view, where the front face lies at --y 0. A
    // strong red there shows that the oddly named picture was really loaded.
    EXPECT_GT(img.pixelColor(315, 230).red(), 240);
    // Qt cannot name these files to remove them with the folder.
    renderThroughShell("rm cover*.png out*.png", dir.path({}));
}

TEST(RenderCli, HelpAndVersion) {
    const CliRun help = renderCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--corner left|right"));
    for (const char* studio :
         {"--light N --gloss N --reflection N --shadow N",
          "--background none|#RRGGBB|#RRGGBB:#RRGGBB", "--frame box|studio", "--settings FILE"})
        EXPECT_TRUE(help.out.contains(studio)) << studio;
    const CliRun version = renderCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The full output is compared, so a new version number has to be entered here too.
    EXPECT_EQ(version.out, "veltrano-render 1.1.0.0\n");
}

// The rectangle of pixels with any coverage.
QRect coveredRect(const QImage& img) {
    // Starts as a null rectangle, and uniting that with a pixel gives just the pixel. An image
    // without any coverage returns it unchanged, which the caller can tell by isValid().
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0) r |= QRect(x, y, 1, 1);
    return r;
}

TEST(RenderCli, LargeImagesGoStraightToTheFileAndAFullDiskLeavesTheOldOne) {
    TempDir dir;
    // --max-edge scales the image down to fit, aspect kept.
    ASSERT_EQ(
        renderCli({"--size", "2000x1000", "--max-edge", "500", "-o", dir.path("fit.png")}).exitCode,
        0);
    // The longer edge, 2000, is brought to 500, a quarter, and the shorter follows from 1000 to
    // 250.
    EXPECT_EQ(QImage(dir.path("fit.png")).size(), QSize(500, 250));
    // Above 16 Mpixel the image is rendered in bands straight into the file.
    const CliRun big = renderCli({"--size", "4100x4100", "-o", dir.path("big.png")});
    // 4100 x 4100 is 16,810,000 pixels, just past 4096 x 4096 = 16,777,216, so the file is large
    // enough for the banded path but still quick to make.
    ASSERT_EQ(big.exitCode, 0) << big.err.toStdString();
    const QImage img(dir.path("big.png"));
    ASSERT_EQ(img.size(), QSize(4100, 4100));
    // A clear corner and an opaque middle show that the bands were put together into a picture of
    // the box, not just a file of the right size.
    EXPECT_EQ(qAlpha(img.pixel(10, 10)), 0);
    EXPECT_EQ(qAlpha(img.pixel(2050, 2050)), 255);

    QDir(dir.path({})).mkpath("full");
    ScratchMount small(dir.path("full"), "size=256k");
    // The checks above have already run by now, so without root only the full-disk part is left
    // out.
    if (!small.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Written after the mount, because a mount hides whatever the folder held before.
    dir.write("full/big.png", "the earlier file");
    const CliRun failed = renderCli({"--size", "4100x4100", "-o", dir.path("full/big.png")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains("No space left on device")) << failed.err.toStdString();
    EXPECT_EQ(dir.read("full/big.png"), "the earlier file");
    // Hidden files are listed too, so a temporary file with a leading dot would not escape notice.
    EXPECT_EQ(QDir(dir.path("full")).entryList(QDir::Files | QDir::Hidden), QStringList{"big.png"});
}

TEST(RenderCli, TallAndWidePrintSizesAreMadeInBandsAndColumnsWhateverTheirPixelCount) {
    TempDir dir;
    // Few pixels, but an edge past the renderer's 16384.
    for (const QSize size : {QSize(400, 20000), QSize(16385, 1000)}) {
        // One size is too tall and the other too wide, by a single pixel (16385 against 16384), so
        // that splitting is needed in each direction.
        const QString name = dir.path(QString("%1x%2.png").arg(size.width()).arg(size.height()));
        const CliRun r = renderCli(
            {"--size", QString("%1x%2").arg(size.width()).arg(size.height()), "-o", name});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage img(name);
        ASSERT_EQ(img.size(), size);
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(img.pixel(size.width() / 2, size.height() / 2)), 255);
        // Cleared away so that the empty folder checked at the end of the test speaks for the
        // refused runs.
        QFile::remove(name);
    }
    // A trimmed view is gathered from its bands; a larger render of more samples is drawn in
    // bands and columns too, up to its own limit.
    const CliRun trimmed =
        renderCli({"--size", "20000x400", "--trim=0", "-o", dir.path("trimmed.png")});
    ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err.toStdString();
    const QImage cut(dir.path("trimmed.png"));
    // Only bounds are checked, as the trimmed size depends on the box's pose: something must be
    // left, and the empty sides of the very wide view must be gone.
    EXPECT_GT(cut.width(), 0);
    EXPECT_LT(cut.width(), 20000);
    EXPECT_LE(cut.height(), 400);
    QFile::remove(dir.path("trimmed.png"));
    const CliRun wide =
        renderCli({"--size", "20000x400", "--samples", "8", "-o", dir.path("w.png")});
    // Eight samples double the width alone: 20000 becomes 40000 while the height stays 400. That
    // is past 32768, so the run is refused, although the same size with the default samples is
    // made.
    EXPECT_EQ(wide.exitCode, 1);
    EXPECT_TRUE(wide.err.contains("8 samples a pixel need a render of 40000 x 400 pixels; the "
                                  "renderer makes at most 32768 a side"))
        << wide.err.toStdString();
    // A WebP encoder takes the whole picture and several times its size: refused past its own
    // limit before anything is drawn.
    const CliRun webp = renderCli({"--size", "3000x2001", "-o", dir.path("w.webp")});
    // 3000 x 2000 would be exactly the 6,000,000 pixels allowed; one more row makes 6,003,000.
    EXPECT_EQ(webp.exitCode, 1);
    EXPECT_TRUE(webp.err.contains("a WebP file of 3000 x 2001 pixels takes too much memory to "
                                  "encode; the largest holds 6000000 pixels"))
        << webp.err.toStdString();
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(RenderCli, MoreSamplesSoftenEdgesOfTheSameBox) {
    TempDir dir;
    // What is measured of one picture: the sum of its alpha values, which stands for the area the
    // box covers, and the number of pixels that are neither clear nor opaque, which lie along its
    // edges.
    struct Edges {
        long long alpha = 0;
        int partial = 0;
    };
    const auto measure = [&dir](const QString& samples) {
        const QString name = dir.path("s" + samples + ".png");
        const CliRun r = renderCli({"--y", "35", "--samples", samples, "-o", name});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage img = QImage(name).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(img.size(), QSize(630, 439));
        Edges e;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const int a = qAlpha(img.pixel(x, y));
                e.alpha += a;
                e.partial += a > 0 && a < 255;
            }
        }
        return e;
    };
    const Edges four = measure("4"), sixteen = measure("16"), eight = measure("8");
    // The same box covers the same area; its edges take more steps of coverage.
    for (const Edges& e : {sixteen, eight}) {
        // Allows 0.3 percent: finer sampling shifts single edge pixels a little, but a box that
        // was moved or scaled would change the sum by more.
        EXPECT_NEAR(double(e.alpha), double(four.alpha), 0.003 * double(four.alpha));
        EXPECT_GT(e.partial, four.partial);
    }
    ASSERT_EQ(renderCli({"--y", "35", "--samples", "16", "-o", dir.path("again.png")}).exitCode, 0);
    // Sixteen samples also give the same bytes on a second run.
    EXPECT_EQ(dir.read("again.png"), dir.read("s16.png"));
    // More samples are had by a larger render, drawn in bands and columns up to 32768 a side.
    const CliRun tooLarge =
        renderCli({"--samples", "64", "--size", "8200x400", "-o", dir.path("large.png")});
    // Sixty-four samples take four times the width and height: 8200 x 400 becomes 32800 x 1600,
    // and 32800 is just over the limit of 32768.
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_TRUE(tooLarge.err.contains("need a render of 32800 x 1600 pixels"))
        << tooLarge.err.toStdString();
    // The default is the window's four samples.
    ASSERT_EQ(renderCli({"--y", "35", "-o", dir.path("default.png")}).exitCode, 0);
    // Ties the default to the file measured for four samples, byte for byte.
    EXPECT_EQ(dir.read("default.png"), dir.read("s4.png"));
}

TEST(RenderCli, TrimmedAndWebpFilesHoldTheViewsOwnPixels) {
    TempDir dir;
    const QStringList pose = {"--y", "35", "--radius", "30"};
    ASSERT_EQ(renderCli(pose + QStringList{"-o", dir.path("full.png")}).exitCode, 0);
    const QImage full = QImage(dir.path("full.png")).convertToFormat(QImage::Format_ARGB32);
    // The expected trimmed pictures are worked out from this rectangle of the untrimmed one, so
    // the test needs no numbers of its own for where the box lies.
    const QRect box = coveredRect(full);
    ASSERT_TRUE(box.isValid());
    // No margin, a small one, and one so large that the result must reach beyond the view: 400 on
    // both sides adds 800 pixels to the width of a view that has 630.
    for (const int margin : {0, 7, 400}) {
        const QString name = dir.path(QString("trim%1.png").arg(margin));
        const CliRun r =
            renderCli(pose + QStringList{QString("--trim=%1").arg(margin), "-o", name});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty() && r.err.isEmpty()); // nothing extra is printed
        const QImage trimmed = QImage(name).convertToFormat(QImage::Format_ARGB32);
        const QRect where = box.adjusted(-margin, -margin, margin, margin);
        // The size must match before the pixels are compared, since the loops run over the trimmed
        // picture and map each point back into the full one.
        ASSERT_EQ(trimmed.size(), where.size()) << margin;
        for (int y = 0; y < trimmed.height(); ++y) {
            for (int x = 0; x < trimmed.width(); ++x) {
                const QPoint at = where.topLeft() + QPoint(x, y);
                // Where the margin reaches outside the view there is no pixel to compare with, and
                // the file must hold full transparency there.
                const QRgb expected = full.rect().contains(at) ? full.pixel(at) : 0;
                ASSERT_EQ(trimmed.pixel(x, y), expected) << margin << ": " << x << "," << y;
            }
        }
    }
    // WebP by the name or by --format: lossless, the same pixels as the PNG.
    ASSERT_EQ(renderCli(pose + QStringList{"-o", dir.path("shot.WEBP")}).exitCode, 0);
    const CliRun piped = renderCli(pose + QStringList{"--format", "webp", "-o", "-"});
    ASSERT_EQ(piped.exitCode, 0);
    // The capital letters in shot.WEBP must choose the format as small ones do, and the output
    // through the pipe must be that same file.
    EXPECT_EQ(piped.out, dir.read("shot.WEBP"));
    EXPECT_TRUE(piped.out.startsWith("RIFF"));
    // Premultiplied, a pixel of alpha 0 is 0 whatever colour it carried, so colour hidden under
    // full transparency cannot make the comparison fail.
    EXPECT_EQ(
        QImage::fromData(piped.out, "WEBP").convertToFormat(QImage::Format_ARGB32_Premultiplied),
        full.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The WebP file must stay under 70 percent of the PNG's size, so a loss of compression shows
    // even while the pixels are right.
    EXPECT_LT(piped.out.size(), dir.read("full.png").size() * 7 / 10);
}

TEST(RenderCli, WritesTheViewAsPngAtTheScaledSizeAndRepeatsByteForByte) {
    TempDir dir;
    const CliRun a = renderCli({"-o", dir.path("a.png")});
    ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
    // The long option with its value joined by an equals sign has to work as "-o" with a separate
    // one.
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
    // 630 x 1.5 is 945, and 439 x 1.5 is 658.5, whose half pixel is dropped.
    EXPECT_EQ(QImage(dir.path("c.png")).size(), QSize(945, 658));
}

TEST(RenderCli, ControlsChangeThePicture) {
    TempDir dir;
    ASSERT_EQ(renderCli({"-o", dir.path("start.png")}).exitCode, 0);
    // Each value has to differ from what its control starts with, or the two files would rightly
    // be equal and the test would fail.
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

TEST(RenderCli, TheProductsDefaultsGivenOutrightGiveTheSameFile) {
    TempDir dir;
    ASSERT_EQ(renderCli({"-o", dir.path("plain.png")}).exitCode, 0);
    // The defaults are spelled out here, so a change to one in the program has to be made here
    // too. The box is given by its three proportions, the largest being 9.
    const CliRun r = renderCli({"--box", "5.864582:9:2.450944", "--shape", "box", "--spine-fit",
                                "around", "--spine", "left", "--wall", "auto", "--pages", "#f4efe1",
                                "-o", dir.path("given.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(dir.read("given.png"), dir.read("plain.png"));
}

TEST(RenderCli, FailuresExitWithOneAndLeaveTheOutputAlone) {
    TempDir dir;
    dir.write("keep.png", "previous export");
    dir.write("broken.png", "not a picture");
    // Only the sizes count: the front gives width to height as 2000:1 and the square side picture
    // a depth equal to the height, hence the box 2000:1:1, past the limit of 1000.
    QImage(2000, 1, QImage::Format_RGB32).save(dir.path("strip.png"));
    QImage(1, 1, QImage::Format_RGB32).save(dir.path("dot.png"));
    // In the trim cases the sizes come from the box plus twice the margin. With 250 the box of 150
    // x 215 pixels gives 650 x 715. With 400 even a box of one pixel gives 801 x 801, so that
    // refusal needs no render to find the box first.
    struct Case {
        QStringList args;
        QString message;
    } cases[] = {
        {{"--main", dir.path("missing.jpg")},
         "Cannot open file \"" + dir.path("missing.jpg") + "\". No such file or directory"},
        {{"--side", dir.path("broken.png")},
         "Loading bitmap failed (" + dir.path("broken.png") + ")."},
        // The back picture is loaded as the others are, and only when given.
        {{"--back", dir.path("missing.jpg")},
         "Cannot open file \"" + dir.path("missing.jpg") + "\". No such file or directory"},
        {{"--back", dir.path("broken.png")},
         "Loading bitmap failed (" + dir.path("broken.png") + ")."},
        // Proportions from pictures that give no box that can be drawn.
        {{"--box", "auto", "--main", dir.path("strip.png"), "--side", dir.path("dot.png")},
         "box auto: the pictures give no box that can be drawn: the box 2000:1:1 is further from "
         "a cube than 1:1000; no side may be more than 1000 times another"},
        // The view fits the largest edge; the box with its margins does not.
        {{"--size", "600x400", "--trim=250", "--max-edge", "600"},
         "trim gives an image of 650 x 715 pixels; the largest is 600 pixels a side"},
        // The margins alone do not: refused before anything is rendered.
        {{"--size", "600x400", "--trim=400", "--max-edge", "600"},
         "trim gives an image of at least 801 x 801 pixels; the largest is 600 pixels a side"},
    };
    for (const Case& c : cases) {
        const CliRun r = renderCli(QStringList(c.args) << "-o" << dir.path("keep.png"));
        EXPECT_EQ(r.exitCode, 1);
        // One line only: the pointer to the help belongs to wrong command lines, not to work that
        // failed.
        EXPECT_EQ(QString::fromUtf8(r.err), "veltrano-render: " + c.message + "\n");
        // Each case aims at the same existing file, so a run that opened it for writing before it
        // failed would be caught here.
        EXPECT_EQ(dir.read("keep.png"), "previous export");
    }
    const CliRun r = renderCli({"-o", dir.path("no/such/folder/box.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Cannot create file")) << r.err.toStdString();
    // Shows that the missing folders were not created and that no temporary file stayed behind.
    EXPECT_EQ(dir.entries(), (QStringList{"broken.png", "dot.png", "keep.png", "strip.png"}));
}

TEST(RenderCli, StandardErrorHoldsOurMessageAndTheDecodersOnlyWhenAsked) {
    TempDir dir;
    QImage photo(200, 150, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    photo.save(dir.path("photo.jpg"), "JPEG");
    const QByteArray whole = dir.read("photo.jpg");
    // Cut inside the picture's data but with its end marker kept: the decoder runs and warns.
    dir.write("cut.jpg", whole.left(whole.size() / 2) + "\xFF\xD9");
    const QString cut = dir.path("cut.jpg");
    const CliRun quiet = renderCli({"--main", cut, "-o", dir.path("box.png")});
    EXPECT_EQ(quiet.exitCode, 1);
    // Compared whole, so that the decoder's own warning would fail the test if it got through
    // without --verbose.
    EXPECT_EQ(QString::fromUtf8(quiet.err),
              "veltrano-render: Loading bitmap failed (" + cut + ").\n");
    const CliRun verbose = renderCli({"--verbose", "--main", cut, "-o", dir.path("box.png")});
    EXPECT_EQ(verbose.exitCode, 1);
    // Only the start of the decoder's words is looked for, because the rest is the library's. The
    // program's own message must still come last.
    EXPECT_TRUE(verbose.err.contains("jpeg: Corrupt JPEG data")) << verbose.err.toStdString();
    EXPECT_TRUE(
        verbose.err.endsWith("veltrano-render: Loading bitmap failed (" + cut.toUtf8() + ").\n"));
    EXPECT_EQ(dir.entries(), (QStringList{"cut.jpg", "photo.jpg"}));
}

TEST(RenderCli, UsesTheGivenPictures) {
    TempDir dir;
    QImage red(50, 80, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(dir.path("red.jpg"), "JPEG");
    ASSERT_EQ(
        renderCli({"--main", dir.path("red.jpg"), "--y", "0", "-o", dir.path("r.png")}).exitCode,
        0);
    // The point is near the middle of the front face. Bounds are used instead of an exact red
    // because JPEG does not keep colours exactly.
    const QColor c = QImage(dir.path("r.png")).pixelColor(315, 230);
    EXPECT_GT(c.red(), 240);
    EXPECT_LT(c.green(), 16);
}

TEST(RenderCli, WithoutAGraphicsDriverNamesThePackagesToInstall) {
    TempDir dir;
    // A copy of the test's own environment with one variable changed, so the program finds
    // everything else it needs and only the driver is lacking. The file named for it is never
    // created.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libglvnd then finds no EGL vendor, as on a machine without Mesa's EGL.
    env.insert("__EGL_VENDOR_LIBRARY_FILENAMES", dir.path("none.json"));
    const CliRun r = renderCli({"-o", dir.path("box.png")}, env);
    EXPECT_EQ(r.exitCode, 1);
    // The message has to name the packages, so that a user can act on it without knowing what EGL
    // is.
    EXPECT_TRUE(r.err.contains("libegl1, libegl-mesa0 and libgl1-mesa-dri")) << r.err.toStdString();
    EXPECT_TRUE(dir.entries().isEmpty());
}
