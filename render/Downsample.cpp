#include "Downsample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace render {
namespace {

float toLinear(float v) { // sRGB transfer, v in [0, 1]
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

const std::array<float, 256>& linearOfByte() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<std::size_t>(i)] = toLinear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

// Linear light back to an 8-bit value, through a fine table: 2^16 steps keep the dark end,
// where the curve is steepest, exact to the byte.
constexpr int kSteps = 1 << 16;
const std::vector<std::uint8_t>& byteOfLinear() {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(kSteps + 1);
        const auto& lin = linearOfByte();
        int b = 0;
        for (int i = 0; i <= kSteps; ++i) {
            const float v = static_cast<float>(i) / kSteps;
            // The byte whose linear value lies nearest.
            while (b < 255 && std::abs(lin[static_cast<std::size_t>(b + 1)] - v) <=
                                  std::abs(lin[static_cast<std::size_t>(b)] - v)) {
                ++b;
            }
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
        }
        return t;
    }();
    return table;
}

// One output pixel's mean of source pixels in linear light: coverage as it is, colour as light
// weighted by its coverage.
class LinearMean {
public:
    void add(const std::uint8_t* p) {
        const unsigned a = p[3];
        if (a == 0) return;
        alpha += static_cast<float>(a);
        const auto& lin = linearOfByte();
        for (int c = 0; c < 3; ++c) {
            // The sample's own colour, weighted by its coverage.
            const float straight =
                a == 255
                    ? lin[p[c]]
                    : toLinear(std::min(1.0f, static_cast<float>(p[c]) / static_cast<float>(a)));
            light[c] += straight * static_cast<float>(a);
        }
    }

    // Writes the mean of n added pixels, premultiplied again.
    void write(std::uint8_t* o, float n) const {
        if (alpha == 0) return;
        const auto& back = byteOfLinear();
        const int a = static_cast<int>(std::lround(alpha / n));
        for (int c = 0; c < 3; ++c) {
            const float mean = light[c] / alpha; // straight, linear
            const int i = static_cast<int>(std::lround(std::min(mean, 1.0f) * kSteps));
            const int straight = back[static_cast<std::size_t>(i)];
            o[c] = static_cast<std::uint8_t>((straight * a + 127) / 255);
        }
        o[3] = static_cast<std::uint8_t>(a);
    }

private:
    float alpha = 0, light[3] = {0, 0, 0};
};

} // namespace

RgbaImage downsampleLinear(const RgbaImage& source, int fx, int fy) {
    const int w = source.width / fx, h = source.height / fy;
    RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
    const float n = static_cast<float>(fx * fy);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            LinearMean mean;
            for (int sy = 0; sy < fy; ++sy) {
                const std::uint8_t* p = source.pixel(x * fx, y * fy + sy);
                for (int sx = 0; sx < fx; ++sx, p += 4)
                    mean.add(p);
            }
            mean.write(out.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4, n);
        }
    }
    return out;
}

RgbaImage averageLinear(std::span<const RgbaImage> frames) {
    if (frames.empty()) return {};
    const int w = frames[0].width, h = frames[0].height;
    for (const RgbaImage& f : frames) {
        if (f.width != w || f.height != h)
            throw std::invalid_argument("averageLinear: frames of different sizes");
    }
    RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
    const float n = static_cast<float>(frames.size());
    const std::size_t bytes = out.rgba.size();
    for (std::size_t i = 0; i < bytes; i += 4) {
        LinearMean mean;
        for (const RgbaImage& f : frames)
            mean.add(f.rgba.data() + i);
        mean.write(out.rgba.data() + i, n);
    }
    return out;
}

} // namespace render
