#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace serve {

// The service's log on standard error, written by a thread of its own: a log reader that is
// slow, stuck or gone never holds up a thread that answers requests. Lines beyond what the
// queue holds are dropped and counted, and the count is logged once the log flows again.
class Log {
public:
    Log();
    ~Log(); // writes what is queued, waiting at most a moment for a stuck reader
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Queues one line (without its line end); never blocks on the log's reader.
    void line(std::string text);
    long long dropped() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    long long dropped_ = 0, droppedSaid_ = 0;
    bool stopping_ = false, idle_ = true;
    std::thread thread_;
};

} // namespace serve
