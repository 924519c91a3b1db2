#include "Renderer.h"

#include "Background.h"
#include "BoxMesh.h"
#include "Floor.h"
#include "GlFunctions.h"
#include "GlProgram.h"
#include "Mipmap.h"
#include "RenderError.h"
#include "RenderTargets.h"
#include "Scene.h"
#include "ShadowPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace render {
namespace {

// Pixels drawn at once off-screen: 4096 x 4096, about 540 MB of multisampled colour and depth.
constexpr long long kBandBudgetPixels = 4096LL * 4096;
constexpr GLenum kTextureMaxAnisotropy = 0x84FE;
constexpr GLenum kMaxTextureMaxAnisotropy = 0x84FF;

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

// The lit and faded box of the studio look: shading in linear light on the picture's colours,
// normalised so that a face turned to the viewer keeps its colours; a soft highlight; and for
// the reflection, a fade with the depth below the floor.
constexpr const char* kStudioVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexCoord;
layout(location = 2) in vec3 aNormal;
uniform mat4 uBoxToClip;
uniform mat4 uBoxToWorld;
uniform mat4 uNormalToWorld;
uniform float uLight;
uniform vec3 uToLight;
uniform vec3 uToViewer;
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
    vShade = uLight > 0.0 ? pow(mix(1.0, lit, uLight), 1.0 / 2.2) : 1.0;
    gl_Position = uBoxToClip * vec4(aPosition, 1.0);
}
)";

constexpr const char* kStudioFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
in vec3 vWorld;
in vec3 vNormal;
in float vShade;
uniform sampler2D uPicture;
uniform float uOpacity;
uniform float uLight;
uniform float uGloss;
uniform vec3 uEye;
uniform vec3 uGlossLight;
uniform vec3 uFloorUp;
uniform float uFloorLevel;
uniform float uFadeDepth;
uniform float uFadeStart;
out vec4 fragColor;
void main() {
    vec4 c = texture(uPicture, vTexCoord) * uOpacity;
    if (c.a <= 0.0) discard;
    c.rgb = min(c.rgb * vShade, vec3(c.a));
    if (uGloss > 0.0) {
        // A broad source beside the camera: the sheen moves across a face as it turns. It
        // adds light, through a square law near enough to the pictures' curve for a sheen.
        vec3 n = normalize(vNormal);
        vec3 h = normalize(normalize(uGlossLight - vWorld) + normalize(uEye - vWorld));
        float sheen = 0.45 * uGloss * uLight * pow(max(dot(n, h), 0.0), 48.0);
        vec3 straight = c.rgb / c.a;
        c.rgb = sqrt(min(straight * straight + sheen, vec3(1.0))) * c.a;
    }
    if (uFadeDepth > 0.0) {
        float t = clamp((uFloorLevel - dot(uFloorUp, vWorld)) / uFadeDepth, 0.0, 1.0);
        c *= uFadeStart * (1.0 - t) * (1.0 - t);
        if (c.a <= 0.0) discard;
    }
    fragColor = c;
}
)";

// A vertex as the renderer draws it: the mesh's, with the normal the light needs.
struct LitVertex {
    float x, y, z, u, v, nx, ny, nz;
};

// The box's triangles with normals: flat on the faces and the straight walls, smooth around a
// rounded corner, whose flattened points stand for a curve.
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
        const float len = std::hypot(n.x, n.y);
        normal[i] = len > 0 ? scene::Vec2{n.x / len, n.y / len} : scene::Vec2{};
    }
    // Where two walls meet at less than this turn, they are parts of one curve.
    constexpr float kSmoothCos = 0.82f;
    const auto at = [&](size_t wall, size_t neighbour) {
        const scene::Vec2 m = normal[wall], o = normal[neighbour];
        if (m.x * o.x + m.y * o.y < kSmoothCos) return m;
        const float len = std::hypot(m.x + o.x, m.y + o.y);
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

// What a render's studio passes share over its bands: the floor and the mirror.
struct StudioPasses {
    bool any = false;
    scene::Floor floor;
    scene::Mat4 mirror;
};

} // namespace

struct Renderer::State {
    GlFunctions gl;
    GLuint program = 0, vao = 0, vbo = 0;
    GLint boxToClip = -1, picture = -1, opacity = -1;
    GLuint studioProgram = 0;
    struct {
        GLint boxToClip, boxToWorld, normalToWorld, picture, opacity, light, gloss, toLight,
            toViewer, eye, glossLight, floorUp, floorLevel, fadeDepth, fadeStart;
    } su{};
    ShadowPass shadowPass{gl};
    StudioPasses studio;
    GLuint textures[2] = {0, 0};
    int textureSize[2][2] = {{0, 0}, {0, 0}};
    float maxAnisotropy = 0;
    int maxSize = 0;

    RenderTargets targets{gl};

    bool textureStorage = false; // glTexStorage2D may be called
    bool bandsInPlace = false;   // see setBandsInPlace

    explicit State(const std::function<void*(const char*)>& loader) : gl(loader) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // One cleanup path for every GL object, also when the constructor stopped part-way.
    bool abandoned = false;

    ~State() {
        if (abandoned) return;
        targets.release();
        for (GLuint& t : textures) {
            if (t) gl.DeleteTextures(1, &t);
        }
        if (vbo) gl.DeleteBuffers(1, &vbo);
        if (vao) gl.DeleteVertexArrays(1, &vao);
        if (program) gl.DeleteProgram(program);
        if (studioProgram) gl.DeleteProgram(studioProgram);
        shadowPass.release();
        drainErrors();
    }

    GLenum drainErrors() { return drainGlErrors(gl); }

    void buildProgram() {
        program = linkProgram(gl, kVertexShader, kFragmentShader);
        boxToClip = gl.GetUniformLocation(program, "uBoxToClip");
        picture = gl.GetUniformLocation(program, "uPicture");
        opacity = gl.GetUniformLocation(program, "uOpacity");
    }

    // The studio's programs, made at their first use: a plain render never compiles them.
    void buildStudioPrograms() {
        if (studioProgram) return;
        shadowPass.build();
        studioProgram = linkProgram(gl, kStudioVertexShader, kStudioFragmentShader);
        const auto u = [this](const char* name) {
            return gl.GetUniformLocation(studioProgram, name);
        };
        su = {u("uBoxToClip"),  u("uBoxToWorld"), u("uNormalToWorld"), u("uPicture"),
              u("uOpacity"),    u("uLight"),      u("uGloss"),         u("uToLight"),
              u("uToViewer"),   u("uEye"),        u("uGlossLight"),    u("uFloorUp"),
              u("uFloorLevel"), u("uFadeDepth"),  u("uFadeStart")};
    }

    bool hasExtension(std::string_view name) {
        GLint n = 0;
        gl.GetIntegerv(GL_NUM_EXTENSIONS, &n);
        for (GLint i = 0; i < n; ++i) {
            const auto* ext = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, i));
            if (ext && name == ext) return true;
        }
        return false;
    }

    bool isSoftwareRasterizer() {
        const auto* name = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
        const std::string_view renderer = name ? name : "";
        return renderer.find("llvmpipe") != renderer.npos ||
               renderer.find("softpipe") != renderer.npos ||
               renderer.find("swrast") != renderer.npos;
    }

    void checkVersion() {
        GLint major = 0, minor = 0;
        gl.GetIntegerv(GL_MAJOR_VERSION, &major);
        gl.GetIntegerv(GL_MINOR_VERSION, &minor);
        if (major < 3 || (major == 3 && minor < 3)) {
            const auto* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
            throw RenderError("The renderer needs OpenGL 3.3 core; the context offers " +
                              std::string(version ? version : "an older version"));
        }
        textureStorage =
            (major > 4 || (major == 4 && minor >= 2) || hasExtension("GL_ARB_texture_storage")) &&
            gl.TexStorage2D;
    }

    void queryLimits() {
        checkVersion();
        GLint tex = 0, rb = 0, vp[2] = {0, 0};
        gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
        gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
        gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
        maxSize = std::min({tex, rb, vp[0], vp[1]});
        GLint samples = 0;
        gl.GetIntegerv(GL_MAX_SAMPLES, &samples);
        if (samples < RenderTargets::kSamples) {
            throw RenderError("The OpenGL context offers no four-sample anti-aliasing");
        }
        // llvmpipe's anisotropic sampling is slow on every pixel it touches (five times the
        // frame time at the start view) and falls off a cliff for a face seen nearly edge-on
        // (3 to 4 seconds for one 630 x 439 frame). Software rasterizers therefore keep to
        // trilinear mipmapping, which already keeps pictures free of shimmer and aliasing.
        if (!isSoftwareRasterizer() && (hasExtension("GL_ARB_texture_filter_anisotropic") ||
                                        hasExtension("GL_EXT_texture_filter_anisotropic"))) {
            gl.GetFloatv(kMaxTextureMaxAnisotropy, &maxAnisotropy);
            maxAnisotropy = std::min(maxAnisotropy, 16.0f);
        }
    }

    // Immutable storage for all levels at once: adding levels one by one made llvmpipe
    // reallocate and copy the whole texture, and fresh memory is slow on these machines.
    void allocateTexture(int index, int w, int h) {
        if (textures[index] && textureSize[index][0] == w && textureSize[index][1] == h) {
            gl.BindTexture(GL_TEXTURE_2D, textures[index]);
            return;
        }
        // The old texture stays until the new one has its memory: a refused picture leaves the
        // material as it was.
        GLuint fresh = 0;
        gl.GenTextures(1, &fresh);
        gl.BindTexture(GL_TEXTURE_2D, fresh);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (maxAnisotropy > 1) {
            gl.TexParameterf(GL_TEXTURE_2D, kTextureMaxAnisotropy, maxAnisotropy);
        }
        drainErrors();
        const int levels = mipLevelCount(w, h);
        if (textureStorage) {
            gl.TexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, w, h);
        } else {
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
            for (int level = 0, lw = w, lh = h; level < levels; ++level) {
                gl.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              nullptr);
                lw = std::max(1, lw / 2);
                lh = std::max(1, lh / 2);
            }
        }
        if (drainErrors() != GL_NO_ERROR) {
            gl.DeleteTextures(1, &fresh);
            drainErrors();
            throw RenderError("There is not enough memory for a picture of " + std::to_string(w) +
                              " x " + std::to_string(h) + " pixels");
        }
        if (textures[index]) gl.DeleteTextures(1, &textures[index]);
        textures[index] = fresh;
        textureSize[index][0] = w;
        textureSize[index][1] = h;
    }

    void createTextures() {
        const std::uint8_t clear[4] = {0, 0, 0, 0};
        for (int i = 0; i < 2; ++i) {
            allocateTexture(i, 1, 1);
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, clear);
        }
    }

    float pixelsPerUnitX = 1, pixelsPerUnitY = 1; // see setPixelGrid
    float offsetX = 0, offsetY = 0;               // see setSubpixelOffset

    void checkSize(int w, int h, int largest) const {
        if (w < 1 || h < 1 || w > largest || h > largest) {
            throw RenderError("Cannot render an image of " + std::to_string(w) + " x " +
                              std::to_string(h) + " pixels; the largest is " +
                              std::to_string(largest) + " x " + std::to_string(largest));
        }
    }

    // Draws the tile of columns [left, left + tileWidth) and rows [bandTop, bandTop +
    // bandHeight) (counted from the top) of a w x h view into the multisampled target, which is
    // tileWidth x bandHeight.
    void drawScene(const scene::Scene& s, int w, int h, int left, int tileWidth, int bandTop,
                   int bandHeight) {
        const bool inPlace = bandsInPlace && w <= maxSize && h <= maxSize;
        targets.ensureMultisampled(inPlace ? w : tileWidth, inPlace ? h : bandHeight);
        gl.BindFramebuffer(GL_FRAMEBUFFER, targets.multisampled());
        if (inPlace) {
            gl.Viewport(0, 0, w, h);
            gl.Enable(GL_SCISSOR_TEST);
            gl.Scissor(left, h - bandTop - bandHeight, tileWidth, bandHeight);
        } else {
            gl.Viewport(0, 0, tileWidth, bandHeight);
            gl.Disable(GL_SCISSOR_TEST);
        }
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.DepthMask(GL_TRUE);
        gl.ClearColor(0, 0, 0, 0);
        gl.ClearDepth(1.0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        const scene::BoxMesh mesh = scene::buildBoxMesh(s.box);
        const size_t total = mesh.faces.size() + mesh.walls.size();
        if (total == 0) return;

        gl.Enable(GL_MULTISAMPLE);
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LESS);
        gl.Disable(GL_CULL_FACE);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // pictures are premultiplied

        gl.BindVertexArray(vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
        std::vector<LitVertex> all = litVertices(mesh);
        const size_t drawn = all.size();
        GLsizei reflectedFaces = 0, reflectedWalls = 0;
        if (studio.any && s.studio.reflection > 0) {
            // The mirrored box is convex: the triangles that face the eye cover it once, with
            // no surface behind them to blend twice.
            const scene::Vec3 eye =
                scene::transformPoint(scene::transformPoint(s.cameraZ.eye(), studio.mirror),
                                      s.box.absoluteMatrix().rigidInverse());
            const size_t faces = mesh.faces.size();
            for (size_t t = 0; t + 2 < drawn; t += 3) {
                const LitVertex* v = &all[t];
                const float nx = v[0].nx + v[1].nx + v[2].nx, ny = v[0].ny + v[1].ny + v[2].ny,
                            nz = v[0].nz + v[1].nz + v[2].nz;
                if (nx * (eye.x - v[0].x) + ny * (eye.y - v[0].y) + nz * (eye.z - v[0].z) <= 0) {
                    continue;
                }
                all.insert(all.end(), {v[0], v[1], v[2]});
                (t < faces ? reflectedFaces : reflectedWalls) += 3;
            }
        }
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(all.size() * sizeof(LitVertex)),
                      all.data(), GL_STREAM_DRAW);

        // The tile's part of clip space stretched over the whole viewport, and the sub-pixel
        // offset, after the camera's projection.
        scene::Mat4 after = scene::Mat4::identity();
        bool anyAfter = false;
        if (!inPlace && (bandHeight != h || tileWidth != w)) {
            scene::Mat4 tile = scene::Mat4::identity();
            if (bandHeight != h) {
                const float scale = static_cast<float>(bandHeight) / static_cast<float>(h);
                const float centre =
                    1 - static_cast<float>(2 * bandTop + bandHeight) / static_cast<float>(h);
                tile.m[1][1] = 1 / scale;
                tile.m[3][1] = -centre / scale;
            }
            if (tileWidth != w) {
                const float scale = static_cast<float>(tileWidth) / static_cast<float>(w);
                const float centre =
                    static_cast<float>(2 * left + tileWidth) / static_cast<float>(w) - 1;
                tile.m[0][0] = 1 / scale;
                tile.m[3][0] = -centre / scale;
            }
            after = tile;
            anyAfter = true;
        }
        if (offsetX != 0 || offsetY != 0) {
            // A shift in normalised device coordinates, after the divide by w: it lands on
            // the clip-space x and y in proportion to w.
            scene::Mat4 shift = scene::Mat4::identity();
            shift.m[3][0] = 2 * offsetX / static_cast<float>(inPlace ? w : tileWidth);
            shift.m[3][1] = -2 * offsetY / static_cast<float>(inPlace ? h : bandHeight);
            after = anyAfter ? after * shift : shift;
            anyAfter = true;
        }
        const float unitsW = static_cast<float>(w) / pixelsPerUnitX;
        const float unitsH = static_cast<float>(h) / pixelsPerUnitY;
        const auto finish = [&](scene::Mat4 m) { return anyAfter ? m * after : m; };

        const scene::Studio& look = s.studio;
        if (studio.any) {
            const scene::Mat4 worldToClip =
                finish(s.cameraZ.viewMatrix() * s.cameraZ.projectionMatrix(unitsW, unitsH));
            if (look.shadow > 0) {
                shadowPass.draw(worldToClip, look.shadow);
                gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
                pointAttributes();
            }
            if (look.reflection > 0 && reflectedFaces + reflectedWalls > 0) {
                const scene::Mat4 boxToWorld = s.box.absoluteMatrix() * studio.mirror;
                useStudioProgram(s,
                                 finish(boxToWorld * s.cameraZ.viewMatrix() *
                                        s.cameraZ.projectionMatrix(unitsW, unitsH)),
                                 boxToWorld, 0, look.reflection / 100.0f);
                const GLint first = static_cast<GLint>(drawn);
                drawBoxTriangles(first, reflectedFaces, first + reflectedFaces, reflectedWalls);
            }
        }
        if (look.light > 0) {
            useStudioProgram(s, finish(s.boxToClip(unitsW, unitsH)), s.box.absoluteMatrix(),
                             look.gloss / 100.0f, 0);
        } else {
            gl.UseProgram(program);
            const scene::Mat4 m = finish(s.boxToClip(unitsW, unitsH));
            gl.UniformMatrix4fv(boxToClip, 1, GL_FALSE, &m.m[0][0]);
            gl.Uniform1f(opacity, s.box.Opacity);
            gl.Uniform1i(picture, 0);
        }
        drawBoxTriangles(mesh);
        gl.BindVertexArray(0);
        gl.UseProgram(0);
        gl.Disable(GL_SCISSOR_TEST);
    }

    void drawBoxTriangles(const scene::BoxMesh& mesh) {
        drawBoxTriangles(0, static_cast<GLsizei>(mesh.faces.size()),
                         static_cast<GLint>(mesh.faces.size()),
                         static_cast<GLsizei>(mesh.walls.size()));
    }

    void drawBoxTriangles(GLint faces, GLsizei faceCount, GLint walls, GLsizei wallCount) {
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, textures[0]);
        if (faceCount > 0) gl.DrawArrays(GL_TRIANGLES, faces, faceCount);
        gl.BindTexture(GL_TEXTURE_2D, textures[1]);
        if (wallCount > 0) gl.DrawArrays(GL_TRIANGLES, walls, wallCount);
    }

    // fadeStart > 0 draws the reflection: faded from that opacity at the floor to nothing at
    // the reflection's depth, lit as the box above it.
    void useStudioProgram(const scene::Scene& s, const scene::Mat4& toClip,
                          const scene::Mat4& toWorld, float gloss, float fadeStart) {
        gl.UseProgram(studioProgram);
        gl.UniformMatrix4fv(su.boxToClip, 1, GL_FALSE, &toClip.m[0][0]);
        gl.UniformMatrix4fv(su.boxToWorld, 1, GL_FALSE, &toWorld.m[0][0]);
        const scene::Mat4 normals = s.box.absoluteMatrix();
        gl.UniformMatrix4fv(su.normalToWorld, 1, GL_FALSE, &normals.m[0][0]);
        gl.Uniform1i(su.picture, 0);
        gl.Uniform1f(su.opacity, s.box.Opacity);
        gl.Uniform1f(su.light, s.studio.light / 100.0f);
        gl.Uniform1f(su.gloss, gloss);
        // The key light stands at the viewer's upper left, in front of the box; shading is
        // measured against an upright face turned to the viewer, which keeps its colours.
        const scene::Mat4 camera = s.cameraZ.absoluteMatrix();
        const scene::Floor& f = studio.floor;
        const float la = -0.45f, lu = 0.55f, ld = -0.82f;
        const float len = std::sqrt(la * la + lu * lu + ld * ld);
        gl.Uniform3f(su.toLight, (la * f.across.x + lu * f.up.x + ld * f.depth.x) / len,
                     (la * f.across.y + lu * f.up.y + ld * f.depth.y) / len,
                     (la * f.across.z + lu * f.up.z + ld * f.depth.z) / len);
        gl.Uniform3f(su.toViewer, -f.depth.x, -f.depth.y, -f.depth.z);
        const scene::Vec3 eye = camera.row(3);
        gl.Uniform3f(su.eye, eye.x, eye.y, eye.z);
        // The sheen's source is a broad one at the box's height, to the front left: a face
        // of the box standing on the floor mirrors it towards the viewer.
        const scene::Vec3 centre = s.box.absoluteMatrix().row(3);
        const float ga = -0.6f, gu = 0.15f, gd = -0.78f, reach = 25;
        gl.Uniform3f(su.glossLight,
                     centre.x + reach * (ga * f.across.x + gu * f.up.x + gd * f.depth.x),
                     centre.y + reach * (ga * f.across.y + gu * f.up.y + gd * f.depth.y),
                     centre.z + reach * (ga * f.across.z + gu * f.up.z + gd * f.depth.z));
        gl.Uniform3f(su.floorUp, studio.floor.up.x, studio.floor.up.y, studio.floor.up.z);
        gl.Uniform1f(su.floorLevel, studio.floor.level);
        gl.Uniform1f(su.fadeDepth, fadeStart > 0 ? scene::reflectionDepth(studio.floor) : 0.0f);
        gl.Uniform1f(su.fadeStart, fadeStart);
    }

    void pointAttributes() {
        gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex), nullptr);
        gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(LitVertex),
                               reinterpret_cast<const void*>(offsetof(LitVertex, u)));
        gl.VertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex),
                               reinterpret_cast<const void*>(offsetof(LitVertex, nx)));
    }

    // Once a render, before its bands: the studio camera, the floor and the shadow map. Answers
    // the scene to draw.
    scene::Scene prepareStudio(const scene::Scene& s, int w, int h) {
        const scene::Studio& look = s.studio;
        studio = {};
        scene::Scene framed = look.frame == scene::Frame::Studio
                                  ? scene::studioFramed(s, static_cast<float>(w) / pixelsPerUnitX,
                                                        static_cast<float>(h) / pixelsPerUnitY)
                                  : s;
        studio.any = look.light > 0 || look.reflection > 0 || look.shadow > 0;
        if (!studio.any) return framed;
        buildStudioPrograms();
        studio.floor = scene::floorUnder(framed);
        studio.mirror = scene::mirrorIn(studio.floor);
        shadowPass.prepare(look.shadow > 0 ? scene::contactShadow(framed, studio.floor)
                                           : scene::ShadowMap{});
        return framed;
    }

    // Rows a band holds: as asked, else as many as keep the multisampled buffers within the
    // budget, so that large images are drawn in bands and images up to it in one piece.
    int bandRowsFor(int width, int height, int asked) const {
        if (asked > 0) return std::min(asked, height);
        if (static_cast<long long>(width) * height <= kWholeViewPixels) return height;
        return static_cast<int>(
            std::clamp<long long>(kBandViewPixels / width, 1, std::min(height, maxSize)));
    }

    // Draws rows [top, top + count) of a w x h view, in columns of at most column pixels, and
    // reads them back into dst as packed rows, top first; tile is scratch for the columns when
    // there are several.
    GLenum drawBand(const scene::Scene& s, int w, int h, int top, int count, int column,
                    std::uint8_t* dst, std::vector<std::uint8_t>& tile) {
        const size_t row = static_cast<size_t>(w) * 4;
        GLenum err = GL_NO_ERROR;
        for (int left = 0; left < w && err == GL_NO_ERROR; left += column) {
            const int columnsHere = std::min(column, w - left);
            drawScene(s, w, h, left, columnsHere, top, count);
            if (bandsInPlace && w <= maxSize && h <= maxSize) {
                targets.resolve(left, h - top - count, columnsHere, count);
            } else {
                targets.resolve(0, 0, columnsHere, count);
            }
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, targets.resolved());
            gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
            // GL hands rows bottom first.
            if (columnsHere == w) {
                gl.ReadPixels(0, 0, w, count, GL_RGBA, GL_UNSIGNED_BYTE, dst);
                for (int y = 0; y < count / 2; ++y) {
                    std::swap_ranges(dst + y * row, dst + (y + 1) * row,
                                     dst + (count - 1 - y) * row);
                }
            } else {
                const size_t tileRow = static_cast<size_t>(columnsHere) * 4;
                gl.ReadPixels(0, 0, columnsHere, count, GL_RGBA, GL_UNSIGNED_BYTE, tile.data());
                for (int y = 0; y < count; ++y) {
                    std::memcpy(dst + static_cast<size_t>(y) * row + static_cast<size_t>(left) * 4,
                                tile.data() + static_cast<size_t>(count - 1 - y) * tileRow,
                                tileRow);
                }
            }
            err = drainErrors();
        }
        return err;
    }
};

Renderer::Renderer(const std::function<void*(const char*)>& loader)
    : d(std::make_unique<State>(loader)) {
    auto& gl = d->gl;
    d->queryLimits();
    d->buildProgram();
    gl.GenVertexArrays(1, &d->vao);
    gl.GenBuffers(1, &d->vbo);
    gl.BindVertexArray(d->vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, d->vbo);
    d->pointAttributes();
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(1);
    gl.EnableVertexAttribArray(2);
    gl.BindVertexArray(0);
    d->createTextures();
}

Renderer::~Renderer() = default;

void Renderer::abandonGlObjects() noexcept {
    d->abandoned = true;
}

int Renderer::maxBitmapSize() const {
    return d->maxSize;
}

void Renderer::preparePicture(Material material, int width, int height) {
    if (width < 1 || height < 1 || width > d->maxSize || height > d->maxSize) {
        throw RenderError("The picture does not fit the renderer");
    }
    d->allocateTexture(material == Material::Main ? 0 : 1, width, height);
}

void Renderer::setPicture(Material material, const PixelView& p, const MipChain* mips) {
    if (p.bytesPerLine % 4 != 0 || p.bytesPerLine < p.width * 4 || !p.rgba) {
        throw RenderError("The picture does not fit the renderer");
    }
    preparePicture(material, p.width, p.height);
    // Built here rather than by glGenerateMipmap, which llvmpipe runs several times slower for
    // a picture of a few thousand pixels.
    MipChain built;
    if (!mips) {
        built = buildMipChain(p);
        mips = &built;
    }
    auto& gl = d->gl;
    d->drainErrors();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, p.bytesPerLine / 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    int level = 1;
    for (const MipLevel& m : *mips) {
        gl.TexSubImage2D(GL_TEXTURE_2D, level++, 0, 0, m.width, m.height, GL_RGBA, GL_UNSIGNED_BYTE,
                         m.rgba.data());
    }
    if (d->drainErrors() != GL_NO_ERROR) throw RenderError("The picture could not be uploaded");
}

void Renderer::setPictureInBands(Material material, int width, int height, const RowFill& fill) {
    preparePicture(material, width, height);
    auto& gl = d->gl;
    d->drainErrors();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const auto upload = [&gl](int level, int firstRow, const PixelView& rows) {
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rows.bytesPerLine / 4);
        gl.TexSubImage2D(GL_TEXTURE_2D, level, 0, firstRow, rows.width, rows.height, GL_RGBA,
                         GL_UNSIGNED_BYTE, rows.rgba);
    };
    MipStream mips(width, height, upload);
    // 16 MB of a 16384-pixel-wide picture a band: small beside the picture, large enough that
    // the calls cost nothing. Even, so that each band's rows pair up for the next level.
    const int bytesPerLine = width * 4;
    const int band = std::max(2, (1 << 24) / bytesPerLine) & ~1;
    std::vector<std::uint8_t> rows(static_cast<size_t>(bytesPerLine) * std::min(band, height));
    try {
        for (int top = 0; top < height; top += band) {
            const int count = std::min(band, height - top);
            fill(rows.data(), bytesPerLine, top, count);
            const PixelView slice{width, count, bytesPerLine, rows.data()};
            upload(0, top, slice);
            mips.addRows(slice);
        }
        mips.finish();
    } catch (...) {
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // A half-filled picture is never shown.
        d->allocateTexture(material == Material::Main ? 0 : 1, 1, 1);
        const std::uint8_t clear[4] = {0, 0, 0, 0};
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, clear);
        throw;
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (d->drainErrors() != GL_NO_ERROR) throw RenderError("The picture could not be uploaded");
}

void Renderer::setPixelGrid(int perPixelX, int perPixelY) {
    d->pixelsPerUnitX = static_cast<float>(perPixelX);
    d->pixelsPerUnitY = static_cast<float>(perPixelY);
}

void Renderer::setSubpixelOffset(float dx, float dy) {
    d->offsetX = dx;
    d->offsetY = dy;
}

void Renderer::setBandsInPlace(bool inPlace) {
    d->bandsInPlace = inPlace;
}

void Renderer::releaseRenderTargets() {
    d->targets.giveBack();
}

void Renderer::releasePictures() {
    d->createTextures();
    d->gl.Finish();
    d->drainErrors();
}

std::size_t Renderer::heldBytes() const {
    std::size_t n = 0;
    for (const auto& size : d->textureSize) {
        for (int w = size[0], h = size[1], level = mipLevelCount(w, h); level > 0; --level) {
            n += static_cast<std::size_t>(w) * h * 4;
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
    }
    n += d->targets.heldBytes();
    return n;
}

RgbaImage Renderer::renderImage(const scene::Scene& scene, int width, int height, int bandRows) {
    RgbaImage out;
    renderInto(scene, width, height, out, bandRows);
    // A large export's buffers (hundreds of megabytes with four samples) are not kept waiting
    // for the next frame of the view.
    if (static_cast<long long>(width) * height > kBandBudgetPixels) d->targets.giveBack();
    return out;
}

void Renderer::renderInto(const scene::Scene& asked, int width, int height, RgbaImage& out,
                          int bandRows) {
    d->checkSize(width, height, d->maxSize);
    d->drainErrors();
    const scene::Scene scene = d->prepareStudio(asked, width, height);
    const int band = d->bandRowsFor(width, height, bandRows);
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    d->targets.ensureResolved(width, band);

    // Read straight into the image, whose memory the window reuses from frame to frame.
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<std::uint8_t> noTile;
    GLenum err = GL_NO_ERROR;
    for (int top = 0; top < height && err == GL_NO_ERROR; top += band) {
        err = d->drawBand(scene, width, height, top, std::min(band, height - top), width,
                          out.rgba.data() + static_cast<size_t>(top) * row, noTile);
    }
    d->gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (err != GL_NO_ERROR) throw RenderError("The rendered image could not be read back");
    layBackground(out, scene.studio.background);
}

void Renderer::renderBands(const scene::Scene& asked, int width, int height, const BandSink& sink,
                           int bandRows, int columnWidth) {
    d->checkSize(width, height, kMaxViewEdge);
    d->drainErrors();
    const scene::Scene scene = d->prepareStudio(asked, width, height);
    const int band = d->bandRowsFor(width, height, bandRows);
    // Wider than the renderer's images: each band is drawn in columns.
    const int column = std::min(columnWidth > 0 ? columnWidth : width, d->maxSize);
    if (band > d->maxSize) d->checkSize(width, band, d->maxSize);
    d->targets.ensureResolved(std::min(column, width), band);

    std::vector<std::uint8_t> rows(static_cast<size_t>(width) * 4 * static_cast<size_t>(band));
    std::vector<std::uint8_t> tile(column == width ? 0 : static_cast<size_t>(column) * band * 4);
    GLenum err = GL_NO_ERROR;
    for (int top = 0; top < height && err == GL_NO_ERROR; top += band) {
        const int rowsHere = std::min(band, height - top);
        err = d->drawBand(scene, width, height, top, rowsHere, column, rows.data(), tile);
        if (err != GL_NO_ERROR) break;
        layBackground(rows.data(), width, top, rowsHere, height, scene.studio.background);
        sink(rows.data(), top, rowsHere);
    }
    d->gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (err != GL_NO_ERROR) throw RenderError("The rendered image could not be read back");
}

} // namespace render
