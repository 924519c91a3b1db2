#pragma once

// What the tests that read a rendered shot's pixels share: pictures of flat colours with marks
// on them, colours compared within a few levels, and one headless renderer for a suite.
#include "HeadlessContext.h"
#include "Renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace drawn {

using Rgb = std::array<int, 3>;

// A picture of one colour with rectangles of others laid on it.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> rgba;
    Picture(int w, int h, Rgb fill) : width(w), height(h), rgba(std::size_t(w) * h * 4) {
        paint(0, 0, w, h, fill);
    }
    void paint(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, c);
    }
    void set(int x, int y, Rgb c) {
        std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]);
        p[3] = 255;
    }
    render::PixelView view() const { return {width, height, width * 4, rgba.data()}; }
};

inline Rgb rgbOf(const std::uint8_t* p) {
    return {p[0], p[1], p[2]};
}

// Whether two colours differ by at most `by` levels in each channel.
inline bool near(Rgb a, Rgb b, int by) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > by) return false;
    return true;
}

// One renderer on an offscreen context for all of a suite's tests, as starting one costs far
// more than a shot.
class RendererSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context.emplace();
        renderer.emplace(render::HeadlessContext::getProcAddress);
    }
    static void TearDownTestSuite() {
        renderer.reset();
        context.reset();
    }
    static inline std::optional<render::HeadlessContext> context;
    static inline std::optional<render::Renderer> renderer;
};

} // namespace drawn
