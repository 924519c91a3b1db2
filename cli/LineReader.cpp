#include "LineReader.h"

#include <cerrno>
#include <poll.h>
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
            if (!ended_ || start_ == buffer_.size()) return std::nullopt;
            std::string last = buffer_.substr(start_);
            start_ = buffer_.size();
            return last;
        }
    }
}

bool LineReader::fill() {
    buffer_.erase(0, start_);
    start_ = 0;
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue; // a handler that wants us to stop has woken wakeFd
            error_ = errno;
            return false;
        }
        if (fds[0].revents != 0) return false;
        if (fds[1].revents == 0) continue;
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
