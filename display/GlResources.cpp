/*
 * Creates and deletes the vertex array, textures, shader program and vertex buffers that one
 * render thread draws with. Create needs a current context and leaves its bindings in place for
 * later tasks. Delete goes by the nonzero names, so it can follow a Create that threw midway.
 */
#include "display/GlResources.h"

#include <GL/glew.h>

#include "display/GlCheck.h"
#include "display/ShaderProgram.h"

namespace zolvo {

void GlResources::Create() {
    glGenVertexArrays(1, &vertex_array);
    // Must be bound before the attribute calls below, because the vertex array is what records
    // them.
    glBindVertexArray(vertex_array);
    CheckGlError();

    glGenTextures(1, &image_texture);
    glGenTextures(1, &colormap_texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, image_texture);
    // Beyond the sampled depth the image gives its border value 0; across A-scans the edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D, colormap_texture);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The default minifying filter expects mipmaps; without this line a texture loaded with one
    // level would be incomplete.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Uploads and filter changes work on unit 0.
    glActiveTexture(GL_TEXTURE0);
    CheckGlError();

    program = BuildShaderProgram(kVertexShaderSource, kFragmentShaderSource);
    // A uniform that is not active in the linked program gives -1, which glUniform calls silently
    // ignore.
    brightness_location = glGetUniformLocation(program, "brightness");
    contrast_location = glGetUniformLocation(program, "contrast");

    glGenBuffers(1, &position_buffer);
    glGenBuffers(1, &texcoord_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, position_buffer);
    glEnableVertexAttribArray(0);
    // Captures the buffer bound at this moment, so each buffer is bound just before its own
    // pointer call. Stride 0 means tightly packed: 12 bytes per position, 8 per texture
    // coordinate.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, texcoord_buffer);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    CheckGlError();
}

void GlResources::Delete() {
    // Disabling an attribute acts on the bound vertex array, so it is skipped when none was made.
    if (vertex_array) {
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
    }
    if (position_buffer) glDeleteBuffers(1, &position_buffer);
    if (texcoord_buffer) glDeleteBuffers(1, &texcoord_buffer);
    if (program) glDeleteProgram(program);
    if (image_texture) glDeleteTextures(1, &image_texture);
    if (colormap_texture) glDeleteTextures(1, &colormap_texture);
    if (vertex_array) glDeleteVertexArrays(1, &vertex_array);
    *this = GlResources{};
}

}  // namespace zolvo
