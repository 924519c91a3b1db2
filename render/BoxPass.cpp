/*
 * Draws the runs of triangles that make up one or more products, giving each run the texture and
 * uniforms its skin calls for. A draw needs build() first, then load() to bind the vertex array
 * and fill the buffer, then drawPlain(), or draw() with the caller's own program in use; finish()
 * without arguments ends it. Two kinds of state feed a run: the mipmapped pictures in materials_,
 * indexed by product, and dresses_, which holds the wall and paper textures, the colour under the
 * pictures and the finishes. Clear plastic is held back until the other runs are drawn. Blending
 * and depth testing are left as the caller set them.
 */
#include "BoxPass.h"

#include "Finishes.h"
#include "GlProgram.h"
#include "Mipmap.h"

#include <algorithm>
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

// Colours are premultiplied, so the under colour fills just what the texel leaves uncovered. With
// a texel alpha of 0.25, an under alpha of 1 and opacity 0.5, c.a is (0.25 + 0.75) * 0.5 = 0.5.
// With uUnder all zero the texel keeps its own alpha, which is how clear plastic stays
// see-through.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
uniform sampler2D uPicture;
uniform float uOpacity;
uniform vec4 uUnder;
out vec4 fragColor;
void main() {
    // A picture lies on its face's own colour: a product is solid whatever its pictures hold.
    vec4 t = texture(uPicture, vTexCoord);
    vec4 c = (t + (1.0 - t.a) * uUnder) * uOpacity;
    // Fully clear texels must not hide what lies behind them in the depth buffer.
    if (c.a <= 0.0) discard;
    fragColor = c;
}
)";

} // namespace

// A fixed seed stepped by a wrapping 32-bit generator gives the same shades on every call. The top
// byte of the seed picks a page shade from 0.97 to 1, and the fourth texel of a line is 0.8 of
// that. For a paper channel of 200 and a top byte of 0, three texels get 194 and the gap gets 155.
std::vector<std::uint8_t> pageLines(scene::Colour paper) {
    constexpr int kTexels = 4; // a line's
    std::vector<std::uint8_t> rgba(static_cast<size_t>(scene::kPageLinesATurn) * kTexels * 4);
    std::uint32_t seed = 0x9e3779b9u;
    for (int line = 0; line < scene::kPageLinesATurn; ++line) {
        seed = seed * 1664525u + 1013904223u;
        // Pages are a shade apart, and the gap between two darker.
        const float page = 0.97f + 0.03f * static_cast<float>(seed >> 24) / 255.0f;
        // Shades stay at or below 1, so a scaled channel cannot overflow its byte.
        const float shades[kTexels] = {page, page, page, 0.80f * page};
        for (int t = 0; t < kTexels; ++t) {
            std::uint8_t* px = &rgba[static_cast<size_t>(line * kTexels + t) * 4];
            const auto shade = [&](std::uint8_t c) {
                return static_cast<std::uint8_t>(std::lround(c * shades[t]));
            };
            px[0] = shade(paper.r), px[1] = shade(paper.g), px[2] = shade(paper.b), px[3] = 255;
        }
    }
    return rgba;
}

// The order matters: the vertex array records the attribute pointers together with the buffer
// bound at that moment, so both are bound before pointAttributes(). Attribute 2, the normal, is
// enabled although the plain shader does not read it, because a lit program draws from the same
// vertex array.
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

// Works on the vertex array and the array buffer bound at the time of the call, so callers bind
// vbo_ first. The null pointer is a byte offset of 0: the position must stay the first member of
// LitVertex. The locations 0, 1 and 2 must match the shaders' layout.
void BoxPass::pointAttributes() {
    gl_.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex), nullptr);
    gl_.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(LitVertex),
                            reinterpret_cast<const void*>(offsetof(LitVertex, u)));
    gl_.VertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex),
                            reinterpret_cast<const void*>(offsetof(LitVertex, nx)));
}

// Replaces the buffer's whole contents. The attributes need no new pointers, since the buffer
// keeps its name and they refer to it by that.
void BoxPass::load(const std::vector<LitVertex>& vertices) {
    gl_.BindVertexArray(vao_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    gl_.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(LitVertex)),
                   vertices.data(), GL_STREAM_DRAW);
}

// Does not bind the vertex array: the one from load() must still be bound, or the pointers would
// be recorded elsewhere.
void BoxPass::rebind() {
    gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    pointAttributes();
}

void BoxPass::drawPlain(const scene::Mat4& toClip, float opacity, const BoxTriangles& triangles) {
    // Uniforms go to the program in use, so this comes before them; draw() then finds the same
    // program by asking the context.
    gl_.UseProgram(program_);
    gl_.UniformMatrix4fv(boxToClip_, 1, GL_FALSE, &toClip.m[0][0]);
    gl_.Uniform1f(opacity_, opacity);
    gl_.Uniform1i(picture_, 0);
    draw(triangles);
}

void BoxPass::draw(const BoxTriangles& runs) {
    gl_.ActiveTexture(GL_TEXTURE0);
    // Both programs that draw the box lay its pictures on the same colour.
    GLint program = 0;
    // Asking for the current program lets one loop serve both the plain program and the caller's.
    // A uniform the program lacks has location -1, which glUniform ignores, so uUnder, uEmissive
    // and uClear are set without a test.
    gl_.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint under = gl_.GetUniformLocation(static_cast<GLuint>(program), "uUnder");
    const GLint emissive = gl_.GetUniformLocation(static_cast<GLuint>(program), "uEmissive");
    const GLint clear = gl_.GetUniformLocation(static_cast<GLuint>(program), "uClear");
    // The physical look's pages are paper, whatever the cover's finish.
    const GLint pages = gl_.GetUniformLocation(static_cast<GLuint>(program), "uPages");
    const GLint cover = gl_.GetUniformLocation(static_cast<GLuint>(program), "uCover");
    // The physical look's spot finishes lie on the front picture only, masked by their own.
    const GLint spots = gl_.GetUniformLocation(static_cast<GLuint>(program), "uSpots");
    const auto drawRun = [&](const scene::Run& r) {
        GLuint texture = 0;
        // A member without a dress of its own takes the last one: with two dresses, member 3 uses
        // dress 1. The list holds at least one entry from construction on, and release() keeps it
        // so, hence the subtraction cannot wrap.
        const Dress& dress = dresses_[std::min<std::size_t>(r.member, dresses_.size() - 1)];
        // The first picture of the run's product: member 2 starts at 10, so its side is 11, its
        // back 12 and its masks 13 and 14. materials_ must already keep that many products, as
        // texture() does not check the index.
        const int pictures = BoxMaterials::kPerProduct * static_cast<int>(r.member);
        const bool pictured = r.skin == scene::Skin::Front || r.skin == scene::Skin::Spine ||
                              r.skin == scene::Skin::Back || r.skin == scene::Skin::Screen;
        if (r.skin == scene::Skin::Screen) {
            // A screen is black where its picture is clear and round it.
            gl_.Uniform4f(under, 0, 0, 0, 1);
        } else if (pictured) {
            gl_.Uniform4f(under, dress.under.r / 255.0f, dress.under.g / 255.0f,
                          dress.under.b / 255.0f, 1.0f);
        } else {
            gl_.Uniform4f(under, 0, 0, 0, 0);
        }
        gl_.Uniform1f(emissive, r.skin == scene::Skin::Screen ? 1.0f : 0.0f);
        gl_.Uniform1f(clear, r.skin == scene::Skin::Clear ? 1.0f : 0.0f);
        if (pages >= 0) gl_.Uniform1f(pages, r.skin == scene::Skin::Pages ? 1.0f : 0.0f);
        if (cover >= 0) {
            // Each face group in its own finish; the pages, a screen and clear plastic in their
            // own materials whatever it is.
            const std::size_t group = r.skin == scene::Skin::Back    ? 1
                                      : r.skin == scene::Skin::Spine ? 2
                                      : r.skin == scene::Skin::Wall  ? 3
                                                                     : 0;
            // The group numbers follow the order in which finish(member, ...) fills the array:
            // front, back, spine, walls. Change one and the other must follow.
            const Material m = materialOf(dress.finishes[group]);
            gl_.Uniform4f(cover, m.roughness, m.metallic, m.coat, m.coatRoughness);
        }
        if (spots >= 0) {
            const bool front = r.skin == scene::Skin::Front;
            gl_.Uniform1f(spots, front ? 1.0f : 0.0f);
            if (front) {
                gl_.ActiveTexture(GL_TEXTURE5);
                gl_.BindTexture(GL_TEXTURE_2D, materials_.texture(pictures + 3));
                gl_.ActiveTexture(GL_TEXTURE6);
                gl_.BindTexture(GL_TEXTURE_2D, materials_.texture(pictures + 4));
                // Back to unit 0, or the picture bound below would land on unit 6 in place of the
                // gloss mask.
                gl_.ActiveTexture(GL_TEXTURE0);
            }
        }
        switch (r.skin) {
        case scene::Skin::Front:
        case scene::Skin::Screen:
            texture = materials_.texture(pictures);
            break;
        case scene::Skin::Spine:
            texture = materials_.texture(pictures + 1);
            break;
        case scene::Skin::Back:
            texture = materials_.texture(pictures + 2);
            break;
        case scene::Skin::Wall:
            texture = dress.wall;
            break;
        case scene::Skin::Pages:
            texture = dress.pages;
            break;
        case scene::Skin::Clear:
            texture = clearTexture();
            break;
        }
        gl_.BindTexture(GL_TEXTURE_2D, texture);
        // A screen shows its picture whole within it, the picture's coordinates running past
        // its edges: there the texture's border, clear black (its default), lies on the black.
        const bool bordered = r.skin == scene::Skin::Screen && texture != 0;
        if (bordered) {
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        }
        if (r.count > 0) {
            gl_.DrawArrays(GL_TRIANGLES, static_cast<GLint>(r.first),
                           static_cast<GLsizei>(r.count));
        }
        // Wrapping belongs to the texture, not to the draw, and a Front run of the same product
        // uses this very texture. Without the reset its edges would blend towards the clear
        // border.
        if (bordered) {
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    };
    // Clear runs are put off to a second pass, so their place in the list does not matter against
    // the solid ones; among themselves they keep the list's order.
    bool anyClear = false;
    for (const scene::Run& r : runs) {
        if (r.skin == scene::Skin::Clear) {
            anyClear = true;
        } else {
            drawRun(r);
        }
    }
    if (!anyClear) return;
    // Clear plastic over everything else, hiding nothing behind it: what lies beneath shows
    // through it wherever it is drawn.
    gl_.DepthMask(GL_FALSE);
    for (const scene::Run& r : runs)
        if (r.skin == scene::Skin::Clear) drawRun(r);
    // The depth mask also governs clearing the depth buffer, so leaving it off would spoil later
    // passes. The uniforms below keep their values in the program too, and are put back for
    // whatever it draws next.
    gl_.DepthMask(GL_TRUE);
    gl_.Uniform1f(emissive, 0.0f);
    gl_.Uniform1f(clear, 0.0f);
    if (spots >= 0) gl_.Uniform1f(spots, 0.0f);
}

// Made at the first clear run and kept until release(). It is two texels wide with nearest
// filtering, so a u below 0.5 reads the film's alpha, 5 of 255, and one above it the case's, 28 of
// 255 or about 11%, with no mixing between them. Making it leaves it bound to the active unit.
GLuint BoxPass::clearTexture() {
    if (clear_) return clear_;
    gl_.GenTextures(1, &clear_);
    gl_.BindTexture(GL_TEXTURE_2D, clear_);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A faint white, premultiplied: a clear case dims and greys what lies beneath it a little,
    // a film laid tight over a print hardly at all. Its u says which (scene::shapes::kClearFilm,
    // kClearSheet).
    const std::uint8_t px[8] = {kFilmAlpha,  kFilmAlpha,  kFilmAlpha,  kFilmAlpha,
                                kClearAlpha, kClearAlpha, kClearAlpha, kClearAlpha};
    // Unpack settings are shared by the whole context, so they are set here rather than assumed: a
    // row length left by another upload would misread these pixels.
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return clear_;
}

// A new member's stored colours are empty and so differ from any colour given, which makes the
// first call create both textures. Later calls upload again just for a changed colour, into the
// same texture names.
void BoxPass::dress(int member, scene::Colour wall, scene::Colour paper) {
    if (static_cast<std::size_t>(member) >= dresses_.size())
        dresses_.resize(static_cast<std::size_t>(member) + 1);
    Dress& d = dresses_[static_cast<std::size_t>(member)];
    d.under = wall;
    // Sampling settings are given once, at creation. Pages repeat along u so that their lines
    // carry on past the texture's end.
    const auto make = [this](GLuint& texture, bool repeat) {
        if (texture) return;
        gl_.GenTextures(1, &texture);
        gl_.BindTexture(GL_TEXTURE_2D, texture);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (materials_.maxAnisotropy() > 1) {
            gl_.TexParameterf(GL_TEXTURE_2D, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */,
                              materials_.maxAnisotropy());
        }
    };
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (d.wallColour != wall) {
        make(d.wall, false);
        gl_.BindTexture(GL_TEXTURE_2D, d.wall);
        const std::uint8_t px[4] = {wall.r, wall.g, wall.b, 255};
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        d.wallColour = wall;
    }
    if (d.paperColour != paper) {
        make(d.pages, true);
        gl_.BindTexture(GL_TEXTURE_2D, d.pages);
        const std::vector<std::uint8_t> lines = pageLines(paper);
        const int width = static_cast<int>(lines.size() / 4);
        const MipChain mips = buildMipChain({width, 1, width * 4, lines.data()});
        // The chain starts at level 1, the base being uploaded separately, so its length is also
        // the number of the last level. Five entries mean levels 0 to 5.
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(mips.size()));
        gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       lines.data());
        int level = 1;
        for (const MipLevel& m : mips) {
            gl_.TexImage2D(GL_TEXTURE_2D, level++, GL_RGBA8, m.width, m.height, 0, GL_RGBA,
                           GL_UNSIGNED_BYTE, m.rgba.data());
        }
        // Stored after the upload, so if building the mip levels throws, the next call tries
        // again.
        d.paperColour = paper;
    }
}

// Makes no GL calls, and grows the list as dress() does, so the two may come in either order for a
// new member. A product with a finish for its spine alone keeps that one and takes look for its
// front, back and walls.
void BoxPass::finish(int member, scene::Finish look, const scene::Product::Finishes& own) {
    if (static_cast<std::size_t>(member) >= dresses_.size())
        dresses_.resize(static_cast<std::size_t>(member) + 1);
    dresses_[static_cast<std::size_t>(member)].finishes = {
        own.front.value_or(look), own.back.value_or(look), own.spine.value_or(look),
        own.walls.value_or(look)};
}

// A further draw needs load() again, not just rebind(), because the vertex array is no longer
// bound.
void BoxPass::finish() {
    gl_.BindVertexArray(0);
    gl_.UseProgram(0);
}

void BoxPass::release() {
    materials_.release();
    for (Dress& d : dresses_) {
        if (d.wall) gl_.DeleteTextures(1, &d.wall);
        if (d.pages) gl_.DeleteTextures(1, &d.pages);
    }
    // Back to one entry with no colours stored, so dress() makes its textures afresh instead of
    // trusting deleted names.
    dresses_.assign(1, Dress{});
    if (clear_) gl_.DeleteTextures(1, &clear_);
    clear_ = 0;
    if (vbo_) gl_.DeleteBuffers(1, &vbo_);
    if (vao_) gl_.DeleteVertexArrays(1, &vao_);
    if (program_) gl_.DeleteProgram(program_);
    // Zeroed names make the tests above skip these objects if release() runs again.
    vbo_ = vao_ = program_ = 0;
}

} // namespace render
