#include "Downsample.h"
#include "PortableMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace render {
namespace {

float toLinear(float v) { // sRGB transfer, v in [0, 1]
    return v <= 0.04045f ? v / 12.92f : scene::portable::pow((v + 0.055f) / 1.055f, 2.4f);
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
    return downsampleLinear(
        PixelView{source.width, source.height, source.width * 4, source.rgba.data()}, fx, fy);
}

RgbaImage downsampleLinear(const PixelView& source, int fx, int fy) {
    const int w = source.width / fx, h = source.height / fy;
    RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
    const float n = static_cast<float>(fx * fy);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            LinearMean mean;
            for (int sy = 0; sy < fy; ++sy) {
                const std::uint8_t* p =
                    source.rgba + static_cast<std::size_t>(y * fy + sy) * source.bytesPerLine +
                    static_cast<std::size_t>(x) * fx * 4;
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

namespace render {
namespace {

// A pixel in linear light, premultiplied: the colour of its covered part times its coverage.
struct Light {
    float r = 0, g = 0, b = 0, a = 0;
};

Light lightOf(const std::uint8_t* p) {
    Light l;
    const unsigned a = p[3];
    if (a == 0) return l;
    const auto& lin = linearOfByte();
    float c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = a == 255
                   ? lin[p[i]]
                   : toLinear(std::min(1.0f, static_cast<float>(p[i]) / static_cast<float>(a)));
    }
    l.a = static_cast<float>(a) / 255.0f;
    l.r = c[0] * l.a;
    l.g = c[1] * l.a;
    l.b = c[2] * l.a;
    return l;
}

void writeLight(std::uint8_t* o, const Light& l) {
    const int a = static_cast<int>(std::lround(std::clamp(l.a, 0.0f, 1.0f) * 255.0f));
    if (a == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        return;
    }
    const auto& back = byteOfLinear();
    const float colour[3] = {l.r, l.g, l.b};
    for (int c = 0; c < 3; ++c) {
        const float straight = std::clamp(colour[c] / l.a, 0.0f, 1.0f);
        const int s = back[static_cast<std::size_t>(std::lround(straight * kSteps))];
        o[c] = static_cast<std::uint8_t>((s * a + 127) / 255);
    }
    o[3] = static_cast<std::uint8_t>(a);
}

} // namespace

void setEdgeCoverage(RgbaImage& picture, const RgbaImage* boxAlone,
                     std::span<const scene::EdgePixel> edges) {
    if (boxAlone && (boxAlone->width != picture.width || boxAlone->height != picture.height))
        throw std::invalid_argument("setEdgeCoverage: images of different sizes");
    // Every pixel is worked out from the pixels as rendered and only then written, so that no
    // neighbour consulted has been rewritten already.
    const RgbaImage& rendered = picture;
    const RgbaImage& box = boxAlone ? *boxAlone : rendered;
    std::vector<std::array<std::uint8_t, 4>> exactPixels(edges.size());
    std::vector<bool> changed(edges.size(), false);
    const auto inView = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < picture.width && y < picture.height;
    };
    // The box's own colour at full coverage, straight, in linear light.
    const auto boxColour = [&](int x, int y, Light& colour) {
        const std::uint8_t* q = box.pixel(x, y);
        if (q[3] == 0) {
            // No sample hit the box here: its nearest neighbour that one did.
            int best = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (inView(x + dx, y + dy) && box.pixel(x + dx, y + dy)[3] > best) {
                        best = box.pixel(x + dx, y + dy)[3];
                        q = box.pixel(x + dx, y + dy);
                    }
            if (best == 0) return false;
        }
        const Light l = lightOf(q);
        colour = {l.r / l.a, l.g / l.a, l.b / l.a, 1};
        return true;
    };
    // What lies beneath the box at a pixel, premultiplied: its samples that missed the box.
    const auto beneathAt = [&](int x, int y, Light& under) {
        const std::uint8_t* q = box.pixel(x, y);
        if (q[3] == 255) return false;
        const Light p = lightOf(rendered.pixel(x, y)), b = lightOf(q);
        const float rest = 1 - b.a;
        under.a = std::clamp((p.a - b.a) / rest, 0.0f, 1.0f);
        under.r = std::clamp((p.r - b.r) / rest, 0.0f, under.a);
        under.g = std::clamp((p.g - b.g) / rest, 0.0f, under.a);
        under.b = std::clamp((p.b - b.b) / rest, 0.0f, under.a);
        return true;
    };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const scene::EdgePixel& e = edges[i];
        if (!inView(e.x, e.y)) continue;
        const int exact = static_cast<int>(std::lround(e.coverage * 255.0f));
        // As exact as eight bits hold already.
        if (box.pixel(e.x, e.y)[3] == exact) continue;
        Light colour;
        if (!boxColour(e.x, e.y, colour)) continue;
        Light under;
        if (boxAlone && !beneathAt(e.x, e.y, under)) {
            // Every sample hit the box: beneath it looks as beside it.
            int least = 255;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (inView(e.x + dx, e.y + dy) && box.pixel(e.x + dx, e.y + dy)[3] < least) {
                        least = box.pixel(e.x + dx, e.y + dy)[3];
                        beneathAt(e.x + dx, e.y + dy, under);
                    }
        }
        const float c = e.coverage, rest = 1 - c;
        writeLight(exactPixels[i].data(),
                   {c * colour.r + rest * under.r, c * colour.g + rest * under.g,
                    c * colour.b + rest * under.b, c + rest * under.a});
        changed[i] = true;
    }
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (changed[i])
            std::memcpy(picture.pixel(edges[i].x, edges[i].y), exactPixels[i].data(), 4);
    }
}

} // namespace render
