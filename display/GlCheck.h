#pragma once
// The error check that ends every group of OpenGL calls of the render thread.

#include <cstdint>
#include <string>

namespace zolvo {

// "OpenGL: " and the error number in decimal: the detail of every OPENGL_CALL_FAILED.
std::string GlErrorText(uint32_t error);

// Throws OPENGL_CALL_FAILED with GlErrorText when glGetError reports an error.
void CheckGlError();

// Forgets errors left behind by others (the loader leaves one in core profiles).
void DrainGlErrors();

}  // namespace zolvo
