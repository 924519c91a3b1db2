/*
 * Shrinks an image by averaging, taking its rows in order and in batches of whatever size. Each
 * source pixel is added to the sums of the thumbnail column it falls in; when the source moves on
 * to the next thumbnail row, the sums are divided out and cleared. finish must come last, as it
 * writes the row still being summed and gives the result away.
 */
#include "Thumbnail.h"

#include <algorithm>
#include <cmath>

namespace image {

Thumbnail::Thumbnail(int width, int height, int maxEdge) : width_(width), height_(height) {
    // For 4000 x 3000 and maxEdge 256 the scale is 0.064, giving 256 x 192. The lower bound of 1
    // below keeps very thin images from rounding to nothing.
    const double scale = std::min(1.0, double(maxEdge) / std::max(width, height));
    out_.width = std::max(1, static_cast<int>(std::lround(width * scale)));
    out_.height = std::max(1, static_cast<int>(std::lround(height * scale)));
    out_.rgba.assign(static_cast<std::size_t>(out_.width) * out_.height * 4, 0);
    sums_.assign(static_cast<std::size_t>(out_.width) * 4, 0);
    counts_.assign(static_cast<std::size_t>(out_.width), 0);
    column_.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        column_[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<long long>(x) * out_.width / width);
}

void Thumbnail::flushRow() {
    std::uint8_t* o = out_.pixel(0, outRow_);
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        const std::uint64_t n = counts_[i];
        for (std::size_t c = 0; c < 4; ++c) {
            // Half the count is added to round to nearest: a sum of 21 over 2 pixels gives 22 / 2
            // = 11.
            o[i * 4 + c] = n ? static_cast<std::uint8_t>((sums_[i * 4 + c] + n / 2) / n) : 0;
            sums_[i * 4 + c] = 0;
        }
        counts_[i] = 0;
    }
}

void Thumbnail::addRows(const std::uint8_t* rows, int count) {
    // Rows beyond the image's height are ignored, which keeps target inside the thumbnail.
    for (int r = 0; r < count && row_ < height_; ++r, ++row_) {
        const int target = static_cast<int>(static_cast<long long>(row_) * out_.height / height_);
        // The thumbnail is never taller than the image, so target grows by at most one a row and
        // no thumbnail row is skipped.
        if (target != outRow_) {
            flushRow();
            outRow_ = target;
        }
        const std::uint8_t* p = rows + static_cast<std::size_t>(r) * width_ * 4;
        for (int x = 0; x < width_; ++x, p += 4) {
            const std::size_t t = static_cast<std::size_t>(column_[static_cast<std::size_t>(x)]);
            for (std::size_t c = 0; c < 4; ++c)
                sums_[t * 4 + c] += p[c];
            ++counts_[t];
        }
    }
}

render::RgbaImage Thumbnail::finish() {
    flushRow();
    return std::move(out_);
}

render::RgbaImage Thumbnail::of(const render::RgbaImage& image, int maxEdge) {
    Thumbnail t(image.width, image.height, maxEdge);
    t.addRows(image.rgba.data(), image.height);
    return t.finish();
}

} // namespace image
