/*
 * Draws the box, or its reflection in the floor, with one shader program whose uniforms carry the
 * whole look. After build(), each draw calls use(), which sets the matrices, lights and fade, and
 * then shadowFrom() if other products may shade the box. For a physical look both calls hand over
 * to PhysicalProgram, which preparePhysical() must have made ready; a flag set in use() tells
 * shadowFrom() which program is active. The studio's own shading is worked out per vertex, and
 * again per pixel only when shadows are on.
 */
#include "LitProgram.h"

#include "GlProgram.h"
#include "Scene.h"

#include <cmath>

namespace render {
namespace {

// The lit and faded box of the studio look: shading in linear light on the picture's colours,
// normalised so that a face turned to the viewer keeps its colours; a soft highlight; and for
// the reflection, a fade with the depth below the floor.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexCoord;
layout(location = 2) in vec3 aNormal;
uniform mat4 uBoxToClip;
uniform mat4 uBoxToWorld;
uniform mat4 uNormalToWorld;
uniform float uLight;
uniform vec3 uToLight;
uniform vec3 uToViewer;
uniform float uEmissive;
out vec2 vTexCoord;
out vec3 vWorld;
out vec3 vNormal;
out float vShade;
const float kAmbient = 0.3;
const float kKey = 0.7;
void main() {
    vTexCoord = aTexCoord;
    vWorld = (uBoxToWorld * vec4(aPosition, 1.0)).xyz;
    vNormal = (uNormalToWorld * vec4(aNormal, 0.0)).xyz;
    vec3 n = normalize(vNormal);
    float facing = kAmbient + kKey * max(dot(uToViewer, uToLight), 0.0);
    float lit = (kAmbient + kKey * max(dot(n, uToLight), 0.0)) / facing;
    // Light scales linear values; through the pictures' 2.2 power curve that is a scale of the
    // stored values by its 1/2.2 power, the same for every texel of a flat face.
    // A screen gives its own light: the studio's neither brightens nor darkens it.
    vShade = uLight > 0.0 && uEmissive <= 0.0 ? pow(mix(1.0, lit, uLight), 1.0 / 2.2) : 1.0;
    gl_Position = uBoxToClip * vec4(aPosition, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
in vec3 vWorld;
in vec3 vNormal;
in float vShade;
uniform sampler2D uPicture;
uniform float uOpacity;
uniform vec4 uUnder;
uniform float uLight;
uniform float uGloss;
uniform vec3 uEye;
uniform vec3 uGlossLight;
uniform vec3 uFloorUp;
uniform float uFloorLevel;
uniform float uFadeDepth;
uniform float uFadeStart;
uniform float uShadowed;
uniform sampler2DShadow uShadowMap;
uniform mat4 uWorldToMap;
uniform vec3 uToLight;
uniform vec3 uToViewer;
uniform float uEmissive;
uniform float uClear;
out vec4 fragColor;
const float kAmbientF = 0.3;
const float kKeyF = 0.7;
// How much of the key light reaches this point past the other products: an average over a
// few of the map's texels, each compared where it is sampled, for a soft edge.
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
void main() {
    // A picture lies on its face's own colour: a product is solid whatever its pictures hold.
    vec4 t = texture(uPicture, vTexCoord);
    vec4 c = (t + (1.0 - t.a) * uUnder) * uOpacity;
    if (c.a <= 0.0) discard;
    float shade = vShade;
    if (uShadowed > 0.0 && uLight > 0.0 && uEmissive <= 0.0) {
        // As the vertices shade, with the key light that reaches this point.
        vec3 n = normalize(vNormal);
        float facing = kAmbientF + kKeyF * max(dot(uToViewer, uToLight), 0.0);
        float lit = (kAmbientF + kKeyF * max(dot(n, uToLight), 0.0) * keyLightReaching()) /
                    facing;
        shade = pow(mix(1.0, lit, uLight), 1.0 / 2.2);
    }
    c.rgb = min(c.rgb * shade, vec3(c.a));
    if (uGloss > 0.0) {
        // A broad source beside the camera: the sheen moves across a face as it turns. It
        // adds light, through a square law near enough to the pictures' curve for a sheen.
        vec3 n = normalize(vNormal);
        vec3 h = normalize(normalize(uGlossLight - vWorld) + normalize(uEye - vWorld));
        float sheen = 0.45 * uGloss * uLight * pow(max(dot(n, h), 0.0), 48.0);
        if (uClear > 0.0) {
            // Clear plastic, white already, mirrors the source over whatever lies beneath it.
            c = min(c + vec4(sheen), vec4(1.0));
        } else {
            vec3 straight = c.rgb / c.a;
            c.rgb = sqrt(min(straight * straight + sheen, vec3(1.0))) * c.a;
        }
    }
    if (uFadeDepth > 0.0) {
        float t = clamp((uFloorLevel - dot(uFloorUp, vWorld)) / uFadeDepth, 0.0, 1.0);
        c *= uFadeStart * (1.0 - t) * (1.0 - t);
        if (c.a <= 0.0) discard;
    }
    fragColor = c;
}
)";

} // namespace

void LitProgram::build() {
    // Program_ stays 0 if linking throws, so a later call tries again.
    if (program_) return;
    program_ = linkProgram(gl_, kVertexShader, kFragmentShader);
    const auto u = [this](const char* name) { return gl_.GetUniformLocation(program_, name); };
    // The order must follow the members of u_ in the header: all are GLint, so a swapped pair
    // would compile and set the wrong uniforms.
    u_ = {u("uBoxToClip"),  u("uBoxToWorld"), u("uNormalToWorld"), u("uPicture"),   u("uOpacity"),
          u("uLight"),      u("uGloss"),      u("uToLight"),       u("uToViewer"),  u("uEye"),
          u("uGlossLight"), u("uFloorUp"),    u("uFloorLevel"),    u("uFadeDepth"), u("uFadeStart"),
          u("uShadowed"),   u("uShadowMap"),  u("uWorldToMap")};
}

void LitProgram::preparePhysical(const scene::Studio& studio) {
    physical_.build();
    physical_.prepare(studio);
}

void LitProgram::use(const scene::Scene& s, const scene::Floor& floor, const scene::Mat4& toClip,
                     const scene::Mat4& toWorld, float gloss, float fadeStart) {
    // Remembered because shadowFrom() is not given the scene.
    physicalInUse_ = s.studio.physical();
    if (physicalInUse_) return physical_.use(s, floor, toClip, toWorld, fadeStart);
    gl_.UseProgram(program_);
    // Translation sits in row 3; passed untransposed, GL reads that row as the fourth column, as
    // the shader's matrix * vector needs.
    gl_.UniformMatrix4fv(u_.boxToClip, 1, GL_FALSE, &toClip.m[0][0]);
    gl_.UniformMatrix4fv(u_.boxToWorld, 1, GL_FALSE, &toWorld.m[0][0]);
    // Taken from the box, not from toWorld, so that a reflection is lit as the box above it.
    const scene::Mat4 normals = s.box.absoluteMatrix();
    gl_.UniformMatrix4fv(u_.normalToWorld, 1, GL_FALSE, &normals.m[0][0]);
    gl_.Uniform1i(u_.picture, 0);
    gl_.Uniform1f(u_.opacity, s.box.Opacity);
    gl_.Uniform1f(u_.light, s.studio.light / 100.0f);
    gl_.Uniform1f(u_.gloss, gloss);
    // The key light stands at the viewer's upper left, in front of the box; shading is
    // measured against an upright face turned to the viewer, which keeps its colours.
    const scene::Mat4 camera = s.cameraZ.absoluteMatrix();
    const scene::Floor& f = floor;
    const scene::Vec3 toLight = keyLightDirection(f);
    gl_.Uniform3f(u_.toLight, toLight.x, toLight.y, toLight.z);
    // Depth points away from the viewer, hence the minus signs.
    gl_.Uniform3f(u_.toViewer, -f.depth.x, -f.depth.y, -f.depth.z);
    const scene::Vec3 eye = camera.row(3);
    gl_.Uniform3f(u_.eye, eye.x, eye.y, eye.z);
    // The sheen's source is a broad one at the box's height, to the front left: a face
    // of the box standing on the floor mirrors it towards the viewer.
    const scene::Vec3 centre = s.box.absoluteMatrix().row(3);
    // The weights have a length of about 0.995, so the source stands nearly 25 units from the
    // box's centre.
    const float ga = -0.6f, gu = 0.15f, gd = -0.78f, reach = 25;
    gl_.Uniform3f(u_.glossLight,
                  centre.x + reach * (ga * f.across.x + gu * f.up.x + gd * f.depth.x),
                  centre.y + reach * (ga * f.across.y + gu * f.up.y + gd * f.depth.y),
                  centre.z + reach * (ga * f.across.z + gu * f.up.z + gd * f.depth.z));
    gl_.Uniform3f(u_.floorUp, floor.up.x, floor.up.y, floor.up.z);
    gl_.Uniform1f(u_.floorLevel, floor.level);
    // A depth of 0 switches the fade off in the shader.
    gl_.Uniform1f(u_.fadeDepth, fadeStart > 0 ? scene::reflectionDepth(floor) : 0.0f);
    gl_.Uniform1f(u_.fadeStart, fadeStart);
    // Each use() turns shadows off again, so shadowFrom() must follow every one that wants them.
    gl_.Uniform1f(u_.shadowed, 0.0f);
    // Never on the pictures' unit: two kinds of sampler may not share one.
    gl_.Uniform1i(u_.shadowMap, 2);
}

void LitProgram::shadowFrom(const SetShadow* shadow) {
    if (physicalInUse_) return physical_.shadowFrom(shadow);
    if (!shadow || !shadow->active()) return;
    gl_.Uniform1f(u_.shadowed, 1.0f);
    gl_.ActiveTexture(GL_TEXTURE2);
    gl_.BindTexture(GL_TEXTURE_2D, shadow->texture());
    // Back to unit 0, so that a picture bound next does not replace the shadow map.
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.Uniform1i(u_.shadowMap, 2);
    gl_.UniformMatrix4fv(u_.worldToMap, 1, GL_FALSE, &shadow->worldToMap().m[0][0]);
}

// Unit length relies on the floor's axes being perpendicular unit vectors. The light then meets
// the viewer's direction at 0.82 / 1.085 = 0.756, so the shader's facing is 0.3 + 0.7 * 0.756 =
// 0.83; at full light, a face turned from the lamp gets 0.3 / 0.83 = 0.36, or 0.63 of its stored
// values.
scene::Vec3 keyLightDirection(const scene::Floor& f) {
    const float la = -0.45f, lu = 0.55f, ld = -0.82f;
    const float len = std::sqrt(la * la + lu * lu + ld * ld);
    return {(la * f.across.x + lu * f.up.x + ld * f.depth.x) / len,
            (la * f.across.y + lu * f.up.y + ld * f.depth.y) / len,
            (la * f.across.z + lu * f.up.z + ld * f.depth.z) / len};
}

void LitProgram::release() {
    physical_.release();
    if (program_) gl_.DeleteProgram(program_);
    // Zero makes a second release() harmless here and lets build() link afresh.
    program_ = 0;
}

} // namespace render
