#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The light a physically lit shot takes from all around it: a map of radiance over every
// direction, made once and prefiltered for the shader (a mip chain of the glossy reflection at
// growing roughness, the diffuse light as spherical harmonics, and the split-sum table of the
// microfacet reflection). Plain C++ in double precision, so that the same environment gives the
// same bits wherever it is made.
//
// Directions are in the studio's frame: a (the camera's right), u (up from the floor) and d
// (away from the viewer). The map is equirectangular, as photographed panoramas are: column s
// runs round to the right as seen from inside (s = 0.5 looks back at the camera, -d; s = 0.75
// along -a, the camera's left), row t down from straight up.
namespace render {

struct RadianceMap {
    int width = 0, height = 0;
    std::vector<float> rgb; // linear radiance, row by row from the top
};

// The studios made in code: a softbox studio (a large key at the viewer's upper left, a fill to
// the right, a rim strip behind), one large soft window to the left, an even overcast sky, and a
// light tent's white, the same from every side.
enum class BuiltInStudio : std::uint8_t { Softbox, Window, Overcast, Tent };

// The studio as a map width x width / 2 (width even, at least 8).
RadianceMap builtInStudio(BuiltInStudio studio, int width);

struct PrefilteredEnvironment {
    // Level k is the map's mirror image seen through a surface of roughness k / (levels - 1)
    // (GGX, alpha the roughness squared), half the size of the level before: a mip chain.
    std::vector<RadianceMap> levels;
    // The cosine-weighted light over each normal divided by pi (a white diffuse surface's
    // radiance), a map of its own over the normals (64 x 32), integrated outright rather than
    // through spherical harmonics, which ring round a small bright sun until a face turned from
    // it has none; evaluate with irradianceAt.
    RadianceMap irradiance;
};

PrefilteredEnvironment prefilter(const RadianceMap& map);

// A white diffuse surface's radiance under the environment, for the normal (a, u, d).
std::array<float, 3> irradianceAt(const PrefilteredEnvironment& env, double a, double u, double d);

// The split-sum table of the GGX reflection with Smith's height-correlated shadowing: for
// n . v = (i + 0.5) / size across and roughness (j + 0.5) / size down, the scale and bias
// (A, B) of F0 in the directional albedo F0 A + B. size x size pairs, row by row.
std::vector<float> reflectionTable(int size);

// IEEE half-precision bits of a float, rounded to nearest even, for textures made here rather
// than by the driver.
std::uint16_t halfOf(float value);

} // namespace render
