#include "Environment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace render {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Dir {
    double a, u, d;
};

Dir operator*(double k, Dir v) {
    return {k * v.a, k * v.u, k * v.d};
}
Dir operator+(Dir x, Dir y) {
    return {x.a + y.a, x.u + y.u, x.d + y.d};
}
double dot(Dir x, Dir y) {
    return x.a * y.a + x.u * y.u + x.d * y.d;
}
Dir cross(Dir x, Dir y) {
    return {x.u * y.d - x.d * y.u, x.d * y.a - x.a * y.d, x.a * y.u - x.u * y.a};
}
Dir unit(Dir v) {
    const double n = std::sqrt(dot(v, v));
    return n > 0 ? (1 / n) * v : v;
}

// The direction through the map's point (s, t), both 0..1. Seen from inside, as the product
// sees it, a map's columns run to the right as a photograph's do: looking back at the camera
// (-d), its right hand is -a.
Dir directionAt(double s, double t) {
    const double phi = 2 * kPi * (s - 0.5), theta = kPi * t;
    return {-std::sin(theta) * std::sin(phi), std::cos(theta), -std::sin(theta) * std::cos(phi)};
}

// The map's point (s, t) that direction v looks through.
void pointOf(Dir v, double& s, double& t) {
    s = std::atan2(-v.a, -v.d) / (2 * kPi) + 0.5;
    t = std::acos(std::clamp(v.u, -1.0, 1.0)) / kPi;
}

// A lit rectangle of the studio, seen from the product: its middle's direction, its half width
// and half height as tangents of their angles, and its radiance.
struct Panel {
    Dir centre;
    double halfWidth, halfHeight;
    std::array<double, 3> radiance;
};

// How much of direction v the panel covers, 0..1, its edge softened over a hundredth of its
// size as a diffuser's edge is.
double coverOf(const Panel& p, Dir v) {
    const Dir c = unit(p.centre);
    const double z = dot(v, c);
    if (z <= 0) return 0;
    const Dir right = unit(cross({0, 1, 0}, c));
    const Dir up = cross(c, right);
    const double x = std::abs(dot(v, right) / z), y = std::abs(dot(v, up) / z);
    const auto edge = [](double at, double half) {
        const double soft = 0.01 * half;
        return std::clamp((half + soft - at) / (2 * soft), 0.0, 1.0);
    };
    return edge(x, p.halfWidth) * edge(y, p.halfHeight);
}

struct Studio {
    std::vector<Panel> panels;
    // The room round them: above the floor's horizon and below it.
    std::array<double, 3> walls, floor;
    bool sky = false; // an overcast sky: brighter towards the zenith
};

Studio studioOf(BuiltInStudio which) {
    switch (which) {
    case BuiltInStudio::Softbox:
        // The key where the studio look's key light stands (upper left, in front), a weaker
        // fill to the right and a narrow rim behind, in a dark room.
        return {{{{-0.45, 0.55, -0.82}, 0.32, 0.24, {10, 10, 10}},
                 {{0.75, 0.15, -0.65}, 0.45, 0.35, {1.6, 1.6, 1.6}},
                 {{0.35, 0.45, 0.82}, 0.1, 0.38, {8, 8, 8}}},
                {0.03, 0.03, 0.03},
                {0.04, 0.04, 0.04},
                false};
    case BuiltInStudio::Window:
        // One large window to the left, daylight a little cooler than the warm room.
        return {{{{-0.85, 0.3, -0.35}, 0.6, 0.75, {4.6, 4.8, 5.0}}},
                {0.09, 0.08, 0.07},
                {0.07, 0.06, 0.05},
                false};
    case BuiltInStudio::Overcast:
        return {{}, {0.6, 0.62, 0.65}, {0.12, 0.12, 0.12}, true};
    case BuiltInStudio::Tent:
        return {{}, {1, 1, 1}, {1, 1, 1}, false};
    }
    return {};
}

std::array<double, 3> radianceOf(const Studio& studio, Dir v) {
    std::array<double, 3> c = v.u >= 0 ? studio.walls : studio.floor;
    if (studio.sky && v.u >= 0) {
        // The overcast sky's law: three times as bright at the zenith as at the horizon.
        const double k = (1 + 2 * v.u) / 3;
        for (double& x : c)
            x *= k;
    }
    for (const Panel& p : studio.panels) {
        const double cover = coverOf(p, v);
        for (int i = 0; i < 3; ++i)
            c[i] += cover * (p.radiance[i] - c[i]);
    }
    return c;
}

// The n-th of count points of the Hammersley set.
void hammersley(std::uint32_t n, std::uint32_t count, double& x, double& y) {
    std::uint32_t bits = n;
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    x = (n + 0.5) / count;
    y = bits * 2.3283064365386963e-10;
}

// A microfacet normal drawn from the GGX distribution of alpha about z, in z's frame.
Dir ggxSample(double x, double y, double alpha) {
    const double phi = 2 * kPi * x;
    const double a2 = alpha * alpha;
    const double cosTheta = std::sqrt((1 - y) / (1 + (a2 - 1) * y));
    const double sinTheta = std::sqrt(std::max(0.0, 1 - cosTheta * cosTheta));
    return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
}

// The map, halved and halved again by 2 x 2 means, for lookups over wider solid angles.
std::vector<RadianceMap> boxChain(const RadianceMap& map) {
    std::vector<RadianceMap> chain{map};
    while (chain.back().width > 2 && chain.back().height > 1) {
        const RadianceMap& from = chain.back();
        RadianceMap to{from.width / 2, from.height / 2, {}};
        to.rgb.resize(static_cast<std::size_t>(to.width) * to.height * 3);
        for (int y = 0; y < to.height; ++y)
            for (int x = 0; x < to.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int fx, int fy) {
                        return from.rgb[(static_cast<std::size_t>(fy) * from.width + fx) * 3 + c];
                    };
                    to.rgb[(static_cast<std::size_t>(y) * to.width + x) * 3 + c] =
                        static_cast<float>((static_cast<double>(at(2 * x, 2 * y)) +
                                            at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                            at(2 * x + 1, 2 * y + 1)) /
                                           4);
                }
        chain.push_back(std::move(to));
    }
    return chain;
}

// The map's radiance through (s, t), bilinear, round the sides and clamped at the poles.
std::array<double, 3> bilinear(const RadianceMap& m, double s, double t) {
    const double x = s * m.width - 0.5, y = std::clamp(t * m.height - 0.5, 0.0, m.height - 1.0);
    const double fx = std::floor(x), fy = std::floor(y);
    const double wx = x - fx, wy = y - fy;
    const int x0 = ((static_cast<int>(fx) % m.width) + m.width) % m.width;
    const int x1 = (x0 + 1) % m.width;
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, m.height - 1);
    std::array<double, 3> c{};
    for (int i = 0; i < 3; ++i) {
        const auto at = [&](int px, int py) {
            return static_cast<double>(
                m.rgb[(static_cast<std::size_t>(py) * m.width + px) * 3 + i]);
        };
        c[i] = (1 - wy) * ((1 - wx) * at(x0, y0) + wx * at(x1, y0)) +
               wy * ((1 - wx) * at(x0, y1) + wx * at(x1, y1));
    }
    return c;
}

std::array<double, 3> trilinear(const std::vector<RadianceMap>& chain, Dir v, double level) {
    double s = 0, t = 0;
    pointOf(v, s, t);
    level = std::clamp(level, 0.0, static_cast<double>(chain.size() - 1));
    const int lo = static_cast<int>(std::floor(level));
    const int hi = std::min(lo + 1, static_cast<int>(chain.size() - 1));
    const double w = level - lo;
    const std::array<double, 3> a = bilinear(chain[static_cast<std::size_t>(lo)], s, t);
    if (w <= 0) return a;
    const std::array<double, 3> b = bilinear(chain[static_cast<std::size_t>(hi)], s, t);
    return {a[0] + w * (b[0] - a[0]), a[1] + w * (b[1] - a[1]), a[2] + w * (b[2] - a[2])};
}

// Runs rows(from, to) over [0, count) split between the cores: each row its own work, so that the
// bits are the same however many there are.
template <class Rows> void onCores(int count, const Rows& rows) {
    const int threads =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::min(8, count));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(rows, count * t / threads, count * (t + 1) / threads);
    rows(0, count / threads);
    for (std::thread& t : pool)
        t.join();
}

} // namespace

RadianceMap builtInStudio(BuiltInStudio which, int width) {
    const Studio studio = studioOf(which);
    RadianceMap map{width, width / 2, {}};
    map.rgb.resize(static_cast<std::size_t>(map.width) * map.height * 3);
    // Each texel the mean of 4 x 4 points in it, so that a panel's edge falls between texels
    // as it falls on them.
    constexpr int kSub = 4;
    onCores(map.height, [&](int from, int to) {
        for (int y = from; y < to; ++y)
            for (int x = 0; x < map.width; ++x) {
                std::array<double, 3> sum{};
                for (int j = 0; j < kSub; ++j)
                    for (int i = 0; i < kSub; ++i) {
                        const Dir v = directionAt((x + (i + 0.5) / kSub) / map.width,
                                                  (y + (j + 0.5) / kSub) / map.height);
                        const std::array<double, 3> c = radianceOf(studio, v);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += c[k];
                    }
                for (int k = 0; k < 3; ++k)
                    map.rgb[(static_cast<std::size_t>(y) * map.width + x) * 3 + k] =
                        static_cast<float>(sum[k] / (kSub * kSub));
            }
    });
    return map;
}

PrefilteredEnvironment prefilter(const RadianceMap& map) {
    PrefilteredEnvironment env;
    const std::vector<RadianceMap> chain = boxChain(map);
    // Down to 8 x 4: a rougher reflection is as blurred as the diffuse light.
    int levels = 1;
    while ((map.width >> levels) >= 8 && (map.height >> levels) >= 4)
        ++levels;
    env.levels.push_back(map);
    constexpr std::uint32_t kSamples = 128;
    const double texelSolidAngle = 4 * kPi / (static_cast<double>(map.width) * map.height);
    for (int k = 1; k < levels; ++k) {
        const double roughness = static_cast<double>(k) / (levels - 1);
        const double alpha = std::max(roughness * roughness, 1e-4);
        // The samples are the same about every normal: drawn once a level, each with the level
        // of the chain whose texels cover the solid angle it stands for, so that few samples see
        // a smooth light.
        struct Sample {
            Dir h;
            double level;
        };
        std::vector<Sample> samples;
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            double sx = 0, sy = 0;
            hammersley(i, kSamples, sx, sy);
            const Dir h = ggxSample(sx, sy, alpha);
            const double nh = h.d, a2 = alpha * alpha;
            const double denom = nh * nh * (a2 - 1) + 1;
            const double pdf = a2 / (kPi * denom * denom) / 4;
            const double sampleAngle = 1 / (kSamples * pdf);
            samples.push_back(
                {h, std::max(0.5 * std::log2(sampleAngle / texelSolidAngle) + 1, 0.0)});
        }
        RadianceMap level{map.width >> k, map.height >> k, {}};
        level.rgb.resize(static_cast<std::size_t>(level.width) * level.height * 3);
        const auto rows = [&](int from, int to) {
            for (int y = from; y < to; ++y)
                for (int x = 0; x < level.width; ++x) {
                    const Dir n = directionAt((x + 0.5) / level.width, (y + 0.5) / level.height);
                    const Dir helper = std::abs(n.u) < 0.999 ? Dir{0, 1, 0} : Dir{1, 0, 0};
                    const Dir tx = unit(cross(helper, n));
                    const Dir ty = cross(n, tx);
                    std::array<double, 3> sum{};
                    double weight = 0;
                    for (const Sample& sample : samples) {
                        const Dir h = sample.h.a * tx + sample.h.u * ty + sample.h.d * n;
                        const double nh = dot(n, h);
                        const Dir l = (2 * nh) * h + -1.0 * n;
                        const double nl = dot(n, l);
                        if (nl <= 0) continue;
                        const std::array<double, 3> c = trilinear(chain, l, sample.level);
                        for (int j = 0; j < 3; ++j)
                            sum[j] += c[j] * nl;
                        weight += nl;
                    }
                    for (int j = 0; j < 3; ++j)
                        level.rgb[(static_cast<std::size_t>(y) * level.width + x) * 3 + j] =
                            static_cast<float>(weight > 0 ? sum[j] / weight : 0);
                }
        };
        onCores(level.height, rows);
        env.levels.push_back(std::move(level));
    }

    // The diffuse light: for each normal, the cosine-weighted sum of a 64 x 32 copy of the map
    // (its lobe is wide: finer light changes it by less than the copy's texels).
    const RadianceMap* source = &chain.front();
    for (const RadianceMap& m : chain)
        if (m.width >= 64) source = &m;
    std::vector<Dir> dirs(static_cast<std::size_t>(source->width) * source->height);
    std::vector<double> solid(dirs.size());
    for (int y = 0; y < source->height; ++y) {
        const double theta = kPi * (y + 0.5) / source->height;
        for (int x = 0; x < source->width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * source->width + x;
            dirs[i] = directionAt((x + 0.5) / source->width, (y + 0.5) / source->height);
            solid[i] = (2 * kPi / source->width) * (kPi / source->height) * std::sin(theta);
        }
    }
    RadianceMap& e = env.irradiance;
    e = {std::min(64, map.width), std::min(32, map.height), {}};
    e.rgb.resize(static_cast<std::size_t>(e.width) * e.height * 3);
    onCores(e.height, [&](int from, int to) {
        for (int y = from; y < to; ++y)
            for (int x = 0; x < e.width; ++x) {
                const Dir n = directionAt((x + 0.5) / e.width, (y + 0.5) / e.height);
                std::array<double, 3> sum{};
                for (std::size_t i = 0; i < dirs.size(); ++i) {
                    const double c = dot(n, dirs[i]);
                    if (c <= 0) continue;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += source->rgb[i * 3 + k] * c * solid[i];
                }
                for (int k = 0; k < 3; ++k)
                    e.rgb[(static_cast<std::size_t>(y) * e.width + x) * 3 + k] =
                        static_cast<float>(sum[k] / kPi);
            }
    });
    return env;
}

std::array<float, 3> irradianceAt(const PrefilteredEnvironment& env, double a, double u, double d) {
    double s = 0, t = 0;
    pointOf(unit({a, u, d}), s, t);
    const std::array<double, 3> c = bilinear(env.irradiance, s, t);
    return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

std::vector<float> reflectionTable(int size) {
    std::vector<float> table(static_cast<std::size_t>(size) * size * 2);
    constexpr std::uint32_t kSamples = 512;
    onCores(size, [&](int from, int to) {
        for (int j = from; j < to; ++j) {
            const double roughness = (j + 0.5) / size;
            const double alpha = roughness * roughness, a2 = alpha * alpha;
            for (int i = 0; i < size; ++i) {
                const double nv = (i + 0.5) / size;
                const Dir v{std::sqrt(1 - nv * nv), 0, nv}; // (x, y, z) with z the normal
                double scale = 0, bias = 0;
                for (std::uint32_t k = 0; k < kSamples; ++k) {
                    double sx = 0, sy = 0;
                    hammersley(k, kSamples, sx, sy);
                    const Dir h = ggxSample(sx, sy, alpha); // (x, y, z) as v's
                    const double vh = dot(v, h);
                    const Dir l = (2 * vh) * h + -1.0 * v;
                    const double nl = l.d, nh = h.d;
                    if (nl <= 0 || vh <= 0) continue;
                    // Smith's height-correlated visibility, as the shader's direct light would use.
                    const double gv = nl * std::sqrt(nv * nv * (1 - a2) + a2);
                    const double gl = nv * std::sqrt(nl * nl * (1 - a2) + a2);
                    const double visibility = 0.5 / (gv + gl);
                    const double g = visibility * 4 * nl * vh / nh;
                    const double fresnel = std::pow(1 - vh, 5);
                    scale += (1 - fresnel) * g;
                    bias += fresnel * g;
                }
                table[(static_cast<std::size_t>(j) * size + i) * 2] =
                    static_cast<float>(scale / kSamples);
                table[(static_cast<std::size_t>(j) * size + i) * 2 + 1] =
                    static_cast<float>(bias / kSamples);
            }
        }
    });
    return table;
}

std::uint16_t halfOf(float value) {
    std::uint32_t x = 0;
    std::memcpy(&x, &value, sizeof x);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    std::uint32_t mantissa = x & 0x7fffffu;
    const int exponent = static_cast<int>((x >> 23) & 0xffu);
    if (exponent == 255)
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0));
    const int e = exponent - 127 + 15;
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (e <= 0) {
        if (e < -10) return static_cast<std::uint16_t>(sign);
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // A carry out of the mantissa steps the exponent, as rounding should.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

} // namespace render
