#pragma once

#include "Process.h"

#include <optional>
#include <string>

namespace cli {

// The lines of a stream read straight from its descriptor, so that a wait for the next line
// ends as soon as a stop handler raises its wake-up: the writer of a FIFO may stay idle for as
// long as it likes, and a stop must not wait for it.
class LineReader {
public:
    // Neither is owned. fd may be blocking or not.
    LineReader(int fd, platform::Wakeup& wake) : fd_(fd), wake_(wake) {}

    // The next line without its '\n' (a last line may lack one); none at the end of the input,
    // when woken, or when a read fails (error() then says why).
    std::optional<std::string> next();

    // The errno of a failed read, else 0.
    int error() const { return error_; }

private:
    // Adds what can be read to the buffer; false at the end, when woken or on a failure.
    bool fill();

    int fd_;
    platform::Wakeup& wake_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

} // namespace cli
