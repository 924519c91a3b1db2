/*
 * Declares a table of OpenGL function pointers that render code calls through, as in
 * gl.Clear(...), instead of linking to the GL library's symbols. One macro list names the required
 * functions, and the struct expands it into its members, so a function is added in a single place.
 * The one optional function stands outside the list, because its absence must not stop
 * construction. Build the table first from a loader, then hand it by const reference to the code
 * that draws, which asks queryGlLimits what the context can do before relying on optional
 * features.
 */
#pragma once

// The GL entry points the renderer calls, resolved at run time through the caller's loader so
// that the same code runs on the window's context and on the headless EGL context.
// Keep this header away from Qt's GL headers: glcorearb.h after them loses the 1.x typedefs.

#include <GL/glcorearb.h>

#include <functional>

namespace render {

// Each entry pairs a pointer type from glcorearb.h with the function's name less its gl prefix; X
// is whatever macro the user of the list passes in, so the same list can serve for declaring
// members and for other work on the same names. To add a function, add a line ending in a
// backslash with nothing after it, or put it last without one. A // comment inside the list would
// swallow the entries after it, since lines are joined before comments are removed. Entries carry
// no semicolons; the expanding macro supplies them. The macro ignores the namespace and stays
// defined for includers.
#define VELTRANO_GL_FUNCTIONS(X)                                                                   \
    X(PFNGLGETERRORPROC, GetError)                                                                 \
    X(PFNGLFINISHPROC, Finish)                                                                     \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                           \
    X(PFNGLGETFLOATVPROC, GetFloatv)                                                               \
    X(PFNGLGETSTRINGPROC, GetString)                                                               \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                                             \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                 \
    X(PFNGLSCISSORPROC, Scissor)                                                                   \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                             \
    X(PFNGLCLEARDEPTHPROC, ClearDepth)                                                             \
    X(PFNGLCLEARPROC, Clear)                                                                       \
    X(PFNGLENABLEPROC, Enable)                                                                     \
    X(PFNGLDISABLEPROC, Disable)                                                                   \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                                               \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                               \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                               \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                               \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                             \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                   \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                   \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                         \
    X(PFNGLDRAWBUFFERPROC, DrawBuffer)                                                             \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                             \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                                                       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                     \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                 \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                           \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                 \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                           \
    X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, RenderbufferStorageMultisample)                     \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                                   \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                             \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                           \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                           \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                     \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                           \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                       \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                       \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                             \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                       \
    X(PFNGLTEXPARAMETERFPROC, TexParameterf)                                                       \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                                                     \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                         \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                         \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                       \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                           \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                 \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                         \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                       \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                         \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                           \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                         \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                               \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                       \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                             \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                             \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                                                 \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                               \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                               \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                                               \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                               \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                   \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                             \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                   \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                             \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                       \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                             \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                             \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                           \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                   \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)

// Holds pointers only and owns nothing in GL: destroying it frees no object and makes no context
// current. A call acts on whichever context is current on the calling thread, so the right one
// must be current first. Users such as LitProgram keep a reference rather than a copy, so the
// table must outlive them. Calls work through a const reference because they use the pointers
// without changing them. HeadlessContext::getProcAddress has the signature the loader needs; with
// WGL, entry points can be looked up only while a context is current, so create the context before
// this table.
struct GlFunctions {
// Turns an entry into a member: X(PFNGLCLEARPROC, Clear) becomes PFNGLCLEARPROC Clear = nullptr;
// and so on down the list. The null start gives a pointer a defined value until it is resolved, so
// a missing function can be told from a loaded one.
#define VELTRANO_GL_MEMBER(type, name) type name = nullptr;
    // Members come out in the order of the list. The helper macro is needed for this one expansion
    // and is undefined straight after, so its name does not reach the files that include this
    // header.
    VELTRANO_GL_FUNCTIONS(VELTRANO_GL_MEMBER)
#undef VELTRANO_GL_MEMBER
    // GL 4.2 or ARB_texture_storage; null where the loader has none. A loader may hand out a
    // stub for a function the context lacks (Mesa does), so the context's version and
    // extensions, not this pointer, say whether it may be called.
    PFNGLTEXSTORAGE2DPROC TexStorage2D = nullptr;

    // Throws RenderError naming the first entry point the loader cannot give.
    explicit GlFunctions(const std::function<void*(const char*)>& loader);
};

} // namespace render
