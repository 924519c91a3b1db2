/*
 * Checks a picture's claimed size and resamples its rows, as they arrive, to the fixed environment
 * size. Each row is cleaned and spread across the target's columns in row_, then added to the
 * target rows it overlaps in sum_. Rows must come in order from the top, and all of them before
 * finish, which turns the sums into the map and the counts of altered values into warnings.
 */
#include "EnvironmentFit.h"

#include <algorithm>
#include <cmath>

namespace render {
namespace {

constexpr float kMostHalf = 65504.0f;

// The part of target cell j (of count over length) that source unit i covers, times count.
template <typename F> void overlaps(int i, int length, int count, F&& add) {
    // With 1024 units over 512 cells the scale is 0.5, and unit 3 spans 1.5 to 2, giving cell 1 a
    // weight of 0.5. With 256 units the scale is 2, and unit 3 gives cells 6 and 7 a weight of 1
    // each. A cell's weights add up to 1, so the sums are already means.
    const double scale = static_cast<double>(count) / length;
    const double lo = i * scale, hi = (i + 1) * scale;
    for (int j = static_cast<int>(std::floor(lo)); j < count && j < hi; ++j) {
        const double w = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
        if (w > 0) add(j, w);
    }
}

} // namespace

void checkEnvironmentSize(int width, int height, const std::string& name) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 2 || height < 1) throw EnvironmentFileError(name + ": a picture of " + size);
    // Widened before multiplying, since the product of two large claimed sides can overflow an
    // int.
    if (static_cast<long long>(width) * height > kMostEnvironmentPixels) {
        throw EnvironmentFileError(name + ": " + size +
                                   " pixels; an environment may have at most " +
                                   std::to_string(kMostEnvironmentPixels >> 20) + " Mpx");
    }
    if (width != 2 * height) {
        throw EnvironmentFileError(name + ": " + size +
                                   " pixels; an equirectangular environment is twice as wide "
                                   "as high");
    }
}

EnvironmentFit::EnvironmentFit(int width, int height)
    : width_(width), height_(height),
      sum_(static_cast<std::size_t>(kEnvironmentWidth) * kEnvironmentHeight * 3),
      row_(static_cast<std::size_t>(kEnvironmentWidth) * 3) {}

void EnvironmentFit::addRow(const float* row, int channels) {
    if (y_ >= height_) return;
    std::fill(row_.begin(), row_.end(), 0.0);
    for (int x = 0; x < width_; ++x) {
        float c[3];
        for (int k = 0; k < 3; ++k) {
            float v = row[static_cast<std::size_t>(x) * channels + k];
            // Infinity is caught here too, so it becomes 0 and not the largest half. The counts
            // are of channel values, so one pixel can add three.
            if (!std::isfinite(v) || v < 0) {
                ++bad_;
                v = 0;
            } else if (v > kMostHalf) {
                ++bright_;
                v = kMostHalf;
            }
            c[k] = v;
        }
        overlaps(x, width_, kEnvironmentWidth, [&](int j, double w) {
            for (int k = 0; k < 3; ++k)
                row_[static_cast<std::size_t>(j) * 3 + k] += w * c[k];
        });
    }
    // The finished row is weighted by height only once, which spares repeating the column work for
    // each target row it touches.
    overlaps(y_, height_, kEnvironmentHeight, [&](int j, double w) {
        double* to = &sum_[static_cast<std::size_t>(j) * kEnvironmentWidth * 3];
        for (std::size_t i = 0; i < row_.size(); ++i)
            to[i] += w * row_[i];
    });
    ++y_;
}

EnvironmentRead EnvironmentFit::finish(const std::string& name) {
    if (y_ < height_) throw EnvironmentFileError(name + ": the file ends before its last row");
    EnvironmentRead out;
    out.map = {kEnvironmentWidth, kEnvironmentHeight, std::vector<float>(sum_.size())};
    for (std::size_t i = 0; i < sum_.size(); ++i)
        out.map.rgb[i] = static_cast<float>(sum_[i]);
    if (bad_ > 0) {
        out.warnings.push_back(name + ": " + std::to_string(bad_) +
                               " values are negative or not numbers; they count as 0");
    }
    if (bright_ > 0) {
        out.warnings.push_back(name + ": " + std::to_string(bright_) +
                               " values are brighter than 65504; they count as 65504");
    }
    return out;
}

} // namespace render
