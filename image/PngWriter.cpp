#include "PngWriter.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace image {
namespace {

// libdeflate's level 6 packs box shots within a percent of zlib's level 6 in about 40 % of
// the time; a compressor holds some hundreds of KiB of tables, kept per thread.
constexpr int kLevel = 6;
constexpr std::size_t kIdatBytes = 1 << 18;
// Rows filtered by one thread at a time; below this a picture is filtered on the calling thread.
constexpr long long kRowsBytesPerThread = 4ll << 20;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(
        libdeflate_alloc_compressor(kLevel));
    if (!c) throw std::bad_alloc();
    return c.get();
}

// Zeroed memory for the encoder's two buffers. Fresh pages cost a fault each when first
// touched, and on these machines faults, not filtering, were half of the encoding time. Small
// buffers are kept per thread and reused; large ones come straight from the system in huge
// pages where it grants them, and pages never written are never allocated.
class ZeroedBuffer {
public:
    enum Slot { Filtered, Compressed };
    ZeroedBuffer(Slot slot, std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
        if (size_ <= kKeptBytes) {
            thread_local std::vector<std::uint8_t> kept[2];
            std::vector<std::uint8_t>& v = kept[slot];
            if (v.size() < size_) v.resize(size_);
            std::memset(v.data(), 0, size_);
            data_ = v.data();
            return;
        }
        void* p =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, size_, MADV_HUGEPAGE); // advice only: without it, ordinary pages
        data_ = static_cast<std::uint8_t*>(p);
    }
    ~ZeroedBuffer() {
        if (size_ > kKeptBytes) ::munmap(data_, size_);
    }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    std::uint8_t* get() const { return data_; }

private:
    static constexpr std::size_t kKeptBytes = 8 << 20;
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
};

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void chunk(const ByteSink& sink, const char type[4], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    put32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size) crc = libdeflate_crc32(crc, data, size); // with no data it answers 0
    std::uint8_t tail[4];
    put32(tail, crc);
    sink(head, 8);
    if (size) sink(data, size);
    sink(tail, 4);
}

// Rendered edges carry premultiplied colour; dividing it back out keeps anti-aliased edges
// from darkening when the PNG is composited as straight alpha. The same rounding as ever, so
// files keep their pixels.
void unpremultiplyRow(const std::uint8_t* in, std::uint8_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const unsigned a = in[3];
        if (a == 255) {
            std::memcpy(out, in, 4);
        } else if (a == 0) {
            std::memset(out, 0, 4);
        } else {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = (in[c] * 255u + a / 2) / a;
                out[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
}

inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// A filtered byte's cost as libpng weighs it: its distance from zero as a signed byte.
inline unsigned cost(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// Scratch rows of one filtering thread: each filter's output for the row at hand.
struct FilterScratch {
    explicit FilterScratch(std::size_t n) {
        for (auto& f : filtered)
            f.resize(n);
    }
    std::vector<std::uint8_t> filtered[5];
};

// Chooses the filter of a row as libpng's adaptive filtering does (the least sum of the
// filtered bytes as signed magnitudes, the first of equals) and writes the filter byte and
// the filtered row to out, which holds zeros already. Bytes where the row and the one above
// are zero all around filter to zero whatever the filter, so only the span between the first
// and last other bytes is worked on and written: a box shot is mostly transparent margin.
void filterRow(const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
               FilterScratch& scratch, std::uint8_t* out) {
    std::size_t lo = 0, hi = n;
    while (lo < n && row[lo] == 0 && up[lo] == 0)
        ++lo;
    while (hi > lo && row[hi - 1] == 0 && up[hi - 1] == 0)
        --hi;
    if (lo == hi) return;
    lo -= lo % 4; // whole pixels, so that a and c line up
    hi = std::min(n, hi + 4);
    std::uint8_t* f[5];
    for (int k = 0; k < 5; ++k)
        f[k] = scratch.filtered[k].data();
    unsigned sums[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = lo; i < hi; ++i) {
        const int x = row[i];
        const int a = i >= 4 ? row[i - 4] : 0;
        const int b = up[i];
        const int c = i >= 4 ? up[i - 4] : 0;
        const std::uint8_t v[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                                   static_cast<std::uint8_t>(x - b),
                                   static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                                   static_cast<std::uint8_t>(x - paeth(a, b, c))};
        for (int k = 0; k < 5; ++k) {
            f[k][i] = v[k];
            sums[k] += cost(v[k]);
        }
    }
    if (lo >= hi) return; // zeros under zeros: filter "none", all zero
    const int best = static_cast<int>(std::min_element(sums, sums + 5) - sums);
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1 + lo, f[best] + lo, hi - lo);
}

// Filters rows [first, last) of the image into the PNG's filtered stream.
void filterRows(const render::RgbaImage& image, int first, int last, std::uint8_t* filtered) {
    const std::size_t n = static_cast<std::size_t>(image.width) * 4;
    std::vector<std::uint8_t> up(n, 0), row(n);
    FilterScratch scratch(n);
    if (first > 0) unpremultiplyRow(image.pixel(0, first - 1), up.data(), image.width);
    for (int y = first; y < last; ++y) {
        unpremultiplyRow(image.pixel(0, y), row.data(), image.width);
        std::uint8_t* out = filtered + static_cast<std::size_t>(y) * (n + 1);
        filterRow(row.data(), up.data(), n, scratch, out);
        row.swap(up);
    }
}

} // namespace

void writePngFast(const render::RgbaImage& image, const ByteSink& sink) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4 + 1;
    const std::size_t size = rowBytes * static_cast<std::size_t>(image.height);
    // The filtered image starts as zeroed pages, and only what is not zero is written: most of
    // a box shot is transparent margin. The output buffer is not touched beyond what the
    // compressor writes.
    const ZeroedBuffer filtered(ZeroedBuffer::Filtered, size);

    const long long bytes = static_cast<long long>(size);
    const int threads = static_cast<int>(std::clamp<long long>(
        std::min<long long>(std::thread::hardware_concurrency(), bytes / kRowsBytesPerThread), 1,
        image.height));
    if (threads == 1) {
        filterRows(image, 0, image.height, filtered.get());
    } else {
        std::vector<std::thread> helpers;
        std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
        const auto part = [&](int i) {
            return static_cast<int>(static_cast<long long>(image.height) * i / threads);
        };
        for (int i = 1; i < threads; ++i) {
            helpers.emplace_back([&, i] {
                try {
                    filterRows(image, part(i), part(i + 1), filtered.get());
                } catch (...) {
                    failures[static_cast<std::size_t>(i)] = std::current_exception();
                }
            });
        }
        try {
            filterRows(image, 0, part(1), filtered.get());
        } catch (...) {
            failures[0] = std::current_exception();
        }
        for (std::thread& t : helpers)
            t.join();
        for (const std::exception_ptr& e : failures)
            if (e) std::rethrow_exception(e);
    }

    libdeflate_compressor* c = compressor();
    const std::size_t bound = libdeflate_zlib_compress_bound(c, size);
    const ZeroedBuffer zlib(ZeroedBuffer::Compressed, bound);
    const std::size_t packed = libdeflate_zlib_compress(c, filtered.get(), size, zlib.get(), bound);
    if (packed == 0) throw std::bad_alloc(); // the bound was not enough: cannot happen
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    sink(signature, 8);
    std::uint8_t ihdr[13];
    put32(ihdr, static_cast<std::uint32_t>(image.width));
    put32(ihdr + 4, static_cast<std::uint32_t>(image.height));
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 6;  // RGBA
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // not interlaced
    chunk(sink, "IHDR", ihdr, sizeof ihdr);
    for (std::size_t at = 0; at < packed; at += kIdatBytes)
        chunk(sink, "IDAT", zlib.get() + at, std::min(kIdatBytes, packed - at));
    chunk(sink, "IEND", nullptr, 0);
}

} // namespace image
