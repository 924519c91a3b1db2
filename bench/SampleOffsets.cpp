// Offline check of ways to make 16 samples a pixel from the renderer's 4-sample pattern, against
// the exact coverage of a straight edge: for every edge angle (1800 of half a turn) and every
// position across the pixel, |samples inside / n - area inside|. Reported in 1/255 steps: the
// worst of any angle and position (a sample outside the pixel counts where the pixel is wholly
// on one side), the worst angle's mean over positions (a pose whose edges run at that angle
// shows that mean), and the mean over all angles. It also gives the floor of any 16-sample
// pattern, from the best of many multi-jittered ones. Standalone, no GL:
//   g++ -O2 -std=c++20 bench/SampleOffsets.cpp -o sample_offsets && ./sample_offsets
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct P {
    double x, y;
};

// The renderer's pattern in image pixels, y down (bench_edges checks it on real renders).
const P kPattern[4] = {{0.625, 0.125}, {0.125, 0.375}, {0.875, 0.625}, {0.375, 0.875}};

// The area of the unit pixel where nx * x + ny * y < c.
double areaBelow(double nx, double ny, double c) {
    const P square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    P kept[8];
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        const P a = square[i], b = square[(i + 1) % 4];
        const double fa = nx * a.x + ny * a.y - c, fb = nx * b.x + ny * b.y - c;
        if (fa < 0) kept[k++] = a;
        if ((fa < 0) != (fb < 0)) {
            const double t = fa / (fa - fb);
            kept[k++] = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        }
    }
    double s = 0;
    for (int i = 0; i < k; ++i)
        s += kept[i].x * kept[(i + 1) % k].y - kept[(i + 1) % k].x * kept[i].y;
    return std::abs(s) / 2;
}

struct Score {
    double worst, worstAngleMean, mean;
};

Score score(const std::vector<P>& samples, int angles, int positions) {
    Score r{0, 0, 0};
    const double n = static_cast<double>(samples.size());
    std::vector<double> v(samples.size());
    for (int k = 0; k < angles; ++k) {
        const double t = std::numbers::pi * (k + 0.5) / angles;
        const double nx = std::cos(t), ny = std::sin(t);
        const double lo = std::min({0.0, nx, ny, nx + ny}), hi = std::max({0.0, nx, ny, nx + ny});
        for (std::size_t i = 0; i < samples.size(); ++i)
            v[i] = nx * samples[i].x + ny * samples[i].y;
        std::sort(v.begin(), v.end());
        // The error peaks where the edge crosses a sample, or just outside the pixel.
        const double below = static_cast<double>(
            std::count_if(v.begin(), v.end(), [&](double x) { return x < lo; }));
        const double above = static_cast<double>(
            std::count_if(v.begin(), v.end(), [&](double x) { return x > hi; }));
        r.worst = std::max({r.worst, below / n, above / n});
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] <= lo || v[i] >= hi) continue;
            const double a = areaBelow(nx, ny, v[i]);
            r.worst = std::max({r.worst, std::abs(static_cast<double>(i) / n - a),
                                std::abs(static_cast<double>(i + 1) / n - a)});
        }
        double sum = 0;
        for (int i = 0; i < positions; ++i) {
            const double c = lo + (hi - lo) * (i + 0.5) / positions;
            const double inside =
                static_cast<double>(std::lower_bound(v.begin(), v.end(), c) - v.begin());
            sum += std::abs(inside / n - areaBelow(nx, ny, c));
        }
        r.worstAngleMean = std::max(r.worstAngleMean, sum / positions);
        r.mean += sum / positions / angles;
    }
    return {255 * r.worst, 255 * r.worstAngleMean, 255 * r.mean};
}

// The samples of four renders, each moved by one of the offsets (the samples move the other way).
std::vector<P> moved(const std::array<P, 4>& offsets) {
    std::vector<P> s;
    for (const P& d : offsets)
        for (const P& p : kPattern)
            s.push_back({p.x - d.x, p.y - d.y});
    return s;
}

// The pattern shrunk into each cell of a g x g grid: a render g x g times larger, filtered down.
std::vector<P> grid(int g) {
    std::vector<P> s;
    for (int b = 0; b < g; ++b)
        for (int a = 0; a < g; ++a)
            for (const P& p : kPattern)
                s.push_back({(p.x + a) / g, (p.y + b) / g});
    return s;
}

void report(const char* name, const std::vector<P>& samples) {
    const Score s = score(samples, 1800, 400);
    std::printf("%-44s %8.2f %18.2f %8.2f\n", name, s.worst, s.worstAngleMean, s.mean);
}

} // namespace

int main() {
    std::printf("%-44s %8s %18s %8s\n", "samples", "worst", "worst angle mean", "mean");
    report("4", {std::begin(kPattern), std::end(kPattern)});
    report("16: 2 x 2 larger", grid(2));
    report("64: 4 x 4 larger", grid(4));

    // What 16 samples can do at best, whatever the renderer: patterns with a sample in each of
    // 16 columns, 16 rows and 4 x 4 cells (multi-jittered), the best of many by the worst
    // angle's mean.
    {
        std::mt19937 rng(7);
        std::vector<P> best;
        double bestMean = 1e9;
        std::array<int, 16> rows;
        for (int k = 0; k < 16; ++k)
            rows[static_cast<std::size_t>(k)] = k;
        for (int trial = 0; trial < 3000; ++trial) {
            bool spread = false;
            while (!spread) {
                std::shuffle(rows.begin(), rows.end(), rng);
                int cells[4][4] = {};
                spread = true;
                for (int k = 0; k < 16 && spread; ++k)
                    spread = ++cells[k / 4][rows[static_cast<std::size_t>(k)] / 4] == 1;
            }
            std::vector<P> pattern;
            for (int k = 0; k < 16; ++k)
                pattern.push_back({(k + 0.5) / 16, (rows[static_cast<std::size_t>(k)] + 0.5) / 16});
            const double mean = score(pattern, 360, 200).worstAngleMean;
            if (mean < bestMean) {
                bestMean = mean;
                best = pattern;
            }
        }
        report("16: best of 3000 multi-jittered patterns", best);
    }

    // Four offsets that keep every sample inside its pixel and sum to zero: x and y each
    // -3/32, -1/32, 1/32, 3/32 once, so the 16 samples take 16 rows and 16 columns; which y goes
    // with which x is the choice.
    const double steps[4] = {-3 / 32.0, -1 / 32.0, 1 / 32.0, 3 / 32.0};
    std::array<int, 4> ys = {0, 1, 2, 3};
    Score best{1e9, 0, 0};
    std::array<P, 4> bestOffsets{};
    do {
        std::array<P, 4> d;
        for (int j = 0; j < 4; ++j)
            d[static_cast<std::size_t>(j)] = {steps[j], steps[ys[static_cast<std::size_t>(j)]]};
        const Score s = score(moved(d), 1800, 400);
        if (s.worst < best.worst - 1e-9 ||
            (s.worst < best.worst + 1e-9 && s.worstAngleMean < best.worstAngleMean)) {
            best = s;
            bestOffsets = d;
        }
    } while (std::next_permutation(ys.begin(), ys.end()));
    char name[96];
    std::snprintf(
        name, sizeof name, "16: offsets (%+.0f,%+.0f) (%+.0f,%+.0f) (%+.0f,%+.0f) (%+.0f,%+.0f)/32",
        32 * bestOffsets[0].x, 32 * bestOffsets[0].y, 32 * bestOffsets[1].x, 32 * bestOffsets[1].y,
        32 * bestOffsets[2].x, 32 * bestOffsets[2].y, 32 * bestOffsets[3].x, 32 * bestOffsets[3].y);
    report(name, moved(bestOffsets));

    // Larger offsets (up to 3/8 pixel, samples may leave the pixel), any that sum to zero and
    // keep rows and columns apart, by hill climbing from random starts in 1/32 steps.
    std::mt19937 rng(12345);
    const int reach = 12;
    std::uniform_int_distribution<int> start(-reach, reach), coordinate(0, 5), sign(0, 1);
    const auto offsetsOf = [](const std::array<int, 8>& q) {
        std::array<P, 4> d;
        for (std::size_t j = 0; j < 4; ++j)
            d[j] = {q[2 * j] / 32.0, q[2 * j + 1] / 32.0};
        return d;
    };
    const auto balanced = [&](std::array<int, 8>& q) {
        q[6] = -(q[0] + q[2] + q[4]);
        q[7] = -(q[1] + q[3] + q[5]);
        return std::abs(q[6]) <= reach && std::abs(q[7]) <= reach;
    };
    const auto cost = [&](const std::array<int, 8>& q) {
        const std::vector<P> s = moved(offsetsOf(q));
        for (std::size_t i = 0; i < s.size(); ++i)
            for (std::size_t j = i + 1; j < s.size(); ++j)
                if (std::abs(s[i].x - s[j].x) < 1e-9 || std::abs(s[i].y - s[j].y) < 1e-9)
                    return 1e9;
        return score(s, 180, 60).worst;
    };
    std::array<int, 8> wide{};
    double wideCost = 1e9;
    for (int restart = 0; restart < 30; ++restart) {
        std::array<int, 8> q;
        do {
            for (int& x : q)
                x = start(rng);
        } while (!balanced(q));
        double c = cost(q);
        for (int step = 0; step < 300; ++step) {
            std::array<int, 8> r = q;
            r[static_cast<std::size_t>(coordinate(rng))] += sign(rng) ? 1 : -1;
            if (!balanced(r) || std::abs(r[0]) > reach || std::abs(r[2]) > reach ||
                std::abs(r[4]) > reach || std::abs(r[1]) > reach || std::abs(r[3]) > reach ||
                std::abs(r[5]) > reach)
                continue;
            const double rc = cost(r);
            if (rc <= c) {
                c = rc;
                q = r;
            }
        }
        if (c < wideCost) {
            wideCost = c;
            wide = q;
        }
    }
    std::snprintf(name, sizeof name, "16: offsets (%+d,%+d) (%+d,%+d) (%+d,%+d) (%+d,%+d)/32",
                  wide[0], wide[1], wide[2], wide[3], wide[4], wide[5], wide[6], wide[7]);
    report(name, moved(offsetsOf(wide)));
}
