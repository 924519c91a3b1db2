#include "WebP.h"

#include "ImageError.h"

#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace image {

std::vector<std::uint8_t> encodeWebp(const render::RgbaImage& image, int quality) {
    if (image.width < 1 || image.height < 1 || image.width > kMaxWebpEdge ||
        image.height > kMaxWebpEdge) {
        throw BitmapSavingFailed("A WebP file holds at most " + std::to_string(kMaxWebpEdge) +
                                 " x " + std::to_string(kMaxWebpEdge) + " pixels, not " +
                                 std::to_string(image.width) + " x " +
                                 std::to_string(image.height));
    }
    // WebP stores straight alpha; the renderer's edges carry premultiplied colour.
    std::vector<std::uint8_t> straight(image.rgba.size());
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        if (a == 255) {
            std::memcpy(&straight[i], &image.rgba[i], 4);
        } else if (a != 0) {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = (image.rgba[i + c] * 255u + a / 2) / a;
                straight[i + c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            straight[i + 3] = static_cast<std::uint8_t>(a);
        }
    }
    std::uint8_t* out = nullptr;
    const int stride = image.width * 4;
    const std::size_t size =
        quality < 0
            ? WebPEncodeLosslessRGBA(straight.data(), image.width, image.height, stride, &out)
            : WebPEncodeRGBA(straight.data(), image.width, image.height, stride,
                             static_cast<float>(quality), &out);
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(out, &WebPFree);
    if (size == 0 || !out) throw std::bad_alloc(); // the encoder fails only for want of memory
    return {out, out + size};
}

} // namespace image
