// veltrano-render --batch: manifests, their failures, reports, restarts, shards and signals, as
// a user runs them.
#include "CliRun.h"
#include "ScratchMount.h"
#include "TempDir.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns JSON Lines output into objects, one for each line with text on it. The newline at the end
// of the output leaves an empty last piece after the split, which is skipped. Text that is not a
// JSON object becomes an empty object and raises no error here.
QList<QJsonObject> reportLines(const QByteArray& out) {
    QList<QJsonObject> lines;
    for (const QByteArray& l : out.split('\n'))
        if (!l.isEmpty()) lines.append(QJsonDocument::fromJson(l).object());
    return lines;
}

// Keys the report by each object's "line" number, so the checks do not depend on the order in
// which the workers finish. An object without that number lands under 0, and a number reported
// twice keeps only its later object.
std::map<int, QJsonObject> byLine(const QByteArray& out) {
    std::map<int, QJsonObject> m;
    for (const QJsonObject& o : reportLines(out))
        m[o["line"].toInt()] = o;
    return m;
}

// Entry i of the list becomes line i + 1 of the manifest, comments and blank entries included, and
// those are the numbers the report is looked up by. The last line gets its newline too.
QByteArray manifestOf(const QStringList& lines) {
    return lines.join('\n').toUtf8() + '\n';
}

} // namespace

// Renders one trimmed WebP, one WebP with a quality and one PNG with a quality, then holds the
// trimmed file against the reported crop and against the same shot made from the command line.
TEST(Batch, TrimmedShotsReportTheirCropAndWebpFollowsTheName) {
    TempDir dir;
    dir.write("m.jsonl", manifestOf({R"({"output": "t.webp", "y": 35, "trim": 3})",
                                     R"({"output": "q.webp", "quality": 60})",
                                     R"({"output": "bad.png", "quality": 60})"}));
    const CliRun run = renderCli({"--batch", dir.path("m.jsonl"), "--report", "-"});
    EXPECT_EQ(run.exitCode, 1); // the PNG with a quality fails alone
    const auto lines = byLine(run.out);
    // byLine gives a std::map whose at() throws for an absent key, so the size is asserted before
    // the lines are looked up.
    ASSERT_EQ(lines.size(), 3u);
    const QJsonObject crop = lines.at(1)["crop"].toObject();
    // Naming the format makes the decoder refuse anything but WebP. A refused file would give an
    // image of 0 x 0, and a missing crop reads as 0 x 0 as well; the checks below that x and y are
    // above 0 keep such a pair from passing.
    const QImage trimmed = QImage::fromData(dir.read("t.webp"), "WEBP");
    EXPECT_EQ(QSize(crop["width"].toInt(), crop["height"].toInt()), trimmed.size());
    EXPECT_GT(crop["x"].toInt(), 0);
    EXPECT_GT(crop["y"].toInt(), 0);
    ASSERT_EQ(renderCli({"--y", "35", "--trim=3", "-o", dir.path("one.webp")}).exitCode, 0);
    EXPECT_EQ(dir.read("t.webp"), dir.read("one.webp"));
    EXPECT_EQ(lines.at(2)["status"].toString(), "ok");
    EXPECT_FALSE(lines.at(2).contains("crop"));
    // A WebP file is a RIFF container, so these four letters show that the format followed the
    // output's ending.
    EXPECT_TRUE(dir.read("q.webp").startsWith("RIFF"));
    EXPECT_EQ(lines.at(3)["status"].toString(), "error");
    EXPECT_TRUE(lines.at(3)["error"].toString().contains("quality goes with WebP"));
}

// Covers two limits on size: an image far wider than it is high must come out whole, and the
// largest edge must hold for the trimmed image as well as for the requested view.
TEST(Batch, AWideSizeIsMadeInColumnsAndTrimMarginsStayWithinTheMaxEdge) {
    TempDir dir;
    dir.write("wide.jsonl", manifestOf({R"({"output": "wide.png", "size": "20000x400"})"}));
    const CliRun wide = renderCli({"--batch", dir.path("wide.jsonl"), "--report", "-"});
    ASSERT_EQ(wide.exitCode, 0) << wide.out.toStdString() << wide.err.toStdString();
    const QImage img(dir.path("wide.png"));
    ASSERT_EQ(img.size(), QSize(20000, 400));
    // The corner is clear background and the middle, at 20000 / 2 by 400 / 2, is covered by the
    // box, so both the empty part and the drawn part of the wide image are looked at.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(10000, 200)), 255);

    // The view fits 600 pixels; the box with margins of 400 does not.
    dir.write("trim.jsonl", manifestOf({R"({"output": "t.png", "trim": 400, "size": "600x400"})",
                                        R"({"output": "u.png", "trim": 10, "size": "600x400"})"}));
    const CliRun trim =
        renderCli({"--batch", dir.path("trim.jsonl"), "--max-edge", "600", "--report", "-"});
    EXPECT_EQ(trim.exitCode, 1);
    const auto report = byLine(trim.out);
    ASSERT_EQ(report.size(), 2u);
    // The measured size stands between the two checked ends of the message. It depends on how the
    // box is drawn, so it is left out of the comparison.
    EXPECT_TRUE(report.at(1)["error"].toString().startsWith("trim gives an image of "))
        << report.at(1)["error"].toString().toStdString();
    EXPECT_TRUE(report.at(1)["error"].toString().endsWith("; the largest is 600 pixels a side"));
    EXPECT_EQ(report.at(2)["status"].toString(), "ok");
    EXPECT_FALSE(QFile::exists(dir.path("t.png")));
}

// Makes four shots one at a time, then runs the manifest with one worker and with four, and wants
// the same bytes each time. This ties together the defaults from the command line, the values in
// the lines and the two ways relative paths are resolved.
TEST(Batch, EveryShotEqualsItsOneShotRunWhateverTheJobs) {
    TempDir dir;
    QDir(dir.path({})).mkpath("m/covers");
    QImage cover(120, 180, QImage::Format_RGB32);
    cover.fill(QColor(200, 60, 20));
    ASSERT_TRUE(cover.save(dir.path("m/covers/a.jpg"), "JPEG"));
    // The alpha of 160 makes the spine partly see-through, so the comparison covers blending too;
    // it is saved as PNG because JPEG has no alpha. Cover and spine are both 180 high, which gives
    // "box": "auto" the proportions 120:180:30, or 4:6:1.
    QImage spine(30, 180, QImage::Format_ARGB32);
    spine.fill(QColor(20, 60, 200, 160));
    ASSERT_TRUE(spine.save(dir.path("spine.png"), "PNG"));
    ASSERT_TRUE(spine.save(dir.path("m/covers/back.png"), "PNG"));
    // Relative paths in lines are the manifest's; on the command line, the working folder's.
    dir.write("m/shots.jsonl",
              manifestOf({R"({"output": "out/a.png", "main": "covers/a.jpg", "x": 10.5, "y": 0,)"
                          R"( "z": 360, "radius": 20, "corner": "left", "distance": 60,)"
                          R"( "size": "320x200", "scale": 1.5})",
                          R"({"output": "out/b.png"})",
                          R"({"output": "out/c.png", "y": 90, "side": ")" + dir.path("spine.png") +
                              R"("})",
                          // Proportions from the pictures, and a back picture of its own.
                          R"({"output": "out/d.png", "main": "covers/a.jpg", "box": "auto",)"
                          R"( "back": "covers/back.png"})",
                          R"({"output": "out/e.png", "main": "covers/a.jpg",)"
                          R"( "back": "covers/back.png"})"}));
    QDir(dir.path({})).mkpath("m/out");
    // The expected pictures for shots a to d, in the manifest's order. Each spells out what its
    // shot gets from the batch options below, such as the spine and a y of 35, unless the line
    // sets its own value. Shot e has no entry, as it serves only to differ from d.
    const QStringList oneShots[] = {
        {"--side",     "spine.png", "--main", "m/covers/a.jpg", "--x",     "10.5",     "--y",
         "0",          "--z",       "360",    "--radius",       "20",      "--corner", "left",
         "--distance", "60",        "--size", "320x200",        "--scale", "1.5",      "-o",
         "a.png"},
        {"--side", "spine.png", "--y", "35", "-o", "b.png"},
        {"--side", "spine.png", "--y", "90", "-o", "c.png"},
        {"--side", "spine.png", "--y", "35", "--main", "m/covers/a.jpg", "--box", "auto", "--back",
         "m/covers/back.png", "-o", "d.png"},
    };
    // These run in the temporary folder and write a.png to d.png there, while the batch writes to
    // m/out, so neither set overwrites the other.
    for (const QStringList& args : oneShots)
        ASSERT_EQ(renderCli(args, QProcessEnvironment::systemEnvironment(), dir.path({})).exitCode,
                  0);
    for (const char* jobs : {"1", "4"}) {
        const CliRun r = renderCli({"--side", "spine.png", "--y", "35", "--batch", "m/shots.jsonl",
                                    "--jobs", jobs, "--report", "-"},
                                   QProcessEnvironment::systemEnvironment(), dir.path({}));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
            EXPECT_EQ(dir.read(QString("m/out/") + name), dir.read(name))
                << name << " jobs " << jobs;
        // The box took the cover's and the spine's proportions.
        EXPECT_NE(dir.read("m/out/d.png"), dir.read("m/out/e.png"));
        const auto report = byLine(r.out);
        ASSERT_EQ(report.size(), 5u);
        EXPECT_EQ(report.at(1)["status"].toString(), "ok");
        // The manifest was named by a relative path and the line says only "out/a.png", yet the
        // report gives the full path, resolved from the manifest's folder.
        EXPECT_EQ(report.at(1)["output"].toString(), dir.path("m/out/a.png"));
        EXPECT_GT(report.at(3)["ms"].toDouble(), 0);
        // Nothing may come before the summary on standard error here, hence startsWith.
        EXPECT_TRUE(r.err.startsWith("veltrano-render: 5 done, 0 failed, 0 skipped in "))
            << r.err.toStdString();
    }
}

// One manifest mixes good lines with many kinds of bad ones. Each bad line must report its own
// number and exact message, while the good lines around it are still drawn and the bad ones leave
// no file behind.
TEST(Batch, ABadLineFailsAloneWithItsNumberAndReason) {
    TempDir dir;
    dir.write("broken.png", "not a picture");
    QImage(2000, 1, QImage::Format_RGB32).save(dir.path("strip.png"));
    QImage(1, 1, QImage::Format_RGB32).save(dir.path("dot.png"));
    const QString manifest = manifestOf({
        R"({"output": "ok1.png"})",                      // 1
        R"({"output": "x.png", "x": 400})",              // 2: out of range
        R"(not json)",                                   // 3
        R"({"output": "y.png", "colour": "red"})",       // 4: unknown key
        R"({"output": "z.png", "radius": "20"})",        // 5: wrong type
        "# a comment",                                   // 6
        R"({"output": "m.png", "main": "missing.jpg"})", // 7
        R"({"output": "b.png", "main": "broken.png"})",  // 8
        R"({"output": "ok1.png", "y": 10})",             // 9: the same output again
        "",                                              // 10
        R"({"output": "ok2.png", "y": 50})",             // 11
        R"({"output": "s.png", "shadow": 101})",         // 12: a studio value out of range
        R"({"output": "g.png", "background": "red"})",   // 13: not a colour
        R"({"output": "f.png", "frame": "wide"})",       // 14
        R"({"output": "ok3.png", "light": 40, "background": "#102030", "frame": "studio"})",
        R"({"output": "new/shots/ok4.png"})", // 16: its folders are made
        R"({"output": "broken.png/x.png"})",  // 17: a file stands where a folder must be
        // 18 to 30: the product's settings.
        R"({"output": "p18.png", "box": "0:1:1"})",
        R"({"output": "p19.png", "box": "-1:2:3"})",
        R"({"output": "p20.png", "box": "a:b:c"})",
        R"({"output": "p21.png", "box": "1:2"})",
        R"({"output": "p22.png", "box": "1:2000:1"})",
        R"({"output": "p23.png", "shape": "cube"})",
        R"({"output": "p24.png", "spine-fit": "x"})",
        R"({"output": "p25.png", "spine": "up"})",
        R"({"output": "p26.png", "wall": "red"})",
        R"({"output": "p27.png", "pages": "#12345"})",
        R"({"output": "p28.png", "back": "missing.jpg"})",
        R"({"output": "p29.png", "back": "broken.png"})",
        R"({"output": "p30.png", "main": "strip.png", "side": "dot.png", "box": "auto"})",
    });
    dir.write("m.jsonl", manifest.toUtf8());
    const CliRun r = renderCli({"--batch", dir.path("m.jsonl"), "--report", "-"});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = byLine(r.out);
    const std::map<int, QString> errors = {
        {2, "x must lie between 0 and 360, not 400"},
        {3, "not valid JSON: illegal value at column 2"},
        {4, "unknown key \"colour\""},
        {5, "\"radius\" must be a number"},
        {7, "Cannot open file \"" + dir.path("missing.jpg") + "\". No such file or directory"},
        {8, "Loading bitmap failed (" + dir.path("broken.png") + ")."},
        {9, "the output \"" + dir.path("ok1.png") + "\" is named by an earlier line"},
        {12, "shadow must lie between 0 and 100, not 101"},
        {13, "background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"red\""},
        {14, "frame must be box or studio, not \"wide\""},
        {17, "cannot create the folder \"" + dir.path("broken.png") + "\": Not a directory"},
        {18, "box needs W:H:D, three positive numbers in one unit (6:9:0.75), or auto, not "
             "\"0:1:1\""},
        {19, "box needs W:H:D, three positive numbers in one unit (6:9:0.75), or auto, not "
             "\"-1:2:3\""},
        {20, "box needs W:H:D, three positive numbers in one unit (6:9:0.75), or auto, not "
             "\"a:b:c\""},
        {21, "box needs W:H:D, three positive numbers in one unit (6:9:0.75), or auto, not "
             "\"1:2\""},
        {22, "box: the box 1:2000:1 is further from a cube than 1:1000; no side may be more than "
             "1000 times another"},
        {23, "shape must be one of box, book, hardcover, dvd-case, bluray-case, jewel-case, "
             "magazine, ereader, tablet, phone, not \"cube\""},
        {24, "spine-fit must be around or wall, not \"x\""},
        {25, "spine must be left or right, not \"up\""},
        {26, "wall must be #RRGGBB or auto, not \"red\""},
        {27, "pages must be #RRGGBB, not \"#12345\""},
        {28, "Cannot open file \"" + dir.path("missing.jpg") + "\". No such file or directory"},
        {29, "Loading bitmap failed (" + dir.path("broken.png") + ")."},
        {30, "box auto: the pictures give no box that can be drawn: the box 2000:1:1 is further "
             "from a cube than 1:1000; no side may be more than 1000 times another"},
    };
    ASSERT_EQ(report.size(), errors.size() + 4) << r.out.toStdString();
    for (const auto& [line, error] : errors) {
        EXPECT_EQ(report.at(line)["status"].toString(), "error") << line;
        EXPECT_EQ(report.at(line)["error"].toString(), error) << line;
    }
    EXPECT_EQ(report.at(1)["status"].toString(), "ok");
    EXPECT_EQ(report.at(11)["status"].toString(), "ok");
    EXPECT_EQ(report.at(15)["status"].toString(), "ok");
    EXPECT_EQ(report.at(16)["status"].toString(), "ok");
    EXPECT_FALSE(QImage(dir.path("new/shots/ok4.png")).isNull());
    // Besides the files written by the test there may be only the three ok pictures and the folder
    // "new". A file from a failed line, even a partial one, would show up here.
    EXPECT_EQ(dir.entries(), (QStringList{"broken.png", "dot.png", "m.jsonl", "new", "ok1.png",
                                          "ok2.png", "ok3.png", "strip.png"}));
    // The comment and the blank line are in none of the three counts; "skipped" is kept for
    // outputs that already exist.
    EXPECT_TRUE(r.err.startsWith("veltrano-render: 4 done, 24 failed, 0 skipped"))
        << r.err.toStdString();
}

// Splits ten lines over three runs, one of which finds an output already there, and then repeats
// the whole manifest when there is nothing left to draw.
TEST(Batch, SkipExistingFinishesAnInterruptedRunAndShardsShareTheLines) {
    TempDir dir;
    QStringList lines;
    for (int i = 0; i < 10; ++i)
        lines << QString(R"({"output": "s%1.png", "y": %2})").arg(i).arg(i * 30);
    dir.write("m.jsonl", manifestOf(lines));
    dir.write("s3.png", "an earlier run's file");

    // Three shards together take every line once.
    std::multiset<int> taken;
    // Shards are numbered from 0, so "0/3", "1/3" and "2/3" make the full set.
    for (int k = 0; k < 3; ++k) {
        const CliRun r = renderCli({"--batch", dir.path("m.jsonl"), "--shard",
                                    QString("%1/3").arg(k), "--skip-existing", "--report", "-"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const auto& [line, o] : byLine(r.out)) {
            taken.insert(line);
            EXPECT_EQ((line - 1) % 3, k);
            EXPECT_EQ(o["status"].toString(), line == 4 ? "skipped" : "ok") << line;
        }
    }
    // A multiset keeps repeats, so a line taken by two shards fails this check just as a line
    // taken by none does.
    EXPECT_EQ(taken, (std::multiset<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(dir.read("s3.png"), "an earlier run's file");

    // The manifest from standard input, paths from the working folder; all exist now.
    const CliRun again =
        renderCli({"--batch", "-", "--skip-existing"}, QProcessEnvironment::systemEnvironment(),
                  dir.path({}), dir.read("m.jsonl"));
    // Skipping is not a failure: a run that finds all its outputs present exits with 0.
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.err.startsWith("veltrano-render: 0 done, 0 failed, 10 skipped"))
        << again.err.toStdString();
}

// Stops a long batch in the middle. The run must report the signal in its exit code and message,
// still write its contact sheet, and leave no picture cut short.
TEST(Batch, SigtermStopsTakingShotsAndLeavesOnlyWholeFiles) {
    TempDir dir;
    QStringList lines;
    // 400 shots of this size are meant to outlast the wait below, so the signal arrives with work
    // left. The remainder keeps y below 360: i = 399 gives 39.
    for (int i = 0; i < 400; ++i)
        lines
            << QString(R"({"output": "s%1.png", "y": %2, "size": "900x700"})").arg(i).arg(i % 360);
    dir.write("m.jsonl", manifestOf(lines));
    QProcess p;
    // The test starts the process itself because it needs the process id while the run is still
    // going.
    p.start(QStringLiteral(VELTRANO_RENDER_EXE),
            {"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path("sheet.png")});
    // The loop below waits at most 200 x 50 ms, or 10 seconds, for the third shot, and the signal
    // is sent even if that time runs out.
    ASSERT_TRUE(p.waitForStarted());
    // Some shots are written before the signal comes.
    for (int i = 0; i < 200 && !QFile::exists(dir.path("s2.png")); ++i)
        QThread::msleep(50);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const CliRun r = finishedRun(p);
    // 128 + 15, the usual exit code for an end by SIGTERM.
    EXPECT_EQ(r.exitCode, 143);
    EXPECT_TRUE(r.err.contains("stopped by a signal")) << r.err.toStdString();
    int shots = 0;
    // The contact sheet of the lines the run reached is written all the same.
    EXPECT_FALSE(QImage(dir.path("sheet.png")).isNull());
    // Each remaining entry must be a shot by name and decode to its full size. A temporary file
    // would fail the name check, and a picture that cannot be read has the size 0 x 0.
    for (const QString& name : dir.entries()) {
        if (name == "m.jsonl" || name == "sheet.png") continue;
        ASSERT_TRUE(name.startsWith('s') && name.endsWith(".png")) << name.toStdString();
        EXPECT_EQ(QImage(dir.path(name)).size(), QSize(900, 700)) << name.toStdString();
        ++shots;
    }
    // At least one shot shows that work had begun, and fewer than 400 that the signal ended the
    // run early.
    EXPECT_GT(shots, 0);
    EXPECT_LT(shots, 400);
}

// The program reads lines ahead of drawing them. After the signal, lines that were read but not
// begun must be dropped, which shows in how few files there are.
TEST(Batch, SigtermBeginsNoShotReadAhead) {
    TempDir dir;
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines
            << QString(R"({"output": "s%1.png", "y": %2, "size": "1600x1200"})").arg(i).arg(i * 9);
    dir.write("m.jsonl", manifestOf(lines));
    QProcess p;
    // With a single worker little work is under way at any moment, which allows a low upper bound
    // on the files.
    p.start(QStringLiteral(VELTRANO_RENDER_EXE), {"--batch", dir.path("m.jsonl"), "--jobs", "1"});
    // The loop below looks every 20 ms, for up to 12 seconds, so the signal follows soon after the
    // first file and few further shots get finished in between.
    ASSERT_TRUE(p.waitForStarted());
    // The whole manifest is read ahead long before the first shot is written.
    for (int i = 0; i < 600 && !QFile::exists(dir.path("s0.png")); ++i)
        QThread::msleep(20);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const CliRun r = finishedRun(p);
    EXPECT_EQ(r.exitCode, 143);
    // Only the shots being drawn or encoded then are finished: one rendering and two encoding
    // with one worker, and a few more for the time the signal takes to be sent.
    const int shots = dir.entries().size() - 1;
    // The count leaves out the manifest itself. The bound of 8 allows the three shots in progress
    // and five more for the delay, and is still far below the 40 that finishing the lines already
    // read would give.
    EXPECT_GE(shots, 1);
    EXPECT_LE(shots, 8) << r.err.toStdString();
}

// Gives the manifest several names and tries to make the report, standard output or a shot replace
// it. A clash known before the start refuses the run with 2; a clash in a single line fails that
// line and ends the run with 1.
TEST(Batch, TheReportAndTheLinesNeverReplaceTheManifestOrEachOther) {
    TempDir dir;
    // The folder has to exist, or the system could not resolve the "sub/.." in the paths below.
    QDir(dir.path({})).mkdir("sub");
    const QByteArray manifest = manifestOf({
        R"({"output": "a.png"})",
        R"({"output": "m.jsonl"})",        // 2: the manifest
        R"({"output": "sub/../r.jsonl"})", // 3: the report, by another name
        R"({"output": "hard.jsonl"})",     // 4: the manifest's hard link
        R"({"output": "b.png", "y": 50})",
    });
    dir.write("m.jsonl", manifest);
    // A symbolic link's target is looked up from the link's own folder, so the bare name is
    // enough. A hard link is a second equal name for the same file, which no comparison of paths
    // can discover.
    ASSERT_EQ(::symlink("m.jsonl", dir.path("link.jsonl").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::link(dir.path("m.jsonl").toLocal8Bit().constData(),
                     dir.path("hard.jsonl").toLocal8Bit().constData()),
              0);
    // The report would be the manifest: refused before anything is read or written.
    for (const QString& report : {dir.path("m.jsonl"), dir.path("link.jsonl"),
                                  dir.path("sub/../m.jsonl"), dir.path("hard.jsonl")}) {
        const CliRun r = renderCli({"--batch", dir.path("m.jsonl"), "--report", report});
        EXPECT_EQ(r.exitCode, 2) << report.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("would replace the manifest")) << r.err.toStdString();
        // Checked after each refusal, as merely opening the manifest for writing could already
        // have emptied it.
        EXPECT_EQ(dir.read("m.jsonl"), manifest);
    }
    // Standard input redirected from the manifest is the manifest too.
    const CliRun fromStdin =
        renderThroughShell(QString(R"("$1" --batch - --report m.jsonl < m.jsonl)"), dir.path({}));
    // The shell opens the manifest here and the program gets only a descriptor, so the file has to
    // be recognised without its name.
    EXPECT_EQ(fromStdin.exitCode, 2) << fromStdin.err.toStdString();
    EXPECT_EQ(dir.read("m.jsonl"), manifest);
    // A report on standard output appended to the manifest would feed the run for ever.
    const CliRun appended = renderThroughShell(
        QString(R"(timeout 60 "$1" --batch m.jsonl --report - >> m.jsonl)"), dir.path({}));
    // timeout passes on the program's own exit code and gives 124 if it has to end it, so a 2
    // means the program refused by itself and was not stopped after a minute.
    EXPECT_EQ(appended.exitCode, 2) << appended.err.toStdString();
    EXPECT_EQ(dir.read("m.jsonl"), manifest);
    // None of the refused runs above got as far as drawing the first line.
    EXPECT_FALSE(QFile::exists(dir.path("a.png")));

    // A line naming the manifest or the report fails alone; the files stay what they are.
    const CliRun r = renderCli({"--batch", dir.path("m.jsonl"), "--report", dir.path("r.jsonl")});
    // Here the report has a file of its own, so the run goes ahead and only the clashing lines
    // fail.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(dir.read("m.jsonl"), manifest);
    const auto report = byLine(dir.read("r.jsonl"));
    ASSERT_EQ(report.size(), 5u) << dir.read("r.jsonl").toStdString();
    EXPECT_EQ(report.at(2)["error"].toString(),
              "the output \"" + dir.path("m.jsonl") + "\" is the manifest");
    // The message repeats the path with its "sub/.." intact, though the clash was found on the
    // file that the path leads to.
    EXPECT_EQ(report.at(3)["error"].toString(),
              "the output \"" + dir.path("sub/../r.jsonl") + "\" is the report");
    EXPECT_EQ(report.at(4)["error"].toString(),
              "the output \"" + dir.path("hard.jsonl") + "\" is the manifest");
    EXPECT_EQ(report.at(1)["status"].toString(), "ok");
    EXPECT_EQ(report.at(5)["status"].toString(), "ok");
    EXPECT_TRUE(r.err.contains("2 done, 3 failed")) << r.err.toStdString();
}

// Applies the same protection to the files a run reads: the side, front and back pictures and the
// settings. The report, the contact sheet, redirected output and the shots are each aimed at one
// of them.
TEST(Batch, NothingTheRunWritesReplacesThePicturesOrSettingsItReads) {
    TempDir dir;
    const QImage picture(40, 60, QImage::Format_RGB32);
    picture.save(dir.path("side.png"));
    picture.save(dir.path("cover.png"));
    picture.save(dir.path("back.png"));
    // The bytes are taken before any run, to be compared once all runs are over.
    const QByteArray side = dir.read("side.png"), cover = dir.read("cover.png");
    dir.write("look.json", R"({"light": 40})");
    dir.write("m.jsonl", manifestOf({
                             R"({"output": "a.png"})",
                             R"({"output": "side.png"})",                       // 2
                             R"({"output": "look.json"})",                      // 3
                             R"({"output": "cover.png", "main": "cover.png"})", // 4
                             R"({"output": "back.png", "back": "back.png"})",   // 5
                         }));
    const QStringList run = {"--batch",    dir.path("m.jsonl"),   "--side", dir.path("side.png"),
                             "--settings", dir.path("look.json"), "--back", dir.path("back.png")};
    // Pairs of an option that writes and a file that the shared options read. Each must be refused
    // before the run starts, with exit code 2.
    const QStringList refused[] = {{"--report", "side.png"},
                                   {"--report", "look.json"},
                                   {"--contact-sheet", "side.png"},
                                   {"--report", "back.png"}};
    for (const QStringList& c : refused) {
        const CliRun r = renderCli(run + QStringList{c[0], dir.path(c[1])});
        EXPECT_EQ(r.exitCode, 2) << c.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("would replace the")) << r.err.toStdString();
    }
    // Standard output appended to a picture the run reads.
    const CliRun appended = renderThroughShell(
        R"("$1" --batch m.jsonl --side side.png --report - >> side.png)", dir.path({}));
    EXPECT_EQ(appended.exitCode, 2) << appended.err.toStdString();
    // The shell's >> opens the file without emptying it, so equal bytes mean that no report line
    // was added.
    EXPECT_EQ(dir.read("side.png"), side);

    // With the report sent to standard output nothing clashes at the start, and the four bad lines
    // fail one by one beside the good first line.
    const CliRun r = renderCli(run + QStringList{"--report", "-"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const auto report = byLine(r.out);
    EXPECT_EQ(report.at(1)["status"].toString(), "ok");
    EXPECT_EQ(report.at(2)["error"].toString(),
              "the output \"" + dir.path("side.png") + "\" is the side picture");
    EXPECT_EQ(report.at(3)["error"].toString(),
              "the output \"" + dir.path("look.json") + "\" is the settings file");
    // The option and the key are called "main", while the messages speak of the front picture.
    EXPECT_EQ(report.at(4)["error"].toString(),
              "the output \"" + dir.path("cover.png") + "\" is the front picture");
    EXPECT_EQ(report.at(5)["error"].toString(),
              "the output \"" + dir.path("back.png") + "\" is the back picture");
    // back.png and cover.png were saved from the same image, so the bytes kept for the cover serve
    // for both.
    EXPECT_EQ(dir.read("back.png"), cover);
    EXPECT_EQ(dir.read("side.png"), side);
    EXPECT_EQ(dir.read("cover.png"), cover);
    EXPECT_EQ(dir.read("look.json"), QByteArray(R"({"light": 40})"));
}

// Uses up the space for the report in three ways. The shots are drawn all the same, and the run
// has to fail because its record is incomplete.
TEST(Batch, AReportThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    dir.write("m.jsonl", manifestOf({R"({"output": "a.png"})", R"({"output": "b.png"})"}));
    QDir(dir.path({})).mkdir("full");
    // The mount holds 4 KB and the filler takes all 4096 bytes, so a report placed there has no
    // room for its data.
    ScratchMount small(dir.path("full"), "size=4k");
    ASSERT_TRUE(small.mounted()) << "mounting tmpfs failed";
    dir.write("full/filler", QByteArray(4096, 'x'));
    // /dev/full can be opened but answers each write with "no space left", so it stands for a
    // device that fails on writing, next to a real file on a full disk.
    for (const QString& report : {QString("/dev/full"), dir.path("full/r.jsonl")}) {
        const CliRun r = renderCli({"--batch", dir.path("m.jsonl"), "--report", report});
        // The code is 1, not 2, because the command line was right and the run took place. Nothing
        // is skipped in the second round either: without --skip-existing both shots are drawn
        // again.
        EXPECT_EQ(r.exitCode, 1) << report.toStdString();
        EXPECT_TRUE(r.err.contains("cannot write the report \"" + report.toUtf8() +
                                   "\": No space left on device"))
            << r.err.toStdString();
        // The shots themselves did not fail.
        EXPECT_TRUE(r.err.contains("2 done, 0 failed, 0 skipped")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("the report not written whole")) << r.err.toStdString();
    }
    // Standard output that is full is said the same way.
    const CliRun out =
        renderThroughShell(QString(R"("$1" --batch m.jsonl --report - > /dev/full)"), dir.path({}));
    EXPECT_EQ(out.exitCode, 1);
    // Standard output has no path, so the message puts these words where the file name would be.
    EXPECT_TRUE(out.err.contains("cannot write the report \"standard output\""))
        << out.err.toStdString();
}

// A missing folder for the report is created, parents included: here both "reports" and
// "reports/0". A path that leads through a plain file cannot be created, and that is refused
// before the run starts.
TEST(Batch, AReportGetsItsFolders) {
    TempDir dir;
    dir.write("m.jsonl", manifestOf({R"({"output": "a.png"})"}));
    const CliRun r =
        renderCli({"--batch", dir.path("m.jsonl"), "--report", dir.path("reports/0/r.jsonl")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(byLine(dir.read("reports/0/r.jsonl")).at(1)["status"].toString(), "ok");
    // Where no folder can be made, the run does not start.
    const CliRun no =
        renderCli({"--batch", dir.path("m.jsonl"), "--report", dir.path("m.jsonl/r.jsonl")});
    EXPECT_EQ(no.exitCode, 2);
    EXPECT_TRUE(no.err.contains("cannot create the report's folder")) << no.err.toStdString();
}

// Data from a pipe can be read only once, so whatever a progress line needs to know must not use
// up lines that the drawing still has to get.
TEST(Batch, AManifestFromAPipeIsReadOnceWhateverTheProgressLine) {
    TempDir dir;
    // A pipe's name is no folder to take relative paths from.
    dir.write("m.jsonl", manifestOf({R"({"output": ")" + dir.path("a.png") + R"("})", "# a comment",
                                     R"({"output": ")" + dir.path("b.png") + R"(", "y": 50})"}));
    for (const char* progress : {"plain", "none"}) {
        // The pipe is opened by name as /dev/stdin and not with "-", so the program sees what
        // looks like an ordinary manifest path.
        const CliRun r = renderThroughShell(
            QString("cat m.jsonl | \"$1\" --batch /dev/stdin --progress=%1 --report -")
                .arg(progress),
            dir.path({}));
        EXPECT_EQ(r.exitCode, 0) << progress << ": " << r.err.toStdString();
        EXPECT_EQ(byLine(r.out).size(), 2u) << progress;
        EXPECT_TRUE(r.err.contains("veltrano-render: 2 done, 0 failed, 0 skipped"))
            << progress << ": " << r.err.toStdString();
        EXPECT_EQ(dir.entries(), (QStringList{"a.png", "b.png", "m.jsonl"}));
        // Removed so that the next round has to write both files anew and cannot pass on those of
        // this one.
        QFile::remove(dir.path("a.png"));
        QFile::remove(dir.path("b.png"));
    }
}

// With --skip-existing the program asks the system whether each output is there. The answer can
// also be an error, and that must count neither as "exists" nor as "missing".
TEST(Batch, AnOutputNameTheSystemRefusesFailsItsLineAloneWhenSkippingExisting) {
    TempDir dir;
    // 300 letters and the ending make 304 bytes, more than the 255 that common Linux file systems
    // allow for one name.
    const QString tooLong = QString(300, 'n') + ".png";
    dir.write("m.jsonl",
              manifestOf({R"({"output": "a.png"})", R"({"output": ")" + tooLong + R"("})",
                          R"({"output": "b.png"})"}));
    const CliRun r =
        renderCli({"--batch", dir.path("m.jsonl"), "--skip-existing", "--report", "-"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const auto report = byLine(r.out);
    ASSERT_EQ(report.size(), 3u) << r.out.toStdString();
    EXPECT_EQ(report.at(1)["status"].toString(), "ok");
    EXPECT_EQ(report.at(2)["status"].toString(), "error");
    // The line fails while its output is being looked up, and the system's reason is passed on.
    // The lines before and after it are drawn as usual.
    EXPECT_EQ(report.at(2)["error"].toString(), "cannot tell whether the output \"" +
                                                    dir.path(tooLong) +
                                                    "\" exists: File name too long");
    EXPECT_EQ(report.at(3)["status"].toString(), "ok");
    EXPECT_TRUE(r.err.startsWith("veltrano-render: 2 done, 1 failed, 0 skipped"))
        << r.err.toStdString();
}

TEST(Batch, OutputsAreTheSameFileOnlyWhereTheSystemResolvesThemAlike) {
    TempDir dir;
    QDir(dir.path({})).mkpath("real/sub");
    // The link points at real/sub, so "link/.." is the parent of real/sub, and "link/../x.png" is
    // real/x.png.
    ASSERT_TRUE(QFile::link(dir.path("real/sub"), dir.path("link")));
    // "link/.." is "real" to the system, not the manifest's own folder.
    dir.write("m.jsonl",
              manifestOf({R"({"output": "x.png"})", R"({"output": "link/../x.png", "y": 50})",
                          R"({"output": "real/x.png"})"}));
    const CliRun r = renderCli({"--batch", dir.path("m.jsonl"), "--report", "-"});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = byLine(r.out);
    ASSERT_EQ(report.size(), 3u) << r.out.toStdString();
    EXPECT_EQ(report.at(1)["status"].toString(), "ok");
    EXPECT_EQ(report.at(2)["status"].toString(), "ok");
    EXPECT_EQ(report.at(3)["error"].toString(),
              "the output \"" + dir.path("real/x.png") + "\" is named by an earlier line");
    EXPECT_NE(dir.read("x.png"), dir.read("real/x.png")); // two poses, two files
    EXPECT_FALSE(QFile::exists(dir.path("real/sub/x.png")));
}

// The batch waits for a line from a pipe that stays open without sending anything. A signal must
// end that wait, and the shot already made must still be counted and reported.
TEST(Batch, ASignalStopsAFifoManifestWhoseWriterIsIdle) {
    TempDir dir;
    const std::string fifo = dir.str("m.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QProcess p;
    p.start(QStringLiteral(VELTRANO_RENDER_EXE),
            {"--batch", dir.path("m.fifo"), "--report", dir.path("report.jsonl")});
    ASSERT_TRUE(p.waitForStarted());
    // Opening a FIFO for writing blocks until another process opens it for reading, so after this
    // call the batch is known to have opened its manifest.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The line ends in a newline, so it is complete and can be drawn while the pipe stays open.
    const QByteArray line = "{\"output\": \"" + dir.path("a.png").toUtf8() + "\"}\n";
    ASSERT_EQ(::write(writer, line.constData(), line.size()), line.size());
    // Once that shot is written the batch waits for the next line, which never comes.
    for (int i = 0; i < 1200 && !QFile::exists(dir.path("a.png")); ++i)
        QThread::msleep(50);
    // The loop above gives the shot up to 1200 x 50 ms, or a minute. Without the file it would be
    // unknown whether the batch had reached its wait for the next line.
    ASSERT_TRUE(QFile::exists(dir.path("a.png")));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    // The writer stays open and idle: only the signal can end the wait.
    const bool ended = p.waitForFinished(60000);
    ::close(writer);
    // Checked only after the writer is closed, so that a failure here does not leave the
    // descriptor open. Closing it before the wait would end the manifest, and the batch could then
    // finish without the signal.
    ASSERT_TRUE(ended);
    const CliRun r = finishedRun(p);
    EXPECT_EQ(r.exitCode, 143);
    // The interrupted wait is not a failed shot, and the one finished shot keeps its place in the
    // summary and the report.
    EXPECT_TRUE(r.err.contains("1 done, 0 failed, 0 skipped")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("stopped by a signal")) << r.err.toStdString();
    EXPECT_EQ(byLine(dir.read("report.jsonl")).at(1)["status"].toString(), "ok");
}

// Settings come in three layers: the file lies lowest, the command line above it and the manifest
// line on top. Each shot is compared with a single run that gives the resulting values as plain
// options.
TEST(Batch, ASettingsFileLiesBeneathTheCommandLineAndTheLines) {
    TempDir dir;
    dir.write("look.json", R"({"y": 35, "radius": 5, "background": "#102030", "light": 30})");
    dir.write("m.jsonl", manifestOf({R"({"output": "a.png"})", R"({"output": "b.png", "y": 80})"}));
    // --radius stands before --settings and still wins, 30 over the file's 5, so the layer decides
    // and not the order of the options.
    const CliRun r = renderCli({"--batch", "m.jsonl", "--radius", "30", "--settings", "look.json"},
                               QProcessEnvironment::systemEnvironment(), dir.path({}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // What both shots share once the layers are merged: the radius from the command line, and the
    // background and light from the file.
    const QStringList look = {"--radius", "30", "--background", "#102030", "--light", "30"};
    // Shot a names no y and takes the file's 35; shot b sets its own 80 over it.
    for (const auto& [name, y] : {std::pair{"a", "35"}, std::pair{"b", "80"}}) {
        ASSERT_EQ(renderCli(look + QStringList{"--y", y, "-o", dir.path("one.png")}).exitCode, 0);
        EXPECT_EQ(dir.read(QString(name) + ".png"), dir.read("one.png")) << name;
    }
}

// The angles and the orientation together form one pose. A layer that sets an angle without an
// orientation also drops the orientation from the layer beneath, while a layer that sets neither
// keeps the whole pose.
TEST(Batch, AnOrientationGoesWithThePoseItCameWith) {
    TempDir dir;
    // The settings file and the first manifest line repeat this value as text, so all three have
    // to be changed together.
    const QString quarter = "0:0:0.70710677:0.70710677";
    dir.write("turned.json", R"({"x": 15, "orientation": "0:0:0.70710677:0.70710677"})");
    dir.write("m.jsonl", manifestOf({R"({"orientation": "0:0:0.70710677:0.70710677", "x": 15, )"
                                     R"("output": "line.png"})",
                                     R"({"output": "kept.png", "light": 40})",
                                     R"({"output": "moved.png", "x": 30})"}));
    const CliRun r = renderCli({"--batch", "m.jsonl", "--settings", "turned.json"},
                               QProcessEnvironment::systemEnvironment(), dir.path({}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The single runs that each shot must match. The orientation comes after the angle in one and
    // before it in another, as within one layer their order makes no difference. The last has no
    // orientation, since its line replaced the pose.
    const struct {
        const char* file;
        QStringList args;
    } cases[] = {
        {"line.png", {"--x", "15", "--orientation", quarter}},
        {"kept.png", {"--orientation", quarter, "--x", "15", "--light", "40"}},
        {"moved.png", {"--x", "30"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(renderCli(c.args + QStringList{"-o", dir.path("one.png")}).exitCode, 0);
        EXPECT_EQ(dir.read(c.file), dir.read("one.png")) << c.file;
    }
    // Guards against a comparison that would pass because all the pictures came out alike.
    EXPECT_NE(dir.read("line.png"), dir.read("moved.png"));

    // The command line over a file without angles: an angle given turns the box by the angles.
    dir.write("bare.json", R"({"orientation": "0:0:0.70710677:0.70710677"})");
    // Any one angle is enough to drop the orientation, whichever axis it belongs to. The result
    // must equal a run that never had the settings file.
    for (const QStringList& angle : {QStringList{"--y", "35"}, QStringList{"--z", "10"}}) {
        ASSERT_EQ(renderCli(QStringList{"--settings", dir.path("bare.json")} + angle +
                            QStringList{"-o", dir.path("over.png")})
                      .exitCode,
                  0);
        ASSERT_EQ(renderCli(angle + QStringList{"-o", dir.path("one.png")}).exitCode, 0);
        EXPECT_EQ(dir.read("over.png"), dir.read("one.png")) << angle.join(' ').toStdString();
    }
}

// Reads single pixels of the contact sheet to tell drawn, failed and skipped cells apart. Cells
// follow the order of the shots, so a comment in the manifest takes up no cell.
TEST(Batch, AContactSheetShowsEveryShotByItsLineAndCrossesOutFailures) {
    TempDir dir;
    dir.write("m.jsonl",
              manifestOf({R"({"output": "a.png", "y": 35, "background": "#ff0000"})",
                          "# not a shot", R"({"output": "b.png", "x": "bad"})",
                          // Drawn in bands straight into its file, its thumbnail made on the way.
                          R"({"output": "c.png", "size": "4200x4100", "background": "#00ff00"})",
                          R"({"output": "sheet.png"})"}));
    const QStringList args = {"--batch", dir.path("m.jsonl"), "--contact-sheet",
                              dir.path("sheet.png")};
    const CliRun run = renderCli(args);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // Lines 1, 3, 4 and 5 are shots: two rows of two cells, 140 x 156 pixels each.
    QImage sheet = QImage::fromData(dir.read("sheet.png"), "PNG");
    // 2 x 140 = 280 wide and 2 x 156 = 312 high. The size is asserted first because the pixel
    // reads below count on it.
    ASSERT_EQ(sheet.size(), QSize(280, 312));
    sheet = sheet.convertToFormat(QImage::Format_ARGB32);
    // Reads a point inside cell i, counted from 0 along the rows: cell 3 begins at (140, 156). The
    // sheet is captured by reference, so after it is loaded again further down the same function
    // reads the new one.
    const auto cell = [&sheet](int i, int x, int y) {
        return sheet.pixel((i % 2) * 140 + x, (i / 2) * 156 + y);
    };
    // A thumbnail fills its cell's width; the shot's own colours show.
    EXPECT_EQ(cell(0, 8, 70), qRgb(255, 0, 0));
    EXPECT_EQ(cell(2, 8, 70), qRgb(0, 255, 0));
    // A failed line, and a line whose output would overwrite the sheet, are crossed out in red.
    for (int i : {1, 3})
        EXPECT_EQ(cell(i, 70, 70), qRgb(198, 40, 40)) << i;
    // Every cell has its number beneath: dark for a shot, red for a failure.
    const auto inkBelow = [&](int i, QRgb ink) {
        int n = 0;
        for (int y = 136; y < 156; ++y)
            for (int x = 0; x < 140; ++x)
                n += cell(i, x, y) == ink;
        return n;
    };
    EXPECT_GT(inkBelow(0, qRgb(51, 51, 51)), 10);
    EXPECT_GT(inkBelow(1, qRgb(198, 40, 40)), 10);

    // Finishing the run: skipped lines are grey cells; the sheet is replaced whole.
    const CliRun again = renderCli(args + QStringList{"--skip-existing"});
    EXPECT_EQ(again.exitCode, 1);
    sheet = QImage::fromData(dir.read("sheet.png"), "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(sheet.size(), QSize(280, 312));
    EXPECT_EQ(cell(0, 70, 70), qRgb(222, 222, 222));
}

// The shots go to a disk with room and only the sheet to a full one. The run must fail for the
// sheet alone and leave the earlier sheet as it was.
TEST(Batch, AContactSheetThatCannotBeWrittenFailsTheRunAndKeepsTheEarlierOne) {
    TempDir dir;
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QString(R"({"output": "s%1.png", "y": %2, "size": "160x120"})").arg(i).arg(i * 9);
    dir.write("m.jsonl", manifestOf(lines));
    // The sheet's disk fills up: a few kilobytes stay free, less than the sheet needs.
    QDir(dir.path({})).mkdir("full");
    // Of the 64 KB the filler takes 52, and with pages of 4 KB the old sheet takes one page, which
    // leaves about 8 KB for the new sheet of 40 cells.
    ScratchMount small(dir.path("full"), "size=64k");
    ASSERT_TRUE(small.mounted()) << "mounting tmpfs failed";
    const QByteArray previous = "the sheet of the last run";
    dir.write("full/sheet.png", previous);
    dir.write("full/filler", QByteArray(52 * 1024, 'x'));
    const CliRun run =
        renderCli({"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path("full/sheet.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("cannot write the contact sheet")) << run.err.toStdString();
    // All 40 shots succeeded; the sheet itself is counted as the one failure.
    EXPECT_TRUE(run.err.contains("40 done, 1 failed")) << run.err.toStdString();
    EXPECT_EQ(dir.read("full/sheet.png"), previous);
    // Hidden entries are listed too, so a leftover file whose name begins with a dot would be
    // found.
    EXPECT_EQ(
        QDir(dir.path("full")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"filler", "sheet.png"}))
        << "no temporary file remains";
}

// Command lines that must be refused as a whole with exit code 2, and without writing anything.
// The code 1 is for runs that started and had failures.
TEST(Batch, WrongCommandLinesExitWithTwo) {
    TempDir dir;
    dir.write("m.jsonl", "{\"output\": \"a.png\"}\n");
    // Shards count from 0, so "3/3" is out of range. Unlike the report, the contact sheet does not
    // get its folder made: "no/sheet.png" is refused. It also has to be a PNG with a real name, so
    // "sheet.jpg" and ".png" are turned down.
    const QStringList cases[] = {
        {"--batch", dir.path("missing.jsonl")},
        {"--batch", dir.path("m.jsonl"), "-o", dir.path("x.png")},
        {"--report", "-", "-o", dir.path("x.png")},
        {"--batch", dir.path("m.jsonl"), "--shard", "3/3"},
        {"--batch", dir.path("m.jsonl"), "--jobs", "0"},
        {"--batch", dir.path("m.jsonl"), "--progress=sometimes"},
        {"--batch", dir.path({})}, // a folder holds no lines
        {"--batch", dir.path("m.jsonl"), "--settings", dir.path("missing.json")},
        // A manifest line names an output, which a settings file does not hold.
        {"--batch", dir.path("m.jsonl"), "--settings", dir.path("m.jsonl")},
        {"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path("sheet.jpg")},
        {"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path("no/sheet.png")},
        {"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path("m.jsonl/sheet.png")},
        {"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path(".png")},
        // The sheet never takes the place of the report, the manifest or a shot to come.
        {"--batch", dir.path("m.jsonl"), "--report", dir.path("r.png"), "--contact-sheet",
         dir.path("r.png")},
        {"--batch", dir.path("m.jsonl"), "--contact-sheet", dir.path("dangling.png")},
        {"--contact-sheet", dir.path("sheet.png"), "-o", dir.path("x.png")},
    };
    // The link points at a.png, the output of the manifest's only line, which does not exist yet.
    // A sheet written through the link would land where that shot is to go.
    ASSERT_EQ(::symlink("a.png", dir.path("dangling.png").toLocal8Bit().constData()), 0);
    for (const QStringList& args : cases) {
        const CliRun r = renderCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    // No case may leave a picture, a report or a sheet, so x.png, r.png and a.png must all be
    // absent.
    EXPECT_EQ(dir.entries(), (QStringList{"dangling.png", "m.jsonl"}));
    // The link must still be a link with its old target, not a file put in its place.
    EXPECT_EQ(QFileInfo(dir.path("dangling.png")).symLinkTarget(), dir.path("a.png"));
}
