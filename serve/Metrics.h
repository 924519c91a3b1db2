#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace serve {

// A Prometheus histogram of seconds: cumulative buckets, sum and count.
class Histogram {
public:
    explicit Histogram(std::vector<double> bounds);
    void observe(double seconds);
    void write(std::string& out, const std::string& name, const std::string& help) const;

private:
    mutable std::mutex mutex_;
    std::vector<double> bounds_;
    std::vector<long long> counts_; // per bucket, not cumulative; the last one is +Inf
    double sum_ = 0;
    long long count_ = 0;
};

// What the service's /metrics shows, in Prometheus' text format.
class ServiceMetrics {
public:
    ServiceMetrics();

    void answered(int status, double seconds);
    void rendered(double renderSeconds, double encodeSeconds);
    std::atomic<int> queued{0}; // render requests admitted and not yet answered

    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::map<int, long long> byStatus_;
    Histogram request_, render_, encode_;
};

} // namespace serve
