// Hostile load for veltrano-render --serve, on loopback only:
//   bench_serve_hostile PORT SECONDS DRIPPERS IDLE
// Holds DRIPPERS connections that each send one byte of a never-ending request head a second
// (reconnecting when the service closes one) and IDLE keep-alive connections that sent one
// request and then say nothing (reconnecting likewise), spread over loopback addresses
// 127.0.0.2 and up, 60 to an address. Meanwhile it measures, for SECONDS: GET /healthz on a new
// connection each, 20 a second (as a liveness probe does), and GET /render with the built-in
// pictures back to back on one keep-alive connection. Prints the percentiles of both and how
// many hostile connections were held and reopened.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port, int addressIndex, bool block) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (block ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(addressIndex));
    ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (block) { // a measuring connection: an answer that does not come in 5 s counts as failed
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one answer (head and Content-Length bytes) on a blocking socket; its status or 0.
int readAnswer(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto at = got.find("Content-Length: ");
            const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
            if (got.size() >= end + 4 + length) return std::atoi(got.c_str() + 9);
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

bool sendAll(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Hostile {
    int fd = -1;
    int address = 0;
    bool idle = false; // else a dripper
    std::size_t sent = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_serve_hostile PORT SECONDS DRIPPERS IDLE\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const int drippers = std::atoi(argv[3]);
    const int idle = std::atoi(argv[4]);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);

    std::vector<Hostile> hostile(static_cast<std::size_t>(drippers + idle));
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        hostile[i].address = 2 + static_cast<int>(i / 60);
        hostile[i].idle = static_cast<int>(i) >= drippers;
    }
    std::atomic<long long> reopened{0};
    std::atomic<bool> done{false};
    const std::string head = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Drip: ";
    const std::string idleRequest = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";

    // The hostile connections: one byte a second for drippers; idle ones are opened, send one
    // request, and are then left alone. Every connection the service closes is opened again.
    std::thread load([&] {
        auto open = [&](Hostile& h) {
            if (h.fd >= 0) {
                ::close(h.fd);
                ++reopened;
            }
            h.fd = connectTo(port, h.address, false);
            h.sent = 0;
        };
        for (Hostile& h : hostile)
            open(h);
        reopened = 0;
        while (!done) {
            const auto tick = Clock::now();
            std::vector<pollfd> polls;
            for (Hostile& h : hostile)
                polls.push_back({h.fd, POLLIN, 0});
            ::poll(polls.data(), polls.size(), 0);
            for (std::size_t i = 0; i < hostile.size(); ++i) {
                Hostile& h = hostile[i];
                if (h.fd < 0 || (polls[i].revents & (POLLHUP | POLLERR))) {
                    open(h);
                    continue;
                }
                if (polls[i].revents & POLLIN) {
                    char buf[4096];
                    const ssize_t n = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN)) {
                        open(h);
                        continue;
                    }
                }
                if (h.idle) {
                    if (h.sent == 0 && sendAll(h.fd, idleRequest)) h.sent = idleRequest.size();
                } else {
                    const char b = h.sent < head.size() ? head[h.sent] : 'a';
                    if (::send(h.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++h.sent;
                }
            }
            std::this_thread::sleep_until(tick + std::chrono::seconds(1));
        }
        for (Hostile& h : hostile)
            ::close(h.fd);
    });

    // Let the hostile connections settle before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(hostile.empty() ? 0 : 3));

    std::vector<double> health, renders;
    int healthFailed = 0, renderFailed = 0;
    std::thread probe([&] {
        while (Clock::now() < end) {
            const auto start = Clock::now();
            const int fd = connectTo(port, 1, true);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const bool ok = fd >= 0 && sendAll(fd, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n") &&
                            readAnswer(fd) == 200;
            if (fd >= 0) ::close(fd);
            if (ok) {
                health.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            } else {
                ++healthFailed;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50));
        }
    });
    int fd = -1;
    for (int i = 0; Clock::now() < end; ++i) {
        if (fd < 0) {
            fd = connectTo(port, 1, true);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        const auto start = Clock::now();
        const std::string request =
            "GET /render?y=" + std::to_string(i * 7 % 360) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        if (sendAll(fd, request) && readAnswer(fd) == 200) {
            renders.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++renderFailed;
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    probe.join();
    done = true;
    load.join();
    std::printf("healthz p50 %.2f p99 %.2f ms (%zu, %d failed); render p50 %.1f p99 %.1f ms "
                "(%zu, %d failed); hostile %d dripping + %d idle, %lld reopened\n",
                percentile(health, 0.5), percentile(health, 0.99), health.size(), healthFailed,
                percentile(renders, 0.5), percentile(renders, 0.99), renders.size(), renderFailed,
                drippers, idle, reopened.load());
    return 0;
}
