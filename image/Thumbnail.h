#pragma once

#include "Pixels.h"

#include <cstdint>
#include <vector>

namespace image {

// A small copy of an image made from its rows as they pass, top first, so that a shot drawn in
// bands is never held whole: each thumbnail pixel is the mean of the premultiplied pixels it
// covers. The thumbnail keeps the image's shape, its longer side maxEdge pixels (or the image's
// own when smaller), and holds one row of sums besides itself.
class Thumbnail {
public:
    Thumbnail(int width, int height, int maxEdge);

    // The next count packed rows.
    void addRows(const std::uint8_t* rows, int count);
    // After the last row.
    render::RgbaImage finish();

    static render::RgbaImage of(const render::RgbaImage& image, int maxEdge);

private:
    void flushRow();

    int width_, height_;
    render::RgbaImage out_;
    std::vector<std::uint64_t> sums_;   // the current thumbnail row's channel sums
    std::vector<std::uint32_t> counts_; // and how many pixels each holds
    std::vector<int> column_;           // the thumbnail column of each image column
    int row_ = 0;                       // the next image row
    int outRow_ = 0;                    // the thumbnail row being summed
};

} // namespace image
