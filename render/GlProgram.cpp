/*
 * Turns two GLSL sources into a linked program, asking the driver for its status after each
 * compile and after the link. The GL names have no destructors, so the failure paths delete what
 * was made before RenderError leaves.
 */
#include "GlProgram.h"

#include "RenderError.h"

#include <string>

namespace render {
namespace {

GLuint compile(const GlFunctions& gl, GLenum type, const char* source) {
    const GLuint s = gl.CreateShader(type);
    gl.ShaderSource(s, 1, &source, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
        gl.DeleteShader(s);
        throw RenderError(std::string("The renderer's shader did not compile: ") + log);
    }
    return s;
}

} // namespace

GLuint linkProgram(const GlFunctions& gl, const char* vertexSource, const char* fragmentSource) {
    const GLuint vs = compile(gl, GL_VERTEX_SHADER, vertexSource);
    GLuint fs = 0;
    try {
        fs = compile(gl, GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        gl.DeleteShader(vs);
        throw;
    }
    const GLuint linked = gl.CreateProgram();
    gl.AttachShader(linked, vs);
    gl.AttachShader(linked, fs);
    gl.LinkProgram(linked);
    // Deleting an attached shader only flags it: it lives on until the program goes. Doing this
    // before the status check covers success and failure alike.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(linked, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl.GetProgramInfoLog(linked, sizeof log, nullptr, log);
        gl.DeleteProgram(linked);
        throw RenderError(std::string("The renderer's shaders did not link: ") + log);
    }
    return linked;
}

} // namespace render
