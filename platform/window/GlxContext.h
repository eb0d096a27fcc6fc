#pragma once
// One OpenGL 3.3 core context for the windows of one pixel format, on an X connection of its
// own: a GLX context belongs to the connection it was made on, and a private connection keeps
// the render thread out of the lock of the shared one. Created on any thread; made current,
// used and released on one render thread at a time; destroyed after that thread has ended.

#include <memory>

#include "platform/window/WindowLayer.h"

namespace zolvo::platform::window {

class XConnection;

class GlxContext {
public:
    // Null with the last error set when the connection or the context cannot be made.
    static std::unique_ptr<GlxContext> Create(const PixelFormat& format);
    ~GlxContext();
    GlxContext(const GlxContext&) = delete;
    GlxContext& operator=(const GlxContext&) = delete;

    // On the render thread.
    bool MakeCurrent(WindowHandle window);
    void ReleaseCurrent();
    void SwapBuffers(WindowHandle window);
    // Until the server has carried out every request of this connection, swaps included.
    void Sync();

private:
    GlxContext(std::unique_ptr<XConnection> connection, void* context);
    std::unique_ptr<XConnection> connection;
    void* context;  // GLXContext
};

}  // namespace zolvo::platform::window
