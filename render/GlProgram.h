#pragma once

#include "GlFunctions.h"

namespace render {

// Compiles and links a vertex and a fragment shader into a program, leaving no shader behind;
// throws RenderError with the driver's log when either fails, leaving no program either.
GLuint linkProgram(const GlFunctions& gl, const char* vertexSource, const char* fragmentSource);

} // namespace render
