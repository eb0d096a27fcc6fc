#pragma once
// The display's shader program: the image texture's sample, through brightness and contrast,
// indexes a 256-entry colour-map texture.

#include <cstdint>

namespace zolvo {

extern const char* const kVertexShaderSource;
extern const char* const kFragmentShaderSource;

// Compiles and links the two sources, makes the program current and sets its samplers
// ("imageTexture" unit 0, "colorLUT" unit 1) and "MVP" (OrthoMatrix). A compile or link
// status of 0 throws the bare OPENGL_SHADER_FAILED, a GL error OPENGL_CALL_FAILED; nothing
// is left behind then. On the render thread, with its context current.
uint32_t BuildShaderProgram(const char* vertex_source, const char* fragment_source);

}  // namespace zolvo
