// A load generator for veltrano-render --serve, on loopback only:
//   bench_serve_load PORT CLIENTS (REQUESTS|SECONDSs) [PICTURE...]
// CLIENTS threads, each with its own keep-alive connection, send GET /render with varied poses
// (or, given pictures, POST /render with the next of them as "main") until REQUESTS requests in all
// have been answered or SECONDS have passed; a 503 makes its client wait as Retry-After asks.
// Prints one line: answers by status, the rate, and the latency percentiles of the 200 answers.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_serve_load PORT CLIENTS (REQUESTS|SECONDSs) [PICTURE...]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    const std::string amount = argv[3];
    const bool timed = amount.back() == 's';
    const long long requests = timed ? 0 : std::atoll(amount.c_str());
    const double seconds = timed ? std::atof(amount.c_str()) : 0;
    std::vector<std::string> pictures;
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::atomic<long long> next{0};
    std::mutex mutex;
    std::vector<double> latencies;
    std::map<int, long long> statuses; // 0: no answer
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(60, 0);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            std::vector<double> mine;
            std::map<int, long long> seen;
            for (;;) {
                const long long i = next++;
                if (!timed && i >= requests) break;
                if (timed && std::chrono::duration<double>(Clock::now() - start).count() > seconds)
                    break;
                const std::string y = std::to_string(i * 13 % 360);
                const auto sent = Clock::now();
                httplib::Result r =
                    pictures.empty()
                        ? c.Get("/render?y=" + y + "&x=" + std::to_string(i * 7 % 360))
                        : c.Post("/render", httplib::MultipartFormDataItems{
                                                {"main", pictures[std::size_t(i) % pictures.size()],
                                                 "cover.jpg", "image/jpeg"},
                                                {"y", y, "", ""}});
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                const int status = r ? r->status : 0;
                ++seen[status];
                if (status == 200) mine.push_back(ms);
                if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // As a well-behaved client does: a busy service asks for a pause.
                if (status == 503) {
                    const int pause = std::atoi(r->get_header_value("Retry-After").c_str());
                    std::this_thread::sleep_for(std::chrono::seconds(std::max(pause, 1)));
                }
            }
            const std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            for (const auto& [s, n] : seen)
                statuses[s] += n;
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double p) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(p * double(latencies.size())))];
    };
    std::printf("answers:");
    for (const auto& [s, n] : statuses)
        std::printf(" %s=%lld", s ? std::to_string(s).c_str() : "none", n);
    std::printf("; %.1f ok/s; p50 %.1f ms, p99 %.1f ms\n", double(latencies.size()) / elapsed,
                pct(0.5), pct(0.99));
    return 0;
}
