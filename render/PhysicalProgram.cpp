/*
 * Draws the box lit by its surroundings through three lookups: a mip chain for reflections, an
 * irradiance map for diffuse light and a table of reflection factors. build makes the program and
 * the table, prepare finds or computes the prefiltered environment and uploads it, and use sets
 * the state for a draw. use reads env_ and levels_, so prepare must come first; shadowFrom must
 * come after use, which switches the shadow off. release drops the GL objects but keeps the
 * computed environments, so that a later prepare can upload them without prefiltering.
 */
#include "PhysicalProgram.h"

#include "Finishes.h"
#include "GlProgram.h"
#include "LitProgram.h"
#include "RenderError.h"
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace render {
namespace {

// The attribute locations are fixed at 0, 1 and 2, so the vertex arrays must supply position,
// texture coordinate and normal there. The normal passes with w = 0, which leaves the translation
// out; it would need an inverse transpose if uBoxToWorld ever scaled unevenly.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexCoord;
layout(location = 2) in vec3 aNormal;
uniform mat4 uBoxToClip;
uniform mat4 uBoxToWorld;
out vec2 vTexCoord;
out vec3 vWorld;
out vec3 vNormal;
void main() {
    vTexCoord = aTexCoord;
    vWorld = (uBoxToWorld * vec4(aPosition, 1.0)).xyz;
    // Rigid, or a rigid motion and the floor's mirror: normals turn as directions do.
    vNormal = (uBoxToWorld * vec4(aNormal, 0.0)).xyz;
    gl_Position = uBoxToClip * vec4(aPosition, 1.0);
}
)";

// Colours come premultiplied and in stored form: they are divided by alpha, made linear, shaded,
// exposed, tone-mapped, stored again and multiplied by alpha, which the blending relies on. An
// emissive surface skips all of this, and the shadow with it. The shadow averages 5 x 5 samples
// and counts for 0.6, so a wholly shadowed point keeps 0.4 of its light. The fade scales colour
// and alpha together by the square of what remains: halfway down, a uFadeStart of 0.4 gives 0.4 x
// 0.5 x 0.5 = 0.1.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
in vec3 vWorld;
in vec3 vNormal;
uniform sampler2D uPicture;
uniform float uOpacity;
uniform vec4 uUnder;
uniform vec3 uEye;
uniform float uEmissive;
uniform float uClear;
uniform float uPages;
uniform float uSpots;
uniform sampler2D uFoil;
uniform sampler2D uSpotGloss;
uniform vec4 uFoilMaterial;
uniform vec4 uSpotGlossMaterial;
uniform sampler2D uEnvironment;
uniform sampler2D uTable;
uniform float uLevels;
uniform sampler2D uIrradiance;
uniform vec3 uEnvA;
uniform vec3 uEnvU;
uniform vec3 uEnvD;
uniform vec3 uMirror0;
uniform vec3 uMirror1;
uniform vec3 uMirror2;
uniform float uExposure;
uniform vec4 uCover;
uniform vec4 uPaper;
uniform vec3 uFloorUp;
uniform float uFloorLevel;
uniform float uFadeDepth;
uniform float uFadeStart;
uniform float uShadowed;
uniform sampler2DShadow uShadowMap;
uniform mat4 uWorldToMap;
out vec4 fragColor;
const float PI = 3.14159265358979;

vec3 toLinear(vec3 c) {
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c));
}
vec3 toStored(vec3 c) {
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
}
// A direction of the drawn world as the environment sees it: the reflection's mirrored back,
// then in the environment's own frame, turned.
vec3 inEnvironment(vec3 w) {
    vec3 real = vec3(dot(w, uMirror0), dot(w, uMirror1), dot(w, uMirror2));
    return normalize(vec3(dot(real, uEnvA), dot(real, uEnvU), dot(real, uEnvD)));
}
vec3 radiance(vec3 w, float roughness) {
    vec3 e = inEnvironment(w);
    vec2 st = vec2(atan(-e.x, -e.z) / (2.0 * PI) + 0.5, acos(clamp(e.y, -1.0, 1.0)) / PI);
    return textureLod(uEnvironment, st, roughness * uLevels).rgb;
}
vec3 irradiance(vec3 w) {
    vec3 e = inEnvironment(w);
    vec2 st = vec2(atan(-e.x, -e.z) / (2.0 * PI) + 0.5, acos(clamp(e.y, -1.0, 1.0)) / PI);
    return textureLod(uIrradiance, st, 0.0).rgb;
}
// Khronos PBR Neutral: colours below its knee pass as they are but for the small offset a
// dielectric's own reflection adds, brighter ones roll off to white without a hue shift.
vec3 neutral(vec3 color) {
    const float startCompression = 0.8 - 0.04;
    const float desaturation = 0.15;
    float x = min(color.r, min(color.g, color.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    color -= offset;
    float peak = max(color.r, max(color.g, color.b));
    if (peak < startCompression) return color;
    const float d = 1.0 - startCompression;
    float newPeak = 1.0 - d * d / (peak + d - startCompression);
    color *= newPeak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
    return mix(color, newPeak * vec3(1.0), g);
}
float keyLightReaching() {
    vec4 m = uWorldToMap * vec4(vWorld, 1.0);
    vec3 p = m.xyz * 0.5 + 0.5;
    if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0) return 1.0;
    float texel = 1.0 / float(textureSize(uShadowMap, 0).x);
    float sum = 0.0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            sum += texture(uShadowMap, vec3(p.xy + vec2(i, j) * 1.5 * texel, p.z - 0.0015));
    return sum / 25.0;
}
// The light a surface of base colour, roughness, metalness and clear coat sends to the eye.
vec3 shade(vec3 base, vec3 n, vec3 v, vec4 m) {
    float nv = clamp(dot(n, v), 1e-4, 1.0);
    vec3 r = reflect(-v, n);
    float rough = m.x, metal = m.y, coat = m.z, coatRough = m.w;
    vec3 f0 = mix(vec3(0.04), base, metal);
    vec2 ab = texture(uTable, vec2(nv, rough)).rg;
    vec3 single = f0 * ab.x + ab.y;
    float missing = 1.0 - ab.x - ab.y;
    vec3 average = f0 + (1.0 - f0) / 21.0;
    vec3 multiple = single * average / (1.0 - missing * average);
    vec3 e = irradiance(n);
    vec3 specular = single * radiance(r, rough) + multiple * missing * e;
    vec3 diffuse = base * (1.0 - metal) * (1.0 - single - multiple * missing);
    vec3 c = specular + diffuse * e;
    if (coat > 0.0) {
        vec2 cab = texture(uTable, vec2(nv, coatRough)).rg;
        float layer = coat * (0.04 * cab.x + cab.y);
        c = c * (1.0 - layer) + layer * radiance(r, coatRough);
    }
    return c;
}
void main() {
    vec4 t = texture(uPicture, vTexCoord);
    vec4 c = (t + (1.0 - t.a) * uUnder) * uOpacity;
    if (c.a <= 0.0) discard;
    vec3 n = normalize(vNormal);
    vec3 v = normalize(uEye - vWorld);
    // Faces are drawn from both sides; a face seen from behind shows its inside's normal.
    if (dot(n, v) < 0.0) n = -n;
    float reach = uShadowed > 0.0 ? mix(1.0, keyLightReaching(), 0.6) : 1.0;
    if (uEmissive > 0.0) {
        // A screen shows its picture by its own light, as in the studio look.
    } else if (uClear > 0.0) {
        // Clear plastic: the faint white it greys with and the studio mirrored in it, over
        // whatever lies beneath.
        vec3 mirrored = shade(vec3(0.0), n, v, vec4(0.05, 0.0, 0.0, 0.0)) * uExposure * reach;
        c.rgb = min(c.rgb + toStored(clamp(neutral(mirrored), 0.0, 1.0)), vec3(1.0));
    } else {
        vec3 base = toLinear(c.rgb / c.a);
        vec3 lit = shade(base, n, v, uPages > 0.0 ? uPaper : uCover);
        if (uSpots > 0.0) {
            // A mask's luminance over black: its premultiplied colour's. Each finish is shaded
            // whole and blended by its share, so that a mask's soft edge is a soft edge of the
            // finish, not a material that is neither.
            const vec3 luma = vec3(0.2126, 0.7152, 0.0722);
            float foil = clamp(dot(texture(uFoil, vTexCoord).rgb, luma), 0.0, 1.0);
            float gloss = clamp(dot(texture(uSpotGloss, vTexCoord).rgb, luma), 0.0, 1.0);
            if (gloss > 0.0) {
                vec4 varnished = vec4(uCover.xy, uSpotGlossMaterial.zw);
                lit = mix(lit, shade(base, n, v, varnished), gloss);
            }
            if (foil > 0.0) lit = mix(lit, shade(base, n, v, uFoilMaterial), foil);
        }
        lit = lit * uExposure * reach;
        c.rgb = toStored(clamp(neutral(lit), 0.0, 1.0)) * c.a;
    }
    if (uFadeDepth > 0.0) {
        float f = clamp((uFloorLevel - dot(uFloorUp, vWorld)) / uFadeDepth, 0.0, 1.0);
        c *= uFadeStart * (1.0 - f) * (1.0 - f);
        if (c.a <= 0.0) discard;
    }
    fragColor = c;
}
)";

// use hands a material over as roughness, metalness, coat and coat roughness, and shade unpacks
// them in that order as x, y, z and w. Paper is nearly matt and has no coat.
constexpr Material kPaper{0.9f, 0, 0, 0};
// A foil is a metal mirror tinted by the ink beneath it, so that gold text stays gold; a spot
// varnish a smooth clear layer over the cover's own finish.
constexpr Material kFoil{0.2f, 1, 0, 0};
// Only the coat and its roughness take effect: the shader reads uSpotGlossMaterial.zw and fills
// the first two from uCover.
constexpr Material kSpotGloss{0, 0, 1, 0.05f};

// The map and each level below it as half floats, for a mip chain the driver only stores.
std::vector<std::uint16_t> halves(const RadianceMap& m) {
    // Four values a texel for an RGBA upload, though the map holds three: texel 1, at rgb[3] to
    // rgb[5], goes to out[4] to out[6], with 1 in out[7]. The size is widened before it is
    // multiplied, so that the product is not an int's.
    std::vector<std::uint16_t> out(static_cast<std::size_t>(m.width) * m.height * 4);
    for (std::size_t i = 0, n = static_cast<std::size_t>(m.width) * m.height; i < n; ++i) {
        out[i * 4] = halfOf(m.rgb[i * 3]);
        out[i * 4 + 1] = halfOf(m.rgb[i * 3 + 1]);
        out[i * 4 + 2] = halfOf(m.rgb[i * 3 + 2]);
        out[i * 4 + 3] = halfOf(1.0f);
    }
    return out;
}

// FNV-1a over the map's size and bits: maps of the same content share their prefiltered form.
std::uint64_t digestOf(const RadianceMap& m) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 0x100000001b3ull;
    };
    // The size is hashed as well because a 4 x 2 and a 2 x 4 map may hold the same floats. Raw
    // bytes are compared, so 0.0 and -0.0 make different digests.
    add(&m.width, sizeof m.width);
    add(&m.height, sizeof m.height);
    add(m.rgb.data(), m.rgb.size() * sizeof(float));
    return h;
}

// Limits only the maps given to setEnvironment; the built-in studios have a slot each in
// builtIns_.
constexpr std::size_t kKeptEnvironments = 4;
// Texels along each side of the table, which the shader reads across by the cosine between normal
// and view and down by roughness.
constexpr int kTableSize = 32;
constexpr int kMapWidth = 256;

} // namespace

// Returns at once while program_ is set, so it may be called before each render. release zeroes
// program_, and the next call then makes both the program and the table again.
void PhysicalProgram::build() {
    if (program_) return;
    program_ = linkProgram(gl_, kVertexShader, kFragmentShader);
    // A name the linked program does not have gives -1, and GL silently ignores values set there.
    // A misspelt string therefore shows only in the picture, not as an error.
    const auto u = [this](const char* name) { return gl_.GetUniformLocation(program_, name); };
    u_.boxToClip = u("uBoxToClip");
    u_.boxToWorld = u("uBoxToWorld");
    u_.picture = u("uPicture");
    u_.opacity = u("uOpacity");
    u_.eye = u("uEye");
    u_.environment = u("uEnvironment");
    u_.table = u("uTable");
    u_.levels = u("uLevels");
    u_.envA = u("uEnvA");
    u_.envU = u("uEnvU");
    u_.envD = u("uEnvD");
    u_.mirror0 = u("uMirror0");
    u_.mirror1 = u("uMirror1");
    u_.mirror2 = u("uMirror2");
    u_.exposure = u("uExposure");
    u_.cover = u("uCover");
    u_.paper = u("uPaper");
    u_.floorUp = u("uFloorUp");
    u_.floorLevel = u("uFloorLevel");
    u_.fadeDepth = u("uFadeDepth");
    u_.fadeStart = u("uFadeStart");
    u_.shadowed = u("uShadowed");
    u_.shadowMap = u("uShadowMap");
    u_.worldToMap = u("uWorldToMap");
    u_.foil = u("uFoil");
    u_.spotGloss = u("uSpotGloss");
    u_.foilMaterial = u("uFoilMaterial");
    u_.spotGlossMaterial = u("uSpotGlossMaterial");
    u_.irradiance = u("uIrradiance");

    // The split-sum table, made here to the bit on every machine.
    const std::vector<float> table = reflectionTable(kTableSize);
    // Each table entry is a pair, the scale and the offset that shade applies to the base
    // reflectance, stored in red and green. Entry 3 is table[6] and table[7] and goes to
    // texels[12] and texels[13]; blue is unused.
    std::vector<std::uint16_t> texels(static_cast<std::size_t>(kTableSize) * kTableSize * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kTableSize) * kTableSize; ++i) {
        texels[i * 4] = halfOf(table[i * 2]);
        texels[i * 4 + 1] = halfOf(table[i * 2 + 1]);
        texels[i * 4 + 2] = 0;
        texels[i * 4 + 3] = halfOf(1.0f);
    }
    gl_.GenTextures(1, &table_);
    gl_.BindTexture(GL_TEXTURE_2D, table_);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamped both ways: if it repeated, a lookup at grazing view or at roughness 0 would blend in
    // the table's opposite edge.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The unpack state belongs to the context, and picture uploads set a row length of their own,
    // so both values are set before the data is read as tightly packed rows.
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, kTableSize, kTableSize, 0, GL_RGBA, GL_HALF_FLOAT,
                   texels.data());
}

// Makes no GL call: the textures change at the next prepare whose studio names a file. A null map
// forgets the last one, and such a prepare then throws.
void PhysicalProgram::setEnvironment(std::shared_ptr<const RadianceMap> map) {
    // Digested before the move below empties map, and once here rather than at each prepare.
    ownDigest_ = map ? digestOf(*map) : 0;
    own_ = std::move(map);
}

// Returns early when the textures already hold what is asked. Otherwise the prefiltered form is
// taken from a cache or computed, copied into env_ for use to read, and uploaded.
void PhysicalProgram::prepare(const scene::Studio& studio) {
    const bool own = studio.environmentFile.has_value();
    // Comes before the code below dereferences own_.
    if (own && !own_) {
        throw RenderError("The environment " + *studio.environmentFile +
                          " was not given to the renderer");
    }
    // The field that does not apply is pinned, the studio to Softbox or the digest to 0, so that
    // it cannot make equal requests differ. Two studios that name a file and differ only in
    // environment share the same textures.
    const Prepared asked{own, own ? scene::Surround::Softbox : studio.environment,
                         own ? ownDigest_ : 0};
    if (prepared_ == asked) return;
    if (own) {
        const auto kept = std::find_if(ownPrefiltered_.begin(), ownPrefiltered_.end(),
                                       [&](const auto& e) { return e.first == ownDigest_; });
        if (kept != ownPrefiltered_.end()) {
            env_ = kept->second;
        } else {
            env_ = prefilter(*own_);
            // Ordered by when each map was prefiltered, not by its last use: after A, B, C, D and
            // E in turn, five are held for a moment and A is dropped from the back.
            ownPrefiltered_.emplace_front(ownDigest_, env_);
            if (ownPrefiltered_.size() > kKeptEnvironments) ownPrefiltered_.pop_back();
        }
    } else {
        // Any value but the three tested becomes Softbox, so a new Surround needs its own case
        // here, and a fifth studio a longer builtIns_.
        const BuiltInStudio which =
            studio.environment == scene::Surround::Window     ? BuiltInStudio::Window
            : studio.environment == scene::Surround::Overcast ? BuiltInStudio::Overcast
            : studio.environment == scene::Surround::Tent     ? BuiltInStudio::Tent
                                                              : BuiltInStudio::Softbox;
        // Made once a process: a batch whose lines change studios makes each only once.
        std::optional<PrefilteredEnvironment>& made = builtIns_[static_cast<std::size_t>(which)];
        if (!made) made = prefilter(builtInStudio(which, kMapWidth));
        env_ = *made;
    }
    levels_ = static_cast<int>(env_.levels.size());
    // The texture name is kept from one environment to the next; TexImage2D defines its levels
    // anew, so the sizes may change.
    if (!environment_) gl_.GenTextures(1, &environment_);
    gl_.BindTexture(GL_TEXTURE_2D, environment_);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Longitude runs round and meets itself, so S repeats to hide the seam. Latitude ends at the
    // poles, so T is clamped; otherwise the top row would blend with the bottom one.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // GL expects a chain down to a single texel unless told where it ends. Without this, a shorter
    // chain would be incomplete and could not be sampled. It also shuts out levels left by a
    // longer chain before it.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels_ - 1);
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // GL samples the chain only if each level halves the one before, rounding down, so the levels
    // in env_ must keep to that.
    for (int k = 0; k < levels_; ++k) {
        const RadianceMap& m = env_.levels[static_cast<std::size_t>(k)];
        const std::vector<std::uint16_t> texels = halves(m);
        gl_.TexImage2D(GL_TEXTURE_2D, k, GL_RGBA16F, m.width, m.height, 0, GL_RGBA, GL_HALF_FLOAT,
                       texels.data());
    }
    // A single level, read at level 0. It wraps like the reflections' map because the shader finds
    // its coordinates in the same way.
    if (!irradiance_) gl_.GenTextures(1, &irradiance_);
    gl_.BindTexture(GL_TEXTURE_2D, irradiance_);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    const std::vector<std::uint16_t> diffuse = halves(env_.irradiance);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, env_.irradiance.width, env_.irradiance.height, 0,
                   GL_RGBA, GL_HALF_FLOAT, diffuse.data());
    // Unbound so that a later upload on this unit cannot land in the irradiance map; use binds
    // each texture to its own unit.
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    // Recorded only after both textures are filled, so that a failure on the way does not count
    // this environment as ready.
    prepared_ = asked;
}

// Sets every uniform located in build except worldToMap, which is left to shadowFrom. The program
// is made current first, since the uniform calls act on the current one.
void PhysicalProgram::use(const scene::Scene& s, const scene::Floor& floor,
                          const scene::Mat4& toClip, const scene::Mat4& toWorld, float fadeStart) {
    gl_.UseProgram(program_);
    // Not transposed: the matrices are made for row vectors and stored by rows, with the
    // translation in row 3, which is the same layout in memory as GL's columns for column vectors.
    gl_.UniformMatrix4fv(u_.boxToClip, 1, GL_FALSE, &toClip.m[0][0]);
    gl_.UniformMatrix4fv(u_.boxToWorld, 1, GL_FALSE, &toWorld.m[0][0]);
    gl_.Uniform1i(u_.picture, 0);
    gl_.Uniform1f(u_.opacity, s.box.Opacity);
    const scene::Vec3 eye = s.cameraZ.absoluteMatrix().row(3);
    gl_.Uniform3f(u_.eye, eye.x, eye.y, eye.z);

    // The environment stands in the studio's frame, as the studio look's light does: turned
    // with the floor, so that its key is where the viewer expects it whatever the pose.
    const scene::Studio& look = s.studio;
    const double turn = look.environmentTurn * 3.14159265358979323846 / 180;
    const float c = static_cast<float>(std::cos(turn)), sn = static_cast<float>(std::sin(turn));
    const scene::Floor& f = floor;
    // Turns across and depth about the floor's up: at 0 degrees a is across and d is depth, at 90
    // degrees a is depth and d is minus across. The shader takes dot products with a, up and d, so
    // the three must stay perpendicular.
    const scene::Vec3 a{c * f.across.x + sn * f.depth.x, c * f.across.y + sn * f.depth.y,
                        c * f.across.z + sn * f.depth.z};
    const scene::Vec3 d{c * f.depth.x - sn * f.across.x, c * f.depth.y - sn * f.across.y,
                        c * f.depth.z - sn * f.across.z};
    gl_.Uniform3f(u_.envA, a.x, a.y, a.z);
    gl_.Uniform3f(u_.envU, f.up.x, f.up.y, f.up.z);
    gl_.Uniform3f(u_.envD, d.x, d.y, d.z);
    // The reflection's directions, mirrored in the floor, go back through the same mirror.
    scene::Mat4 m = fadeStart > 0 ? scene::mirrorIn(floor) : scene::Mat4::identity();
    // Each uniform takes a column of m, because a dot product with a column is one component of a
    // row vector times the matrix. Passing rows would transpose it.
    gl_.Uniform3f(u_.mirror0, m.m[0][0], m.m[1][0], m.m[2][0]);
    gl_.Uniform3f(u_.mirror1, m.m[0][1], m.m[1][1], m.m[2][1]);
    gl_.Uniform3f(u_.mirror2, m.m[0][2], m.m[1][2], m.m[2][2]);
    // Exposed so that a white diffuse face turned to the viewer sends back the light of a white
    // picture: its picture's colours as they are, the environment's stops over that.
    const std::array<float, 3> front = irradianceAt(env_, -sn, 0, -c);
    const double level = 0.2126 * front[0] + 0.7152 * front[1] + 0.0722 * front[2];
    // Dividing by the level brings such a white face to 1 before the stops are applied: a level of
    // 0.5 with an exposure of 1 gives 2 / 0.5 = 4. The lower bound keeps a black environment from
    // dividing by zero.
    gl_.Uniform1f(u_.exposure,
                  static_cast<float>(std::exp2(look.exposure) / std::max(level, 1e-6)));
    const Material cover = materialOf(look.finish);
    gl_.Uniform4f(u_.cover, cover.roughness, cover.metallic, cover.coat, cover.coatRoughness);
    gl_.Uniform4f(u_.paper, kPaper.roughness, kPaper.metallic, kPaper.coat, kPaper.coatRoughness);
    gl_.Uniform4f(u_.foilMaterial, kFoil.roughness, kFoil.metallic, kFoil.coat,
                  kFoil.coatRoughness);
    gl_.Uniform4f(u_.spotGlossMaterial, kSpotGloss.roughness, kSpotGloss.metallic, kSpotGloss.coat,
                  kSpotGloss.coatRoughness);
    // Units in use: 0 the picture, 2 the shadow map, 3 the environment, 4 the table, 5 and 6 the
    // two masks, 7 the irradiance. This class binds no texture to 0, 5 or 6, so those must be
    // bound by whoever draws.
    gl_.Uniform1i(u_.foil, 5);
    gl_.Uniform1i(u_.spotGloss, 6);
    // Roughness 1 must reach the last level, hence the count less one: with 6 levels, roughness
    // 0.5 reads level 2.5, an even blend of levels 2 and 3.
    gl_.Uniform1f(u_.levels, static_cast<float>(levels_ - 1));
    gl_.ActiveTexture(GL_TEXTURE3);
    gl_.BindTexture(GL_TEXTURE_2D, environment_);
    gl_.ActiveTexture(GL_TEXTURE4);
    gl_.BindTexture(GL_TEXTURE_2D, table_);
    gl_.ActiveTexture(GL_TEXTURE7);
    gl_.BindTexture(GL_TEXTURE_2D, irradiance_);
    // Back to unit 0, where uPicture reads, so that a texture bound next does not replace the
    // irradiance map.
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.Uniform1i(u_.environment, 3);
    gl_.Uniform1i(u_.table, 4);
    gl_.Uniform1i(u_.irradiance, 7);
    gl_.Uniform3f(u_.floorUp, floor.up.x, floor.up.y, floor.up.z);
    gl_.Uniform1f(u_.floorLevel, floor.level);
    // A depth of 0 switches the fade off in the shader, which then neither divides by it nor reads
    // fadeStart.
    gl_.Uniform1f(u_.fadeDepth, fadeStart > 0 ? scene::reflectionDepth(floor) : 0.0f);
    gl_.Uniform1f(u_.fadeStart, fadeStart);
    // Uniforms keep their values between draws, so the shadow of an earlier one is cleared here.
    gl_.Uniform1f(u_.shadowed, 0.0f);
    // Set even without a shadow: left at its default unit 0, this depth-comparing sampler would
    // share a unit with uPicture, and GL refuses to draw with two sampler types on one unit.
    gl_.Uniform1i(u_.shadowMap, 2);
}

// Call after use, which makes the program current and resets the shadow. A null or inactive shadow
// changes nothing, so the box stays fully lit.
void PhysicalProgram::shadowFrom(const SetShadow* shadow) {
    if (!shadow || !shadow->active()) return;
    gl_.Uniform1f(u_.shadowed, 1.0f);
    gl_.ActiveTexture(GL_TEXTURE2);
    gl_.BindTexture(GL_TEXTURE_2D, shadow->texture());
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.Uniform1i(u_.shadowMap, 2);
    gl_.UniformMatrix4fv(u_.worldToMap, 1, GL_FALSE, &shadow->worldToMap().m[0][0]);
}

// Zeroing the names makes a second call harmless and lets build and prepare start afresh.
void PhysicalProgram::release() {
    if (program_) gl_.DeleteProgram(program_);
    if (environment_) gl_.DeleteTextures(1, &environment_);
    if (irradiance_) gl_.DeleteTextures(1, &irradiance_);
    if (table_) gl_.DeleteTextures(1, &table_);
    program_ = environment_ = table_ = irradiance_ = 0;
    // Otherwise the next prepare for the same environment would return early, with its textures
    // gone.
    prepared_.reset();
}

} // namespace render
