/*
 * Cuts the bytes of a descriptor into lines: next() serves them from the buffer and calls fill()
 * only when no '\n' is left in it.
 */
#include "LineReader.h"

#include <cerrno>
#include <unistd.h>

namespace cli {

std::optional<std::string> LineReader::next() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', start_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(start_, end - start_);
            start_ = end + 1;
            return line;
        }
        if (ended_ || !fill()) {
            // After a wake-up or a failure an unfinished line stays in the buffer; only a true end
            // hands it out.
            if (!ended_ || start_ == buffer_.size()) return std::nullopt;
            std::string last = buffer_.substr(start_);
            start_ = buffer_.size();
            return last;
        }
    }
}

bool LineReader::fill() {
    // Drops the lines already handed out, so the buffer holds little more than the unfinished one.
    buffer_.erase(0, start_);
    start_ = 0;
    for (;;) {
        int error = 0;
        if (wake_.waitForInput(fd_, error)) return false;
        if (error != 0) {
            error_ = error;
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            ended_ = true;
            return false;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        error_ = errno;
        return false;
    }
}

} // namespace cli
