/*
 * Decodes a Radiance HDR file held in memory into an environment, using stb. radianceSize reads
 * the size from the header, and readRadiance checks it before any pixels are decoded. The pixels
 * then come through callbacks over a Source and go row by row into an EnvironmentFit, whose finish
 * gives the result.
 */
#include "EnvironmentFit.h"
#include "EnvironmentReaders.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

// Only stb's Radiance reader, its functions private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#include <stb_image.h>

namespace render {
namespace {

// stb reads past a file's end as zeros; the callbacks tell a truncated file from a whole one
// by whether it asked for more once none was left.
struct Source {
    // Borrowed: the bytes must outlive the decoding. at never passes size, so size - at cannot
    // wrap round.
    const std::uint8_t* data;
    std::size_t size, at = 0;
    bool ranOut = false;
};

int readSome(void* user, char* into, int count) {
    auto* s = static_cast<Source*>(user);
    const std::size_t n = std::min(static_cast<std::size_t>(count), s->size - s->at);
    // A short read is normal at the end; only one that gets nothing counts. 300 bytes asked for
    // 128 at a time give 128, 128, 44, then 0, and the fourth request sets ranOut.
    if (n == 0 && count > 0) s->ranOut = true;
    std::memcpy(into, s->data + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}
void skipSome(void* user, int count) {
    auto* s = static_cast<Source*>(user);
    if (count < 0) {
        s->at -= std::min(s->at, static_cast<std::size_t>(-count));
    } else {
        s->at += std::min(s->size - s->at, static_cast<std::size_t>(count));
    }
}
int atEnd(void* user) {
    const auto* s = static_cast<Source*>(user);
    return s->at >= s->size ? 1 : 0;
}

} // namespace

void radianceSize(const std::uint8_t* data, std::size_t size, const std::string& name, int& width,
                  int& height) {
    int channels = 0;
    if (size > static_cast<std::size_t>(INT_MAX) ||
        !stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels)) {
        throw EnvironmentFileError(name + ": not a Radiance HDR picture that can be read (" +
                                   stbi_failure_reason() + ")");
    }
}

EnvironmentRead readRadiance(const std::uint8_t* data, std::size_t size, const std::string& name) {
    int width = 0, height = 0;
    radianceSize(data, size, name, width, height);
    checkEnvironmentSize(width, height, name);
    Source source{data, size};
    const stbi_io_callbacks io{readSome, skipSome, atEnd};
    int channels = 0;
    const std::unique_ptr<float, void (*)(void*)> pixels(
        stbi_loadf_from_callbacks(&io, &source, &width, &height, &channels, 3), stbi_image_free);
    if (!pixels) {
        throw EnvironmentFileError(name + ": the Radiance HDR picture cannot be read (" +
                                   stbi_failure_reason() + ")");
    }
    // stb may succeed on a truncated file, its missing pixels read as zeros, so a non-null result
    // is not enough.
    if (source.ranOut) throw EnvironmentFileError(name + ": the file ends before its last row");
    EnvironmentFit fit(width, height);
    for (int y = 0; y < height; ++y)
        fit.addRow(pixels.get() + static_cast<std::size_t>(y) * width * 3, 3);
    return fit.finish(name);
}

} // namespace render
