#pragma once

// A raw HTTP client for the service's tests: one TCP connection that sends exactly the bytes it is
// given, for requests no well-behaved client would make.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace raw {

using Clock = std::chrono::steady_clock;

// The answer after any interim answers ("HTTP/1.1 102 Processing") that came before it.
inline std::string withoutInterim(std::string answer) {
    while (answer.size() >= 12 && answer.rfind("HTTP/1.", 0) == 0 && answer[9] == '1') {
        const auto end = answer.find("\r\n\r\n");
        if (end == std::string::npos) break;
        answer.erase(0, end + 4);
    }
    return answer;
}

// One TCP connection to the service, from a chosen loopback address.
class Raw {
public:
    explicit Raw(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &self.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return connected_; }

    // False once the service has stopped taking bytes (closed, or answered and shut its side).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 2000) != 1 || (p.revents & (POLLERR | POLLHUP))) return false;
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Whether an answer (or the end of the connection) is waiting to be read.
    bool answered(int ms = 0) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

    // One whole answer (its head and as many bytes as it says), or what came until the service
    // closed or ms passed.
    std::string readAnswer(int ms = 10000) { return readAll(ms, true); }

    // Everything the service sends until it closes, or until ms pass.
    std::string readAll(int ms = 10000, bool oneAnswer = false) {
        std::string out;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) != 1) break;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                reset_ = n < 0 && errno == ECONNRESET;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            if (oneAnswer && whole(out)) break;
        }
        return out;
    }
    bool closed() const { return closed_; }
    // The read ended in a reset, not a close.
    bool reset() const { return reset_; }

    // Each send leaves at once, however small, so that the service meets it in its own read.
    void sendAtOnce() {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // Closes the sending side only, as "nc -N" does after its request: the client still reads.
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

private:
    static bool whole(std::string answer) {
        answer = withoutInterim(answer);
        const auto end = answer.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const auto at = answer.find("Content-Length: ");
        const std::size_t length = at < end ? std::stoul(answer.substr(at + 16)) : 0;
        return answer.size() >= end + 4 + length;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    bool reset_ = false;
};

// The status of an answer's first line ("HTTP/1.1 413 ..."), or 0.
inline int statusOf(const std::string& answer) {
    if (answer.size() < 12 || answer.rfind("HTTP/1.", 0) != 0) return 0;
    return std::atoi(answer.c_str() + 9);
}

inline std::string headerOf(const std::string& answer, const std::string& name) {
    const auto at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

} // namespace raw
