#include "PngWriter.h"

#include "PngFilter.h"
#include "Process.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace image {
namespace {

// libdeflate's level 6 packs box shots within a percent of zlib's level 6 in about 40 % of
// the time; a compressor holds some hundreds of KiB of tables, kept per thread.
constexpr int kLevel = 6;
// Rows filtered by one thread at a time; below this a picture is filtered on the calling thread.
constexpr long long kRowsBytesPerThread = 4ll << 20;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// What each encoding thread keeps from picture to picture: a compressor, and the small buffers
// of ZeroedBuffer below.
struct EncoderScratch {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
    std::vector<std::uint8_t> kept[2];
};

EncoderScratch& scratch() {
    static platform::ThreadSlot* const slot =
        new platform::ThreadSlot([](void* p) { delete static_cast<EncoderScratch*>(p); });
    auto* s = static_cast<EncoderScratch*>(slot->get());
    if (!s) {
        auto made = std::make_unique<EncoderScratch>();
        slot->set(made.get());
        s = made.release();
    }
    return *s;
}

libdeflate_compressor* compressor() {
    EncoderScratch& s = scratch();
    if (!s.compressor) s.compressor.reset(libdeflate_alloc_compressor(kLevel));
    if (!s.compressor) throw std::bad_alloc();
    return s.compressor.get();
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
            std::vector<std::uint8_t>& v = scratch().kept[slot];
            if (v.size() < size_) v.resize(size_);
            std::memset(v.data(), 0, size_);
            data_ = v.data();
            return;
        }
        void* p = platform::reservePages(size_, true);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
    }
    ~ZeroedBuffer() {
        if (size_ > kKeptBytes) platform::releasePages(data_, size_);
    }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    std::uint8_t* get() const { return data_; }

private:
    static constexpr std::size_t kKeptBytes = 8 << 20;
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
};

// Filters rows [first, last) of the image into the PNG's filtered stream.
void filterRows(const render::RgbaImage& image, int first, int last, std::uint8_t* filtered) {
    png::filterRows(image.pixel(0, first), first > 0 ? image.pixel(0, first - 1) : nullptr,
                    image.width, last - first,
                    filtered + static_cast<std::size_t>(first) * (image.width * 4u + 1));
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
    png::writeHeader(sink, image.width, image.height);
    for (std::size_t at = 0; at < packed; at += png::kIdatBytes)
        png::chunk(sink, "IDAT", zlib.get() + at, std::min(png::kIdatBytes, packed - at));
    png::chunk(sink, "IEND", nullptr, 0);
}

} // namespace image
