#pragma once

// Small equirectangular environments written by the tests themselves: a Radiance HDR file's
// bytes (flat RGBE scanlines, as every reader takes them), a dim room with a bright patch.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace envbytes {

using Radiance = std::function<std::array<float, 3>(int x, int y)>;

inline std::string radianceHdr(int width, int height, const Radiance& at) {
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) +
                      " +X " + std::to_string(width) + "\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::array<float, 3> c = at(x, y);
            const float most = std::max({c[0], c[1], c[2]});
            if (most < 1e-32f) {
                out.append(4, '\0');
                continue;
            }
            int e = 0;
            const float scale = std::frexp(most, &e) * 256.0f / most;
            for (const float v : c)
                out += static_cast<char>(static_cast<unsigned char>(v * scale));
            out += static_cast<char>(e + 128);
        }
    return out;
}

// A dim room, and a patch 50 times as bright around the map's point (s, t), 0..1 each.
inline Radiance patchAt(int width, int height, double s, double t) {
    return [=](int x, int y) -> std::array<float, 3> {
        const double ds = (x + 0.5) / width - s, dt = (y + 0.5) / height - t;
        return std::abs(ds) < 0.08 && std::abs(dt) < 0.15 ? std::array<float, 3>{5, 5, 5}
                                                          : std::array<float, 3>{0.1f, 0.1f, 0.1f};
    };
}

} // namespace envbytes
