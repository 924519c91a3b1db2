// Draws the two built-in pictures: flowing, marbled wave lines, one medium blue, one dark blue.
// Run by the build, so the repository carries only this program, not the pictures.

#include "FileWrite.h"
#include "Png.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

// Wave intensity at a point of the unit square; the same function for both pictures, so the
// small side picture shows the same pattern as the large main one.
double marble(double nx, double ny) {
    const double x = nx * 6.0, y = ny * 6.0;
    const double warp =
        0.9 * std::sin(1.7 * y + 0.8 * std::sin(2.3 * x)) + 0.5 * std::sin(3.1 * x - 1.3 * y);
    const double phase =
        (x + 0.6 * y) * 3.0 + 2.2 * warp + 0.7 * std::sin(5.0 * y + 1.5 * std::sin(4.0 * x));
    const double t = 0.5 + 0.5 * std::sin(phase);
    return t * t * t; // thin bright veins on a darker ground
}

render::RgbaImage draw(int size, Rgb average, Rgb swing) {
    std::vector<double> t(static_cast<size_t>(size) * size);
    double mean = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double v = marble((x + 0.5) / size, (y + 0.5) / size);
            t[static_cast<size_t>(y) * size + x] = v;
            mean += v;
        }
    }
    mean /= static_cast<double>(t.size());
    render::RgbaImage img{size, size, std::vector<std::uint8_t>(t.size() * 4)};
    const auto channel = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const double d = t[i] - mean;
        img.rgba[i * 4 + 0] = channel(average.r + d * swing.r);
        img.rgba[i * 4 + 1] = channel(average.g + d * swing.g);
        img.rgba[i * 4 + 2] = channel(average.b + d * swing.b);
        img.rgba[i * 4 + 3] = 255;
    }
    return img;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_pictures MAIN.png SIDE.png\n");
        return 2;
    }
    try {
        // Every start decodes the main picture, so it is packed for decoding speed.
        image::writeFileAtomically(
            argv[1], image::encodePngForFastDecoding(draw(2501, {47, 111, 172}, {70, 90, 80}), 9));
        image::writeFileAtomically(
            argv[2], image::encodePngForFastDecoding(draw(250, {28, 66, 106}, {45, 70, 75}), 9));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_pictures: %s\n", e.what());
        return 1;
    }
    return 0;
}
