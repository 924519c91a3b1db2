#pragma once

#include <chrono>
#include <string>

namespace cli {

// The batch's progress on standard error: a line that redraws itself (at most ten times a
// second, cleared at the end) or, for logs, a line every few seconds.
class Progress {
public:
    enum class Style { None, Bar, Plain };
    // "auto" is Bar when standard error is a terminal, else None. total < 0: unknown.
    Progress(const std::string& when, long long total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(long long done, long long failed, long long skipped);
    // Clears the line before the summary.
    void end();

private:
    Style style_;
    long long total_;
    std::chrono::steady_clock::time_point started_, shown_;
    bool drawn_ = false;
};

} // namespace cli
