#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

// The batch's progress on standard error: a line that redraws itself (at most ten times a
// second, cleared at the end) or, for logs, a line every few seconds.
class Progress {
public:
    enum class Style { None, Bar, Plain };
    // "auto" is Bar when standard error is a terminal, else None. The total is unknown until
    // set.
    explicit Progress(const std::string& when);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Whether anything is shown: the total is worth counting only then.
    bool shown() const { return style_ != Style::None; }
    void setTotal(long long total) { total_ = total; }

    void update(long long done, long long failed, long long skipped);
    // Clears the line before the summary.
    void end();

private:
    Style style_;
    long long total_ = -1;
    std::chrono::steady_clock::time_point started_, shown_;
    bool drawn_ = false;
};

// One shot's progress on standard error while it renders, as the batch's: nothing for a shot
// that ends within a second, then a line that redraws itself (or, for logs, a line every few
// seconds) with the time so far and, when the render tells it, how much is done and how long
// is left. Cleared when it ends. Drawn from its own thread, so a render that reports nothing
// still shows it is alive.
class RenderProgress {
public:
    // when as for Progress; what names the work ("32768 x 32768 pixels").
    RenderProgress(const std::string& when, std::string what);
    ~RenderProgress();
    RenderProgress(const RenderProgress&) = delete;
    RenderProgress& operator=(const RenderProgress&) = delete;

    // The part done, 0..1; unknown until set.
    void setDone(double fraction) { done_.store(fraction); }

private:
    void draw(std::chrono::steady_clock::duration elapsed);

    Progress::Style style_;
    std::string what_;
    std::atomic<double> done_{-1};
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli
