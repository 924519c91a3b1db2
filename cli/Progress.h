#pragma once

#include <chrono>
#include <string>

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

} // namespace cli
