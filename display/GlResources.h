#pragma once
// The OpenGL objects of one render thread: created after its context is made current, used by
// every task, deleted before the context is released. Only that thread touches them.

#include <cstdint>

namespace zolvo {

struct GlResources {
    uint32_t vertex_array = 0;      // bound for the whole life of the thread
    uint32_t image_texture = 0;     // 2-D, texture unit 0
    uint32_t colormap_texture = 0;  // 1-D, texture unit 1
    uint32_t program = 0;           // in use for the whole life of the thread
    uint32_t position_buffer = 0;   // vertex attribute 0, 3 floats per vertex
    uint32_t texcoord_buffer = 0;   // vertex attribute 1, 2 floats per vertex
    int32_t brightness_location = -1;
    int32_t contrast_location = -1;

    // In this order, each group ending with a GL error check (OPENGL_CALL_FAILED); shader
    // failures are OPENGL_SHADER_FAILED. What was made before a failure stays for Delete.
    void Create();
    // Deletes whatever exists; safe after a partial Create.
    void Delete();
};

}  // namespace zolvo
