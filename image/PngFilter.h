#pragma once

// The pieces the PNG writers share: un-premultiplying, libpng's adaptive filter choice, chunks.

#include "FileWrite.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image::png {

// The most compressed data a writer puts in one IDAT chunk.
constexpr std::size_t kIdatBytes = 1 << 18;

void put32(std::uint8_t* p, std::uint32_t v);

// Writes one PNG chunk (length, type, data, CRC) to sink.
void chunk(const ByteSink& sink, const char type[4], const std::uint8_t* data, std::size_t size);

// The 8-byte signature and the IHDR of an 8-bit RGBA image, not interlaced.
void writeHeader(const ByteSink& sink, int width, int height);

// Rendered edges carry premultiplied colour; dividing it back out keeps anti-aliased edges
// from darkening when the PNG is composited as straight alpha.
void unpremultiplyRow(const std::uint8_t* in, std::uint8_t* out, int width);

// Scratch rows of one filtering thread: each filter's output for the row at hand.
struct FilterScratch {
    explicit FilterScratch(std::size_t n) {
        for (auto& f : filtered)
            f.resize(n);
    }
    std::vector<std::uint8_t> filtered[5];
};

// Chooses the filter of a row as libpng's adaptive filtering does (the least sum of the
// filtered bytes as signed magnitudes, the first of equals) and writes the filter byte and the
// filtered row to out (n + 1 bytes), which must hold zeros already: only what is not zero is
// written.
void filterRow(const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
               FilterScratch& scratch, std::uint8_t* out);

// Un-premultiplies and filters count packed premultiplied rows (above: the row over the first,
// or null for the image's first row) into out, (width * 4 + 1) bytes a row, which must hold
// zeros already.
void filterRows(const std::uint8_t* rows, const std::uint8_t* above, int width, int count,
                std::uint8_t* out);

} // namespace image::png
