#pragma once

#include "FileWrite.h"

#include <cstdint>
#include <memory>

namespace image {

// Writes an 8-bit straight-alpha RGBA PNG from premultiplied rows handed in order, without ever
// holding the image: rows are gathered into blocks of a few megabytes, and each block is
// un-premultiplied, filtered (libpng's adaptive choice per row) and deflated on its own thread,
// as parallel gzip does: blocks end on a byte boundary without closing the stream, so their
// outputs joined in order are one valid zlib stream. Memory stays at a few blocks whatever the
// image's size. The bytes go to sink in order, on the thread that calls addRows and finish.
class PngStream {
public:
    PngStream(int width, int height, ByteSink sink);
    ~PngStream();
    PngStream(const PngStream&) = delete;
    PngStream& operator=(const PngStream&) = delete;

    // The next count rows, top first, packed.
    void addRows(const std::uint8_t* rows, int count);
    // After the last row: writes what is left. Throws what a block's work or the sink threw.
    void finish();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace image
