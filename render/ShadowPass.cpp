/*
 * Draws a map of darkness as a translucent black quad in world space. prepare uploads the map as a
 * float texture and keeps only its rectangle, which draw turns into two triangles at each call.
 * build must come before draw, which uses its program and uniform locations. Enabling blending and
 * the vertex attributes is left to the caller.
 */
#include "ShadowPass.h"

#include "GlProgram.h"

#include <cstddef>

namespace render {
namespace {

constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexCoord;
uniform mat4 uWorldToClip;
out vec2 vTexCoord;
void main() {
    vTexCoord = aTexCoord;
    gl_Position = uWorldToClip * vec4(aPosition, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
uniform sampler2D uDarkness;
uniform float uStrength;
out vec4 fragColor;
void main() {
    fragColor = vec4(0.0, 0.0, 0.0, uStrength * texture(uDarkness, vTexCoord).r);
}
)";

struct FloorVertex {
    float x, y, z, u, v;
};

} // namespace

void ShadowPass::build() {
    if (program_) return;
    program_ = linkProgram(gl_, kVertexShader, kFragmentShader);
    toClip_ = gl_.GetUniformLocation(program_, "uWorldToClip");
    darkness_ = gl_.GetUniformLocation(program_, "uDarkness");
    strength_ = gl_.GetUniformLocation(program_, "uStrength");
}

void ShadowPass::prepare(const scene::ShadowMap& map) {
    // The width is kept even when it is 0: draw takes that as no shadow, though an earlier
    // render's texture may still exist.
    map_ = {map.width, map.height, {}, map.origin, map.spanAcross, map.spanDepth, map.margin};
    if (map.width == 0) return;
    if (!texture_) gl_.GenTextures(1, &texture_);
    gl_.BindTexture(GL_TEXTURE_2D, texture_);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 is uploaded, and GL's default minifying filter wants mipmaps, without which the
    // texture would be incomplete.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Unpack state belongs to the context, so a row length left by another upload would skew this
    // one.
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_R32F, map.width, map.height, 0, GL_RED, GL_FLOAT,
                   map.darkness.data());
}

void ShadowPass::draw(const scene::Mat4& worldToClip, int strength) {
    const scene::ShadowMap& m = map_;
    if (m.width == 0 || !texture_) return;
    // i and j run from 0 to 1 along the spans and double as texture coordinates: corner(1, 0) is
    // origin + spanAcross with u = 1, v = 0.
    const auto corner = [&m](float i, float j) {
        return FloorVertex{m.origin.x + i * m.spanAcross.x + j * m.spanDepth.x,
                           m.origin.y + i * m.spanAcross.y + j * m.spanDepth.y,
                           m.origin.z + i * m.spanAcross.z + j * m.spanDepth.z, i, j};
    };
    const FloorVertex quad[6] = {corner(0, 0), corner(1, 0), corner(1, 1),
                                 corner(0, 0), corner(1, 1), corner(0, 1)};
    // A buffer of its own: the box's draws read theirs from the start.
    GLuint buffer = 0;
    gl_.GenBuffers(1, &buffer);
    gl_.BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl_.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    gl_.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(FloorVertex), nullptr);
    gl_.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(FloorVertex),
                            reinterpret_cast<const void*>(offsetof(FloorVertex, u)));
    gl_.UseProgram(program_);
    gl_.UniformMatrix4fv(toClip_, 1, GL_FALSE, &worldToClip.m[0][0]);
    gl_.Uniform1i(darkness_, 1);
    // Strength 100 gives 0.9 and 50 gives 0.45, so a darkness of 1 still yields an alpha below 1.
    gl_.Uniform1f(strength_, 0.9f * static_cast<float>(strength) / 100.0f);
    gl_.ActiveTexture(GL_TEXTURE1);
    gl_.BindTexture(GL_TEXTURE_2D, texture_);
    // The floor hides nothing: the reflection lies beneath it.
    gl_.DepthMask(GL_FALSE);
    gl_.DrawArrays(GL_TRIANGLES, 0, 6);
    gl_.DepthMask(GL_TRUE);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.DeleteBuffers(1, &buffer);
}

void ShadowPass::release() {
    if (program_) gl_.DeleteProgram(program_);
    if (texture_) gl_.DeleteTextures(1, &texture_);
    // With the names zeroed, build and prepare make new objects, and draw does nothing until
    // prepare has.
    program_ = texture_ = 0;
}

} // namespace render
