#include "PngStream.h"

#include "PngFilter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace image {
namespace {

// Blocks this large keep the threads busy for tens of milliseconds each; starting each on its
// own thread costs well under one of those.
constexpr std::size_t kBlockBytes = 4 << 20;
// Blocks being packed at once, whatever the machine's cores: each holds its rows, their filtered
// copy and its deflated bytes, some 12 MiB, so that the writer's share of a shot's memory is the
// same on every machine. Past four the renderer, not the writer, is what a large shot waits for.
constexpr unsigned kMostInFlight = 4;
// Independent blocks cannot refer back into the block before: at this size that costs a few
// hundredths of a percent of the file.
constexpr int kLevel = 6;

struct Deflated {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;
    std::size_t inputBytes = 0;
};

// Un-premultiplies and filters rows (with the row above them, if any) and deflates them as a
// raw block that ends on a byte boundary, the stream's end when last.
Deflated packBlock(const std::vector<std::uint8_t>& rows, const std::vector<std::uint8_t>& above,
                   int width, int count, bool last) {
    const std::size_t n = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> filtered((n + 1) * static_cast<std::size_t>(count), 0);
    png::filterRows(rows.data(), above.empty() ? nullptr : above.data(), width, count,
                    filtered.data());

    Deflated out;
    out.inputBytes = filtered.size();
    out.adler =
        static_cast<std::uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    out.bytes.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = out.bytes.data();
    z.avail_out = static_cast<uInt>(out.bytes.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const std::size_t made = out.bytes.size() - z.avail_out;
    deflateEnd(&z);
    if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::bad_alloc();
    out.bytes.resize(made);
    return out;
}

} // namespace

struct PngStream::State {
    int width, height;
    ByteSink sink;
    std::size_t rowBytes;
    int blockRows;
    unsigned maxInFlight;

    int rowsIn = 0;
    std::vector<std::uint8_t> block; // premultiplied rows of the block being gathered
    int blockCount = 0;
    std::vector<std::uint8_t> above; // the row above the block being gathered
    std::deque<std::future<Deflated>> inFlight;
    std::uint32_t adler = 1;
    std::vector<std::uint8_t> pending; // zlib stream bytes not yet in an IDAT

    State(int w, int h, ByteSink s)
        : width(w), height(h), sink(std::move(s)), rowBytes(static_cast<std::size_t>(w) * 4),
          blockRows(static_cast<int>(std::max<std::size_t>(1, kBlockBytes / rowBytes))),
          maxInFlight(std::clamp(std::thread::hardware_concurrency(), 2u, kMostInFlight)) {}

    ~State() {
        for (auto& f : inFlight)
            if (f.valid()) f.wait();
    }

    void flushIdat(bool all) {
        std::size_t at = 0;
        while (pending.size() - at >= png::kIdatBytes || (all && at < pending.size())) {
            const std::size_t size = std::min(png::kIdatBytes, pending.size() - at);
            png::chunk(sink, "IDAT", pending.data() + at, size);
            at += size;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void takeOldest() {
        Deflated d = inFlight.front().get();
        inFlight.pop_front();
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, d.adler, static_cast<z_off_t>(d.inputBytes)));
        pending.insert(pending.end(), d.bytes.begin(), d.bytes.end());
        flushIdat(false);
    }

    void submitBlock() {
        const bool last = rowsIn == height;
        if (inFlight.size() >= maxInFlight) takeOldest();
        std::vector<std::uint8_t> rows = std::move(block);
        std::vector<std::uint8_t> rowAbove = above;
        // The next block's row above is this block's last row.
        above.assign(rows.end() - static_cast<std::ptrdiff_t>(rowBytes), rows.end());
        const int count = blockCount;
        inFlight.push_back(
            std::async(std::launch::async,
                       [rows = std::move(rows), rowAbove = std::move(rowAbove), w = width, count,
                        last] { return packBlock(rows, rowAbove, w, count, last); }));
        block.clear();
        blockCount = 0;
    }
};

PngStream::PngStream(int width, int height, ByteSink sink)
    : d(std::make_unique<State>(width, height, std::move(sink))) {
    png::writeHeader(d->sink, width, height);
    d->pending = {0x78, 0x9c}; // zlib header: deflate, 32 KiB window, default level
}

PngStream::~PngStream() = default;

void PngStream::addRows(const std::uint8_t* rows, int count) {
    while (count > 0) {
        const int take = std::min(count, d->blockRows - d->blockCount);
        d->block.insert(d->block.end(), rows, rows + static_cast<std::size_t>(take) * d->rowBytes);
        d->blockCount += take;
        d->rowsIn += take;
        rows += static_cast<std::size_t>(take) * d->rowBytes;
        count -= take;
        if (d->blockCount == d->blockRows || d->rowsIn == d->height) d->submitBlock();
    }
}

void PngStream::finish() {
    while (!d->inFlight.empty())
        d->takeOldest();
    std::uint8_t adler[4];
    png::put32(adler, d->adler);
    d->pending.insert(d->pending.end(), adler, adler + 4);
    d->flushIdat(true);
    png::chunk(d->sink, "IEND", nullptr, 0);
}

} // namespace image
