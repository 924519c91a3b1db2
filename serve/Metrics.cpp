/*
 * Counts answers by status, sorts request, render and encode times into histograms, and writes
 * them all as Prometheus text on demand. Each histogram has its own mutex and ServiceMetrics'
 * mutex guards the status counts alone, so no thread holds two of these locks at once. As text()
 * takes them one after another, its parts may stem from slightly different moments.
 */
#include "Metrics.h"

#include <algorithm>
#include <cstdio>

namespace serve {
namespace {

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Renders of a 630 x 439 shot take milliseconds, of a print-size one seconds.
std::vector<double> secondsBuckets() {
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

} // namespace

// One count more than bounds, for values above the last. bounds_ must stay declared before
// counts_, which reads its size, and the bounds must ascend for the search in observe().
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void Histogram::observe(double seconds) {
    // The first bound not below the value, as Prometheus' le includes its bound: 0.005 falls in
    // bucket 2, 0.006 in bucket 3, and 12 in bucket 13, +Inf.
    const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), seconds) - bounds_.begin();
    const std::lock_guard lock(mutex_);
    ++counts_[static_cast<std::size_t>(bucket)];
    sum_ += seconds;
    ++count_;
}

void Histogram::write(std::string& out, const std::string& name, const std::string& help) const {
    const std::lock_guard lock(mutex_);
    out += "# HELP " + name + ' ' + help + "\n# TYPE " + name + " histogram\n";
    long long cumulative = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        // Counts of 2, 0 and 1 are written as 2, 2 and 3, so the +Inf bucket equals the total.
        cumulative += counts_[i];
        const std::string le = i < bounds_.size() ? number(bounds_[i]) : "+Inf";
        out += name + "_bucket{le=\"" + le + "\"} " + std::to_string(cumulative) + '\n';
    }
    out += name + "_sum " + number(sum_) + '\n';
    out += name + "_count " + std::to_string(count_) + '\n';
}

ServiceMetrics::ServiceMetrics()
    : request_(secondsBuckets()), render_(secondsBuckets()), encode_(secondsBuckets()) {}

void ServiceMetrics::answered(int status, double seconds) {
    {
        const std::lock_guard lock(mutex_);
        ++byStatus_[status];
    }
    request_.observe(seconds);
}

void ServiceMetrics::rendered(double renderSeconds, double encodeSeconds) {
    render_.observe(renderSeconds);
    encode_.observe(encodeSeconds);
}

std::string ServiceMetrics::text() const {
    std::string out = "# HELP veltrano_requests_total Requests answered, by HTTP status.\n"
                      "# TYPE veltrano_requests_total counter\n";
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [status, count] : byStatus_) {
            out += "veltrano_requests_total{status=\"" + std::to_string(status) + "\"} " +
                   std::to_string(count) + '\n';
        }
    }
    request_.write(out, "veltrano_request_seconds",
                   "Time from a request's arrival to its answer being made.");
    render_.write(out, "veltrano_render_seconds", "Time the renderer took to draw a shot.");
    encode_.write(out, "veltrano_encode_seconds", "Time encoding a shot's PNG took.");
    out += "# HELP veltrano_queue_depth Render requests admitted and not yet answered.\n"
           "# TYPE veltrano_queue_depth gauge\n"
           "veltrano_queue_depth " +
           std::to_string(queued.load()) + '\n';
    return out;
}

} // namespace serve
