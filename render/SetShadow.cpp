/*
 * Draws a depth map of a whole set of products as seen from the light, so that one member can
 * shadow another. prepare gathers the set's triangles in world space, fits an orthographic box
 * around them along the light, and renders only their depth into a square texture. The matrix that
 * drew the map is kept in worldToMap_, and active_ tells whether the last prepare got as far as
 * drawing. GL objects are made on first need and reused until release, so both calls need the
 * owning context current.
 */
#include "SetShadow.h"

#include "GlProgram.h"
#include "RenderError.h"
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace render {
namespace {

constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
uniform mat4 uWorldToMap;
void main() {
    gl_Position = uWorldToMap * vec4(aPosition, 1.0);
}
)";

// Empty because the target has no colour attachment: the depth is written without any shader
// output.
constexpr const char* kFragmentShader = R"(#version 330 core
void main() {
}
)";

float dot(scene::Vec3 a, scene::Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

scene::Vec3 cross(scene::Vec3 a, scene::Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector comes back unchanged instead of being divided by its zero length.
scene::Vec3 unit(scene::Vec3 a) {
    const float n = std::sqrt(dot(a, a));
    return n > 0 ? scene::Vec3{a.x / n, a.y / n, a.z / n} : a;
}

} // namespace

void SetShadow::prepare(const scene::Scene& s, scene::Vec3 toLight) {
    // Cleared first, so that an early return or an exception leaves no earlier map marked as
    // current.
    active_ = false;
    if (s.members.size() < 2 || (s.studio.light <= 0 && !s.studio.physical())) return;
    const scene::BoxMesh mesh = scene::meshOf(s);
    if (mesh.triangles.empty()) return;

    // The light's frame: looking along the light, its x across the camera's right.
    const scene::Vec3 along{-toLight.x, -toLight.y, -toLight.z};
    const scene::Vec3 side = unit(cross({0, 1, 0}, along));
    const scene::Vec3 up = cross(along, side);
    const scene::Mat4 toWorld = s.box.absoluteMatrix();
    std::vector<float> positions;
    positions.reserve(mesh.triangles.size() * 3);
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    // lowest(), not min(), which for a float is the smallest positive value and would spoil the
    // bounds of a set lying at negative coordinates.
    float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                   std::numeric_limits<float>::lowest()};
    for (const scene::Vertex& v : mesh.triangles) {
        const scene::Vec3 p = scene::transformPoint({v.x, v.y, v.z}, toWorld);
        positions.insert(positions.end(), {p.x, p.y, p.z});
        // Depth is measured along the light's travel, so a smaller value is nearer the light;
        // GL_LESS below then keeps the nearest surface.
        const float c[3] = {dot(p, side), dot(p, up), dot(p, along)};
        for (int a = 0; a < 3; ++a)
            lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
    }
    // A little room on every side, so that no edge of the set lies on the map's own.
    worldToMap_ = scene::Mat4::identity();
    const scene::Vec3 axes[3] = {side, up, along};
    for (int a = 0; a < 3; ++a) {
        // Maps each axis's padded range onto -1 to 1. With bounds -1 and 3, room is 0.081, the
        // range is -1.081 to 3.081, scale is about 0.4805 and the offset about -0.4805, so the
        // ends land on -1 and 1. The constant part of room keeps h - l above zero when the set is
        // flat along an axis.
        const float room = 0.02f * (hi[a] - lo[a]) + 1e-3f;
        const float l = lo[a] - room, h = hi[a] + room;
        const float scale = 2 / (h - l);
        // The first index is the column, as the untransposed upload below expects.
        worldToMap_.m[0][a] = axes[a].x * scale;
        worldToMap_.m[1][a] = axes[a].y * scale;
        worldToMap_.m[2][a] = axes[a].z * scale;
        worldToMap_.m[3][a] = -(l + h) / 2 * scale;
    }
    worldToMap_.m[3][3] = 1;

    if (!program_) {
        program_ = linkProgram(gl_, kVertexShader, kFragmentShader);
        toMap_ = gl_.GetUniformLocation(program_, "uWorldToMap");
    }
    if (!texture_) {
        gl_.GenTextures(1, &texture_);
        gl_.BindTexture(GL_TEXTURE_2D, texture_);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Compared as it is sampled: each lookup answers how much of it lies in the light.
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kSize, kSize, 0, GL_DEPTH_COMPONENT,
                       GL_UNSIGNED_INT, nullptr);
        gl_.GenFramebuffers(1, &framebuffer_);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture_, 0);
        // With depth alone attached, colour drawing and reading are turned off; the framebuffer
        // object remembers this, so once is enough.
        gl_.DrawBuffer(GL_NONE);
        gl_.ReadBuffer(GL_NONE);
        if (gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
            throw RenderError("The renderer cannot make the shadow map of a set of products");
        }
        gl_.GenVertexArrays(1, &vao_);
        gl_.GenBuffers(1, &vbo_);
    }
    gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_.Viewport(0, 0, kSize, kSize);
    // A scissor left on would limit the clear as well as the drawing, and the clear reaches the
    // depth only while the depth mask is on.
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.Disable(GL_BLEND);
    gl_.Enable(GL_DEPTH_TEST);
    gl_.DepthFunc(GL_LESS);
    gl_.DepthMask(GL_TRUE);
    gl_.ClearDepth(1.0);
    gl_.Clear(GL_DEPTH_BUFFER_BIT);
    // Pushed back by their slope, so that a face does not shadow itself.
    gl_.Enable(GL_POLYGON_OFFSET_FILL);
    gl_.PolygonOffset(2.0f, 4.0f);
    gl_.UseProgram(program_);
    gl_.UniformMatrix4fv(toMap_, 1, GL_FALSE, &worldToMap_.m[0][0]);
    gl_.BindVertexArray(vao_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    // Filled anew on each call, since the number of vertices may change with the scene.
    gl_.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)),
                   positions.data(), GL_STREAM_DRAW);
    gl_.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    gl_.EnableVertexAttribArray(0);
    gl_.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(positions.size() / 3));
    gl_.Disable(GL_POLYGON_OFFSET_FILL);
    gl_.BindVertexArray(0);
    gl_.UseProgram(0);
    // The viewport and the depth, blend and scissor settings stay as set here, so whatever draws
    // next must set its own.
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    active_ = true;
}

void SetShadow::release() {
    if (framebuffer_) gl_.DeleteFramebuffers(1, &framebuffer_);
    if (texture_) gl_.DeleteTextures(1, &texture_);
    if (vbo_) gl_.DeleteBuffers(1, &vbo_);
    if (vao_) gl_.DeleteVertexArrays(1, &vao_);
    if (program_) gl_.DeleteProgram(program_);
    // Zeroed names make a second release harmless and let a later prepare build everything again.
    framebuffer_ = texture_ = vbo_ = vao_ = program_ = 0;
    active_ = false;
}

} // namespace render
