#include "BoxPass.h"

#include "GlProgram.h"
#include "PortableMath.h"

#include <cmath>
#include <cstddef>

namespace render {
namespace {

constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexCoord;
uniform mat4 uBoxToClip;
out vec2 vTexCoord;
void main() {
    vTexCoord = aTexCoord;
    // The matrix arrives row-major for row vectors, which GLSL reads as its transpose.
    gl_Position = uBoxToClip * vec4(aPosition, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
uniform sampler2D uPicture;
uniform float uOpacity;
out vec4 fragColor;
void main() {
    vec4 c = texture(uPicture, vTexCoord) * uOpacity;
    // Fully clear texels must not hide what lies behind them in the depth buffer.
    if (c.a <= 0.0) discard;
    fragColor = c;
}
)";

} // namespace

std::vector<LitVertex> litVertices(const scene::BoxMesh& mesh) {
    std::vector<LitVertex> out;
    out.reserve(mesh.faces.size() + mesh.walls.size());
    for (const scene::Vertex& v : mesh.faces) {
        out.push_back({v.x, v.y, v.z, v.u, v.v, 0, 0, v.z < 0 ? -1.0f : 1.0f});
    }
    const size_t quads = mesh.walls.size() / 6;
    std::vector<scene::Vec2> normal(quads);
    for (size_t i = 0; i < quads; ++i) {
        const scene::Vertex& a = mesh.walls[6 * i];
        const scene::Vertex& b = mesh.walls[6 * i + 2];
        scene::Vec2 n{b.y - a.y, a.x - b.x};
        if (n.x * (a.x + b.x) + n.y * (a.y + b.y) < 0) n = {-n.x, -n.y};
        const float len = scene::portable::hypot(n.x, n.y);
        normal[i] = len > 0 ? scene::Vec2{n.x / len, n.y / len} : scene::Vec2{};
    }
    // Where two walls meet at less than this turn, they are parts of one curve.
    constexpr float kSmoothCos = 0.82f;
    const auto at = [&](size_t wall, size_t neighbour) {
        const scene::Vec2 m = normal[wall], o = normal[neighbour];
        if (m.x * o.x + m.y * o.y < kSmoothCos) return m;
        const float len = scene::portable::hypot(m.x + o.x, m.y + o.y);
        return len > 0 ? scene::Vec2{(m.x + o.x) / len, (m.y + o.y) / len} : m;
    };
    for (size_t i = 0; i < quads; ++i) {
        const scene::Vec2 na = at(i, (i + quads - 1) % quads), nb = at(i, (i + 1) % quads);
        // aBack, aFront, bFront, aBack, bFront, bBack
        const scene::Vec2 ns[6] = {na, na, nb, na, nb, nb};
        for (int k = 0; k < 6; ++k) {
            const scene::Vertex& v = mesh.walls[6 * i + k];
            out.push_back({v.x, v.y, v.z, v.u, v.v, ns[k].x, ns[k].y, 0});
        }
    }
    return out;
}

void BoxPass::build() {
    program_ = linkProgram(gl_, kVertexShader, kFragmentShader);
    boxToClip_ = gl_.GetUniformLocation(program_, "uBoxToClip");
    picture_ = gl_.GetUniformLocation(program_, "uPicture");
    opacity_ = gl_.GetUniformLocation(program_, "uOpacity");
    gl_.GenVertexArrays(1, &vao_);
    gl_.GenBuffers(1, &vbo_);
    gl_.BindVertexArray(vao_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    pointAttributes();
    gl_.EnableVertexAttribArray(0);
    gl_.EnableVertexAttribArray(1);
    gl_.EnableVertexAttribArray(2);
    gl_.BindVertexArray(0);
    materials_.blankAll();
}

void BoxPass::pointAttributes() {
    gl_.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex), nullptr);
    gl_.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(LitVertex),
                            reinterpret_cast<const void*>(offsetof(LitVertex, u)));
    gl_.VertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex),
                            reinterpret_cast<const void*>(offsetof(LitVertex, nx)));
}

void BoxPass::load(const std::vector<LitVertex>& vertices) {
    gl_.BindVertexArray(vao_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    gl_.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(LitVertex)),
                   vertices.data(), GL_STREAM_DRAW);
}

void BoxPass::rebind() {
    gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    pointAttributes();
}

void BoxPass::drawPlain(const scene::Mat4& toClip, float opacity, const BoxTriangles& triangles) {
    gl_.UseProgram(program_);
    gl_.UniformMatrix4fv(boxToClip_, 1, GL_FALSE, &toClip.m[0][0]);
    gl_.Uniform1f(opacity_, opacity);
    gl_.Uniform1i(picture_, 0);
    draw(triangles);
}

void BoxPass::draw(const BoxTriangles& t) {
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, materials_.texture(0));
    if (t.faceCount > 0) gl_.DrawArrays(GL_TRIANGLES, t.faces, t.faceCount);
    gl_.BindTexture(GL_TEXTURE_2D, materials_.texture(1));
    if (t.wallCount > 0) gl_.DrawArrays(GL_TRIANGLES, t.walls, t.wallCount);
}

void BoxPass::finish() {
    gl_.BindVertexArray(0);
    gl_.UseProgram(0);
}

void BoxPass::release() {
    materials_.release();
    if (vbo_) gl_.DeleteBuffers(1, &vbo_);
    if (vao_) gl_.DeleteVertexArrays(1, &vao_);
    if (program_) gl_.DeleteProgram(program_);
    vbo_ = vao_ = program_ = 0;
}

} // namespace render
