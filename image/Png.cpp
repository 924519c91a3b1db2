#include "Png.h"

#include "ImageError.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace image {
namespace {

// A stronger zlib level buys a few percent of file size for several times the encoding time;
// exports must stay interactive.
constexpr int kCompressionLevel = 6;

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// Rendered edges carry premultiplied colour; dividing it back out keeps anti-aliased edges
// from darkening when the PNG is composited as straight alpha.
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

std::string reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    throw FCreateError("Cannot create file \"" + path + "\". " + reason(error));
}

mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

} // namespace

static std::vector<std::uint8_t> encode(const render::RgbaImage& image, int level, int filters) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        throw BitmapSavingFailed("Error saving Bitmap to png");
    }
    std::vector<std::uint8_t> row(static_cast<size_t>(image.width) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw BitmapSavingFailed("Error saving Bitmap to png");
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        unpremultiplyRow(image.pixel(0, y), row.data(), image.width);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> encodePng(const render::RgbaImage& image) {
    return encode(image, kCompressionLevel, -1);
}

std::vector<std::uint8_t> encodePngForFastDecoding(const render::RgbaImage& image, int level) {
    return encode(image, level, PNG_FILTER_SUB);
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string target = fs::absolute(path, ec).lexically_normal().string();
    if (ec) target = path;
    // Replace what a link points to, not the link itself.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) cannotCreate(target, EISDIR);
    if (exists && ::access(target.c_str(), W_OK) != 0) cannotCreate(target, errno);
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());

    const fs::path p(target);
    std::string tmp = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) cannotCreate(target, errno);

    const auto abandon = [&](auto&& thrower) {
        ::close(fd);
        ::unlink(tmp.c_str());
        thrower();
    };
    ::fchmod(fd, mode);
    if (!writeAll(fd, bytes)) abandon([] { throw WriteError("Stream write error"); });
    if (::fsync(fd) != 0) abandon([] { throw WriteError("Stream write error"); });
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        throw WriteError("Stream write error");
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        cannotCreate(target, e);
    }
}

} // namespace image
