/*
 * Fills the function table in one pass over the macro list, throwing at the first required entry
 * the loader answers with null, while glTexStorage2D alone may stay null.
 */
#include "GlFunctions.h"

#include "RenderError.h"

#include <string>

namespace render {

GlFunctions::GlFunctions(const std::function<void*(const char*)>& loader) {
#define VELTRANO_GL_LOAD(type, name)                                                               \
    name = reinterpret_cast<type>(loader("gl" #name));                                             \
    if (!name) throw RenderError("OpenGL function gl" #name " is not available");
    VELTRANO_GL_FUNCTIONS(VELTRANO_GL_LOAD)
#undef VELTRANO_GL_LOAD
    TexStorage2D = reinterpret_cast<PFNGLTEXSTORAGE2DPROC>(loader("glTexStorage2D"));
}

} // namespace render
