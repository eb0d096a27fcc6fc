/*
 * Builds the program that turns a one-channel texture into colours: the vertex stage places the
 * geometry, the fragment stage scales each sample and looks it up in the colour map.
 * BuildShaderProgram stores every GL object in a ProgramParts as it is made, so a throw at any
 * step deletes what exists so far.
 */
#include "display/ShaderProgram.h"

#include <GL/glew.h>

#include <utility>

#include "core/SharedDefinitions.h"
#include "core/ZoErr.h"
#include "display/GlCheck.h"

namespace zolvo {

const char* const kVertexShaderSource =
    "#version 330 core \n"
    " layout(location = 0) in vec3 vertexPosition_modelspace;layout(location = 1) in vec2 vertexUV;out vec2 UV;"
    "uniform mat4 MVP;void main() {gl_Position = MVP * vec4(vertexPosition_modelspace, 1); UV = vertexUV;}";

const char* const kFragmentShaderSource =
    "#version 330 core \n"
    " in vec2 UV;out vec3 Color;uniform sampler2D imageTexture;uniform sampler1D colorLUT;"
    "uniform float brightness = 0; uniform float contrast = 1; void main() {float index = "
    "clamp(texture(imageTexture, UV).r*contrast+brightness, 0.0, 1.0);Color = texture(colorLUT, index).rgb;}";

namespace {

// Shader and program objects that are deleted unless the build succeeds.
struct ProgramParts {
    GLuint vertex = 0;
    GLuint fragment = 0;
    GLuint program = 0;
    // Zero means not created or already handed over. A shader still attached to a living program
    // is only marked here; GL frees it with the program.
    ~ProgramParts() {
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        if (program) glDeleteProgram(program);
    }
};

void Compile(GLuint shader, const char* source) {
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    // A failed compile shows only in this status and raises no GL error.
    if (status == 0) throw OPENGL_SHADER_FAILED;
}

}  // namespace

uint32_t BuildShaderProgram(const char* vertex_source, const char* fragment_source) {
    ProgramParts parts;
    parts.vertex = glCreateShader(GL_VERTEX_SHADER);
    parts.fragment = glCreateShader(GL_FRAGMENT_SHADER);
    CheckGlError();
    Compile(parts.vertex, vertex_source);
    Compile(parts.fragment, fragment_source);
    parts.program = glCreateProgram();
    glAttachShader(parts.program, parts.vertex);
    glAttachShader(parts.program, parts.fragment);
    glLinkProgram(parts.program);
    GLint status = 0;
    glGetProgramiv(parts.program, GL_LINK_STATUS, &status);
    if (status == 0) throw OPENGL_SHADER_FAILED;
    // glUniform calls write to the program in use, so this must come before them.
    glUseProgram(parts.program);
    glUniform1i(glGetUniformLocation(parts.program, "imageTexture"), 0);
    glUniform1i(glGetUniformLocation(parts.program, "colorLUT"), 1);
    glUniformMatrix4fv(glGetUniformLocation(parts.program, "MVP"), 1, GL_FALSE, OrthoMatrix.data());
    CheckGlError();
    // The linked program keeps what it needs; the shader objects go with `parts`.
    return std::exchange(parts.program, 0);
}

}  // namespace zolvo
