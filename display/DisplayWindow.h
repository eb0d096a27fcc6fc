#pragma once
// One display window: the native window, its drawable, its GLX context and its render thread
// (ZoOpenGLContext), and the window operations behind the display exports. Created on the
// host thread that sets the display up; hidden until the host shows it. Window operations
// run on host threads, one at a time per window (operation_mutex guards them and `rect`);
// drawing happens only on the render thread. Destruction runs in reverse order of the
// members: the render thread first (every task queued before still runs), then the
// context, then the window.

#include <memory>
#include <mutex>

#include "display/DisplayTypes.h"
#include "platform/window/WindowLayer.h"

namespace zolvo {

class ZoLogger;
class ZoOpenGLContext;

namespace platform::window {
class GlxContext;
}

class DisplayWindow {
public:
    using WindowHandle = platform::window::WindowHandle;

    // A hidden window of `style` (0 decorated, with `parent` as its owner; 1 borderless, a
    // child of `parent` when one is given) whose client area is `rect`, with its render
    // thread started and its initial tasks posted. Throws -10007 for another style and the
    // codes of the steps (-8002 to -8009, -8012); what was made is released.
    DisplayWindow(const void* module, WindowHandle parent, ZoLogger* session, uint8_t style, WindowRect rect);
    ~DisplayWindow();
    DisplayWindow(const DisplayWindow&) = delete;
    DisplayWindow& operator=(const DisplayWindow&) = delete;

    // WINDOW_MOVE_FAILED; rect keeps its old value on failure. A window with a caption keeps
    // its position and only changes its size.
    void MoveResize(WindowRect new_rect);
    // A WindowShowMode; WINDOW_STYLE_CHANGE_FAILED when the z-order cannot be changed.
    void SetShowMode(int32_t mode);
    // A WindowStyle; nothing happens when the window has it already.
    void SetStyle(uint8_t style);
    // A LinkMode; modes 1 and 2 need a parent.
    void Link(int32_t mode, WindowHandle parent);

    // Posts ChangeWinDimensions with `rect`, so that the render thread resets its viewport
    // and redraws.
    void PostWinDimensions();

    WindowRect Rect() const;
    WindowHandle Handle() const { return window_handle.Get(); }
    ZoOpenGLContext& RenderContext() const { return *render_context; }

private:
    ZoLogger* const session;
    platform::window::OwnedWindow window_handle;
    WindowRect rect{0, 0, 512, 512};
    WindowHandle device_context = 0;
    std::unique_ptr<platform::window::GlxContext> gl_context;
    std::unique_ptr<ZoOpenGLContext> render_context;
    mutable std::mutex operation_mutex;
};

}  // namespace zolvo
