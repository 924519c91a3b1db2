#include "GlLimits.h"

#include "RenderError.h"
#include "RenderTargets.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace render {
namespace {

constexpr GLenum kMaxTextureMaxAnisotropy = 0x84FF;

bool hasExtension(const GlFunctions& gl, std::string_view name) {
    GLint n = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const auto* ext = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, i));
        if (ext && name == ext) return true;
    }
    return false;
}

bool isSoftwareRasterizer(const GlFunctions& gl) {
    const auto* name = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    const std::string_view renderer = name ? name : "";
    return renderer.find("llvmpipe") != renderer.npos ||
           renderer.find("softpipe") != renderer.npos || renderer.find("swrast") != renderer.npos;
}

// Answers whether glTexStorage2D may be called.
bool checkVersion(const GlFunctions& gl) {
    GLint major = 0, minor = 0;
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) {
        const auto* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
        throw RenderError("The renderer needs OpenGL 3.3 core; the context offers " +
                          std::string(version ? version : "an older version"));
    }
    return (major > 4 || (major == 4 && minor >= 2) ||
            hasExtension(gl, "GL_ARB_texture_storage")) &&
           gl.TexStorage2D;
}

} // namespace

GlLimits queryGlLimits(const GlFunctions& gl) {
    GlLimits limits;
    limits.textureStorage = checkVersion(gl);
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    limits.maxSize = std::min({tex, rb, vp[0], vp[1]});
    GLint samples = 0;
    gl.GetIntegerv(GL_MAX_SAMPLES, &samples);
    if (samples < RenderTargets::kSamples) {
        throw RenderError("The OpenGL context offers no four-sample anti-aliasing");
    }
    // llvmpipe's anisotropic sampling is slow on every pixel it touches (five times the frame
    // time at the start view) and falls off a cliff for a face seen nearly edge-on (3 to 4
    // seconds for one 630 x 439 frame). Software rasterizers therefore keep to trilinear
    // mipmapping, which already keeps pictures free of shimmer and aliasing.
    if (!isSoftwareRasterizer(gl) && (hasExtension(gl, "GL_ARB_texture_filter_anisotropic") ||
                                      hasExtension(gl, "GL_EXT_texture_filter_anisotropic"))) {
        gl.GetFloatv(kMaxTextureMaxAnisotropy, &limits.maxAnisotropy);
        limits.maxAnisotropy = std::min(limits.maxAnisotropy, 16.0f);
    }
    return limits;
}

} // namespace render
