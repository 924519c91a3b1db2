// The engine as its front ends drive it: which decoded pictures it keeps while shots are queued,
// and that an engine left idle holds nothing of the shots it drew.
#include "BatchEngine.h"
#include "PictureCache.h"
#include "TempDir.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

engine::PicturePtr pictureOf(int side) {
    auto p = std::make_shared<engine::Picture>();
    p->image = QImage(side, side, QImage::Format_RGBA8888_Premultiplied);
    p->image.fill(Qt::red);
    return p;
}

// The process's resident memory, in bytes.
long long residentBytes() {
    long long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Waits until the engine has given back what its past shots held, which it does after 2 s
// without work; the bound only stops a broken engine from hanging the suite.
engine::BatchEngine::Usage idleUsage(const engine::BatchEngine& e) {
    engine::BatchEngine::Usage u = e.usage();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((u.pictureBytes > 0 || u.rendererBytes >= 1024) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        u = e.usage();
    }
    return u;
}

engine::ShotResult renderAndWait(engine::BatchEngine& e, engine::PictureBytesPtr main) {
    std::promise<engine::ShotResult> result;
    e.render({}, std::move(main), nullptr,
             [&result](engine::ShotResult r) { result.set_value(std::move(r)); });
    return result.get_future().get();
}

} // namespace

TEST(PictureCache, AClaimedPictureIsDecodedOnceAndLeavesWithItsLastClaim) {
    engine::PictureCache cache(1 << 30);
    int makes = 0;
    const auto make = [&makes] {
        ++makes;
        return pictureOf(64);
    };
    cache.claim("a.png"); // two lines ahead name a.png
    cache.claim("a.png");
    const engine::PicturePtr first = cache.get("a.png\n1", "a.png", make);
    cache.release("a.png"); // the first has rendered
    EXPECT_EQ(cache.get("a.png\n1", "a.png", make), first);
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(cache.bytesHeld(), first->bytes());
    cache.release("a.png");
    EXPECT_EQ(cache.bytesHeld(), 0u);

    // Named by no queued shot (its shots have ended): handed out, not kept.
    cache.get("b.png\n1", "b.png", make);
    EXPECT_EQ(cache.bytesHeld(), 0u);
    EXPECT_EQ(makes, 2);
    EXPECT_EQ(cache.makes(), 2);
}

TEST(PictureCache, RecentPicturesStayUntilIdleWhileClaimedOnesStayWhileClaimed) {
    engine::PictureCache cache(1 << 30);
    int makes = 0;
    const auto make = [&makes] {
        ++makes;
        return pictureOf(64);
    };
    cache.claim("a.png");
    const std::size_t one = cache.get("\nupload\n1", {}, make)->bytes();
    cache.get("a.png\n1", "a.png", make);
    cache.get("\nupload\n1", {}, make);
    EXPECT_EQ(makes, 2);
    EXPECT_EQ(cache.bytesHeld(), 2 * one);

    cache.dropUnclaimed(); // the engine went idle with a line still queued
    EXPECT_EQ(cache.bytesHeld(), one);
    cache.get("a.png\n1", "a.png", make);
    EXPECT_EQ(makes, 2);
    cache.release("a.png");
    EXPECT_EQ(cache.bytesHeld(), 0u);

    // The bound still holds: the least recently used recent picture goes first.
    engine::PictureCache small(2 * one);
    for (const char* key : {"\nupload\n1", "\nupload\n2", "\nupload\n1", "\nupload\n3"})
        small.get(key, {}, make);
    EXPECT_EQ(small.bytesHeld(), 2 * one);
    const int before = makes;
    small.get("\nupload\n1", {}, make);
    EXPECT_EQ(makes, before);
    small.get("\nupload\n2", {}, make);
    EXPECT_EQ(makes, before + 1);
}

TEST(BatchEngine, ABatchDecodesEachFileOnceAndKeepsNoneOnceItsLinesHaveRendered) {
    TempDir dir;
    for (int i = 0; i < 6; ++i) {
        QImage cover(160, 240, QImage::Format_RGB32);
        cover.fill(QColor::fromHsv(i * 50, 200, 200));
        ASSERT_TRUE(cover.save(dir.path(QString("c%1.png").arg(i))));
    }
    ASSERT_TRUE(QImage(24, 240, QImage::Format_RGB32).save(dir.path("spine.png")));
    const struct {
        const char* name;
        std::vector<int> covers; // a line each
        long long decodes;       // the spine's included
    } rows[] = {
        {"every line its own cover", {0, 1, 2, 3, 4, 5}, 7},
        {"one cover on every line", {0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"covers that come back three lines on", {0, 1, 2, 0, 1, 2, 0}, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int ok = 0;
        engine::BatchEngine e(2, std::size_t(1) << 30,
                              [&ok](const engine::ShotResult& r) { ok += r.ok; });
        // A request whose picture is missing fails on the render thread, and its handler holds
        // that thread until every line is queued: no line renders before the next is submitted,
        // however slowly this thread runs.
        std::promise<void> queued;
        engine::Shot gate;
        gate.mainPicture = gate.sidePicture = dir.str("missing.png");
        e.render(gate, nullptr, nullptr,
                 [held = queued.get_future().share()](engine::ShotResult) { held.wait(); });
        long long line = 0;
        for (const int c : row.covers) {
            engine::Shot shot;
            shot.mainPicture = dir.str(QString("c%1.png").arg(c));
            shot.sidePicture = dir.str("spine.png");
            shot.width = 120;
            shot.height = 90;
            shot.y = 10.0 * static_cast<double>(line);
            shot.output = dir.str(QString("out%1.png").arg(++line));
            e.submit(line, shot);
        }
        queued.set_value();
        e.finish();
        EXPECT_EQ(ok, static_cast<int>(row.covers.size()));
        const engine::BatchEngine::Usage u = e.usage();
        EXPECT_EQ(u.decodes, row.decodes);
        EXPECT_EQ(u.pictureBytes, 0u);
    }
}

TEST(BatchEngine, AnIdleEngineHoldsNothingOfALargePictureItDrew) {
    engine::BatchEngine e(2, std::size_t(1) << 30, nullptr);
    // The figure to come back to: a fresh engine that drew one shot with the built-in pictures.
    ASSERT_TRUE(renderAndWait(e, nullptr).ok);
    ASSERT_LT(idleUsage(e).rendererBytes, 1024u);
    const long long fresh = residentBytes();

    auto upload = std::make_shared<engine::PictureBytes>();
    upload->name = "main";
    {
        QImage large(8192, 8192, QImage::Format_RGB32);
        large.fill(QColor(30, 90, 200));
        QBuffer buffer(&upload->bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(large.save(&buffer, "PNG"));
    }
    const engine::PictureBytesPtr bytes = std::move(upload);
    ASSERT_TRUE(renderAndWait(e, bytes).ok);
    const long long decodes = e.usage().decodes;

    const engine::BatchEngine::Usage idle = idleUsage(e);
    EXPECT_EQ(idle.pictureBytes, 0u);
    EXPECT_LT(idle.rendererBytes, 1024u); // the 1 x 1 stand-ins
#ifndef __SANITIZE_ADDRESS__              // whose allocator holds freed memory back on purpose
    // The picture took about 700 MB decoded and as a texture; a wide margin for the rest.
    EXPECT_LT(residentBytes(), fresh + (64ll << 20))
        << "fresh " << (fresh >> 20) << " MiB, now " << (residentBytes() >> 20) << " MiB";
#else
    (void)fresh;
#endif

    // Given back, not merely forgotten: the next request decodes its pictures (the upload and
    // the built-in spine) again, and draws.
    ASSERT_TRUE(renderAndWait(e, bytes).ok);
    EXPECT_EQ(e.usage().decodes, decodes + 2);
}

TEST(BatchEngine, AStoppedBatchFinishesTheShotsUnderWayAndForgetsTheLinesAhead) {
    TempDir dir;
    std::vector<engine::ShotResult> results;
    engine::BatchEngine e(1, std::size_t(1) << 30,
                          [&results](const engine::ShotResult& r) { results.push_back(r); });
    // As above: the renderer is held until the lines are queued, so exactly the pipeline's
    // room (four shots with one worker, the holding request's included) is under way.
    std::promise<void> queued;
    engine::Shot gate;
    gate.mainPicture = dir.str("missing.png");
    e.render(gate, nullptr, nullptr,
             [held = queued.get_future().share()](engine::ShotResult) { held.wait(); });
    for (long long line = 1; line <= 20; ++line) {
        engine::Shot shot;
        shot.width = 120;
        shot.height = 90;
        shot.output = dir.str(QString("out%1.png").arg(line));
        e.submit(line, shot);
    }
    EXPECT_EQ(e.dropQueued(), 17u);
    queued.set_value();
    e.finish();
    ASSERT_EQ(results.size(), 3u);
    for (const engine::ShotResult& r : results) {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_LE(r.line, 3);
    }
    EXPECT_EQ(dir.entries().size(), 3);
}
