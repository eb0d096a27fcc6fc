#include "display/GlCheck.h"

#include <GL/glew.h>

#include "core/ZoErrorMessage.h"

namespace zolvo {

std::string GlErrorText(uint32_t error) { return "OpenGL: " + std::to_string(error); }

void CheckGlError() {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) throw ZoErrorMessage(OPENGL_CALL_FAILED, GlErrorText(error));
}

void DrainGlErrors() {
    // glGetError never stops reporting once the context is lost; a bound keeps this finite.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace zolvo
