/*
 * Reads an OpenEXR picture held in memory and feeds it row by row to an EnvironmentFit, whose
 * result is returned. exrSize walks the raw header itself, so readExr can have the size checked
 * before the library sees a byte. Only then are the library's limits set, the bytes wrapped as a
 * stream and the pixels decoded in bands. Failures leave as EnvironmentFileError carrying the
 * picture's name.
 */
#include "EnvironmentFit.h"
#include "EnvironmentReaders.h"

#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <Iex.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace render {
namespace {

// The bytes as a stream OpenEXR reads; reading past their end throws as a file's end would.
class Bytes : public Imf::IStream {
public:
    // Keeps the pointer without copying, so the bytes must outlive the stream.
    Bytes(const std::uint8_t* data, std::size_t size)
        : Imf::IStream("environment"), data_(data), size_(size) {}
    bool read(char c[], int n) override {
        // The min keeps the subtraction from wrapping after a seek past the end: with size_ 100
        // and at_ 101, 0 bytes remain.
        if (n < 0 || static_cast<std::size_t>(n) > size_ - std::min(at_, size_))
            throw Iex::InputExc("the file ends early");
        std::memcpy(c, data_ + at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        // False once the last byte is taken; that read itself still succeeded.
        return at_ < size_;
    }
    std::uint64_t tellg() override { return at_; }
    void seekg(std::uint64_t pos) override {
        // A seek never throws; one past the end is parked at size_ + 1, and the next read of a
        // byte throws.
        at_ = static_cast<std::size_t>(std::min<std::uint64_t>(pos, size_ + 1));
    }
    void clear() override {}

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// Little-endian whatever the machine, and free of alignment needs: FE FF FF FF gives -2, as window
// corners may be negative.
std::int32_t int32At(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// OpenEXR sizes what it reads by the header's data window: one too large for any environment
// (in any part) is refused by its sanity check before it takes memory for it.
void limitOpenExr() {
    static std::once_flag once;
    // The limits are static in the library and hold for the whole process, hence set once even
    // with several threads reading.
    std::call_once(once, [] {
        Imf::Header::setMaxImageSize(32768, 32768);
        Imf::Header::setMaxTileSize(8192, 8192);
    });
}

} // namespace

bool readsOpenExr() {
    return true;
}

void exrSize(const std::uint8_t* data, std::size_t size, const std::string& name, int& width,
             int& height) {
    // The first header's attributes, name, type, size and value each, up to an empty name.
    const auto fail = [&name](const std::string& why) {
        throw EnvironmentFileError(name + ": not an OpenEXR picture that can be read (" + why +
                                   ")");
    };
    std::size_t at = 8;
    const auto text = [&]() {
        const std::size_t start = at;
        while (at < size && data[at] != 0)
            ++at;
        if (at >= size) fail("the header ends early");
        // The count uses at before the increment, which then steps over the terminator, so at
        // never exceeds size.
        return std::string(reinterpret_cast<const char*>(data + start), at++ - start);
    };
    if (size < 8) fail("the header ends early");
    for (;;) {
        const std::string attribute = text();
        if (attribute.empty()) break;
        const std::string type = text();
        if (size - at < 4) fail("the header ends early");
        const std::int32_t length = int32At(data + at);
        at += 4;
        if (length < 0 || static_cast<std::size_t>(length) > size - at)
            fail("the header ends early");
        if (attribute == "dataWindow" && type == "box2i" && length == 16) {
            // Both corners are inclusive, so 0 to 4095 is 4096 wide; 64 bits hold the difference
            // of any two corners.
            const long long w =
                static_cast<long long>(int32At(data + at + 8)) - int32At(data + at) + 1;
            const long long h =
                static_cast<long long>(int32At(data + at + 12)) - int32At(data + at + 4) + 1;
            if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX)
                fail("its data window is empty or too large");
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            return;
        }
        at += static_cast<std::size_t>(length);
    }
    fail("its header has no data window");
}

EnvironmentRead readExr(const std::uint8_t* data, std::size_t size, const std::string& name) {
    int width = 0, height = 0;
    exrSize(data, size, name, width, height);
    checkEnvironmentSize(width, height, name);
    limitOpenExr();
    try {
        Bytes stream(data, size);
        Imf::RgbaInputFile file(stream);
        const Imath::Box2i window = file.dataWindow();
        if (window.max.x - window.min.x + 1 != width || window.max.y - window.min.y + 1 != height)
            throw EnvironmentFileError(name + ": its header says two sizes");
        EnvironmentFit fit(width, height);
        constexpr int kBand = 16;
        std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * kBand);
        std::vector<float> row(static_cast<std::size_t>(width) * 3);
        for (int y0 = 0; y0 < height; y0 += kBand) {
            // The last band may be short: a height of 40 gives 16, 16 and 8 rows.
            const int rows = std::min(kBand, height - y0);
            // With min.x -2, top 16 and width 100, the base is band + 2 - 1600, so pixel (-2, 16)
            // lands on band[0].
            const int top = window.min.y + y0;
            // OpenEXR addresses the frame buffer by the file's own coordinates.
            file.setFrameBuffer(band.data() - window.min.x -
                                    static_cast<std::ptrdiff_t>(top) * width,
                                1, static_cast<std::size_t>(width));
            file.readPixels(top, top + rows - 1);
            for (int y = 0; y < rows; ++y) {
                const Imf::Rgba* from = band.data() + static_cast<std::size_t>(y) * width;
                for (int x = 0; x < width; ++x) {
                    row[static_cast<std::size_t>(x) * 3] = from[x].r;
                    row[static_cast<std::size_t>(x) * 3 + 1] = from[x].g;
                    row[static_cast<std::size_t>(x) * 3 + 2] = from[x].b;
                }
                fit.addRow(row.data(), 3);
            }
        }
        return fit.finish(name);
    } catch (const EnvironmentFileError&) {
        // Already names the picture, so it passes on without a second wrapping.
        throw;
    } catch (const std::exception& e) {
        throw EnvironmentFileError(name + ": the OpenEXR picture cannot be read (" + e.what() +
                                   ")");
    }
}

} // namespace render
