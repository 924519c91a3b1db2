/*
 * Writes progress to standard error. Progress is driven by its caller, who reports counts that
 * update() shows at most once an interval; RenderProgress runs a thread that wakes by itself
 * during one render. Both redraw a single line in the Bar style or print whole lines in the Plain
 * style, and drawn_ records that a bar must be wiped at the end.
 */
#include "Progress.h"

#include <cstdio>

#include "Files.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds to the nearest second before choosing the form: 59.6 gives "1:00" and 3725.4 gives
// "1:02:05".
std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Only "auto" asks whether descriptor 2, standard error, is a terminal; "bar" draws even into a
// file.
Progress::Style styleOf(const std::string& when) {
    return when == "bar"                               ? Progress::Style::Bar
           : when == "plain"                           ? Progress::Style::Plain
           : when == "auto" && platform::isTerminal(2) ? Progress::Style::Bar
                                                       : Progress::Style::None;
}

} // namespace

// shown_ starts at the start time, so the first line waits a full interval.
Progress::Progress(const std::string& when)
    : style_(styleOf(when)), started_(Clock::now()), shown_(started_) {}

Progress::~Progress() {
    end();
}

void Progress::update(long long done, long long failed, long long skipped) {
    if (style_ == Style::None) return;
    const auto now = Clock::now();
    const auto every =
        style_ == Style::Bar ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
    if (now - shown_ < every) return;
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // Counts finished shots alone, so a run of skipped lines does not inflate the rate.
    const double rate = elapsed > 0 ? done / elapsed : 0;
    std::string line = "veltrano-render: " + std::to_string(done + failed + skipped);
    if (total_ >= 0) line += "/" + std::to_string(total_);
    char figures[96];
    std::snprintf(figures, sizeof figures, " shots, %lld failed, %.1f shots/s", failed, rate);
    line += figures;
    if (total_ >= 0 && rate > 0) {
        // With 20 done, 2 failed and 8 skipped of 100 after 10 seconds, the rate is 2 and the 70
        // left take 35 seconds: "0:35 left".
        const long long left = total_ - done - failed - skipped;
        line += ", " + duration(left > 0 ? left / rate : 0) + " left";
    }
    if (style_ == Style::Bar) {
        // "\r" returns to the line's start and "\033[K" erases the rest, so a shorter text leaves
        // no remains.
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void Progress::end() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

RenderProgress::RenderProgress(const std::string& when, std::string what)
    : style_(styleOf(when)), what_(std::move(what)), started_(Clock::now()) {
    if (style_ == Progress::Style::None) return;
    thread_ = std::thread([this] {
        const auto every = style_ == Progress::Style::Bar ? std::chrono::milliseconds(100)
                                                          : std::chrono::milliseconds(5000);
        // A shot that ends within a second shows nothing.
        auto next = started_ + std::chrono::seconds(1);
        std::unique_lock lock(mutex_);
        // The wait is false on a timeout, which draws, and true once stop_ is set, which ends the
        // thread at once.
        while (!wake_.wait_until(lock, next, [this] { return stop_; })) {
            draw(Clock::now() - started_);
            next = Clock::now() + every;
        }
    });
}

RenderProgress::~RenderProgress() {
    if (!thread_.joinable()) return;
    {
        // Set under the lock, so the notification cannot fall between the thread's test of stop_
        // and its sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Read after join(), when the thread can no longer change it.
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void RenderProgress::draw(Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double done = done_.load();
    std::string line = "veltrano-render: rendering " + what_ + ", " + duration(seconds);
    // Leaves out 0, which would divide by zero. A quarter done after 30 seconds gives 30 * 0.75 /
    // 0.25, so "1:30 left".
    if (done > 0 && done < 1) {
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %.0f%% done, ", 100 * done);
        line += figures + duration(seconds * (1 - done) / done) + " left";
    }
    if (style_ == Progress::Style::Bar) {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

} // namespace cli
