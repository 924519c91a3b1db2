/*
 * Encodes rendered images as WebP through libwebp's one-call functions. The size is checked first,
 * then the pixels are un-premultiplied into a buffer of their own, encoded, and copied out of the
 * library's memory into a vector.
 */
#include "WebP.h"

#include "ImageError.h"
#include "PngFilter.h"

#include <webp/encode.h>

#include <memory>
#include <new>
#include <string>

namespace image {

void checkWebpSize(int width, int height) {
    // Both limits are inclusive: 16383 x 1 passes, 16384 x 1 throws.
    if (width < 1 || height < 1 || width > kMaxWebpEdge || height > kMaxWebpEdge) {
        throw BitmapSavingFailed("A WebP file holds at most " + std::to_string(kMaxWebpEdge) +
                                 " x " + std::to_string(kMaxWebpEdge) + " pixels, not " +
                                 std::to_string(width) + " x " + std::to_string(height));
    }
}

std::vector<std::uint8_t> encodeWebp(const render::RgbaImage& image, int quality) {
    checkWebpSize(image.width, image.height);
    // WebP stores straight alpha, divided out of the renderer's pixels as for PNG.
    std::vector<std::uint8_t> straight(image.rgba.size());
    for (int y = 0; y < image.height; ++y) {
        // Written to a second buffer, since the caller's image is const and must stay
        // premultiplied.
        png::unpremultiplyRow(image.pixel(0, y),
                              straight.data() + static_cast<std::size_t>(y) * image.width * 4,
                              image.width);
    }
    std::uint8_t* out = nullptr;
    const int stride = image.width * 4;
    const std::size_t size =
        quality < 0
            ? WebPEncodeLosslessRGBA(straight.data(), image.width, image.height, stride, &out)
            : WebPEncodeRGBA(straight.data(), image.width, image.height, stride,
                             static_cast<float>(quality), &out);
    // libwebp allocates the output and WebPFree must release it. Taking ownership before the check
    // and the copy below frees it even when either throws.
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(out, &WebPFree);
    if (size == 0 || !out) throw std::bad_alloc(); // the encoder fails only for want of memory
    return {out, out + size};
}

} // namespace image
