#include "Log.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace serve {
namespace {

// About a megabyte of log lines; past that a reader is not keeping up.
constexpr std::size_t kMaxLines = 8192;
// How long the last lines may take to leave at exit before they are given up.
constexpr auto kLastWords = std::chrono::seconds(2);

void writeAll(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // a reader that has gone (EPIPE): the lines have nowhere to go
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

Log::Log() : thread_([this] { run(); }) {}

Log::~Log() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    if (changed_.wait_for(lock, kLastWords, [this] { return lines_.empty() && idle_; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Stuck in a write that will not return: the process ends without it.
        lock.unlock();
        thread_.detach();
    }
}

void Log::line(std::string text) {
    {
        const std::lock_guard lock(mutex_);
        if (lines_.size() >= kMaxLines) {
            ++dropped_;
            return;
        }
        lines_.push_back(std::move(text) + '\n');
    }
    changed_.notify_all();
}

long long Log::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

void Log::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
        if (lines_.empty()) return;
        std::string batch;
        while (!lines_.empty() && batch.size() < 64 * 1024) {
            batch += lines_.front();
            lines_.pop_front();
        }
        if (lines_.empty() && dropped_ > droppedSaid_) {
            batch += "veltrano-render: " + std::to_string(dropped_ - droppedSaid_) +
                     " log lines were dropped: standard error was not being read\n";
            droppedSaid_ = dropped_;
        }
        idle_ = false;
        lock.unlock();
        writeAll(batch); // whole lines, so that lines never mix
        lock.lock();
        idle_ = true;
        changed_.notify_all();
    }
}

} // namespace serve
