/*
 * Loops over write() until a buffer is out, and turns each vector overload into a producer that
 * calls its sink once, so vectors and streamed bytes share one writing path.
 */
#include "FileWrite.h"

#include "Files.h"
#include "ImageError.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace image {

std::string systemMessage(int error) {
    return platform::systemMessage(error);
}

int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // In pieces a 32-bit count holds, as some systems' write() takes no more.
        const std::size_t piece = std::min<std::size_t>(size - done, 1u << 30);
        const auto n = ::write(fd, data + done, static_cast<unsigned>(piece));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing sets no errno, so EIO stands in; trying again could loop
        // forever.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void writeToStandardOutput(const std::vector<std::uint8_t>& bytes) {
    // An empty vector still reaches the sink, where writeAll returns 0 without calling write().
    writeToStandardOutput([&bytes](const ByteSink& sink) { sink(bytes.data(), bytes.size()); });
}

void writeToStandardOutput(const ByteProducer& produce) {
    produce([](const std::uint8_t* data, std::size_t size) {
        // Goes straight to descriptor 1, so text still held in stdio buffers is not flushed first.
        if (const int e = writeAll(1, data, size); e != 0) {
            throw WriteError("standard output", systemMessage(e));
        }
    });
}

void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFileAtomically(path, [&bytes](const ByteSink& sink) { sink(bytes.data(), bytes.size()); });
}

} // namespace image
