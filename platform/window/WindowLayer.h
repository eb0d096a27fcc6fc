#pragma once
// Win32-style windows over Xlib, for the live display. Each window keeps its Win32 style and
// extended-style words as shadow state, so that callers work with the style bits they know;
// every change of a word is carried onto X: the caption onto Motif decoration hints, topmost
// onto _NET_WM_STATE_ABOVE, the taskbar bit onto _NET_WM_STATE_SKIP_TASKBAR, parents by
// reparenting, owners by WM_TRANSIENT_FOR. The size of an X window is its client area, so a
// frame never has to be added to a requested size.
//
// All windows live on one shared connection, opened by the first class registration and
// closed once no class and no window is left; every call runs under the layer's lock and
// ends with a round trip, so its X errors are known when it returns and other clients see
// its effect. Windows select no events: the only events that reach the connection are the
// window manager's close requests and notices nobody asked for. PeekEvent and DispatchEvent
// let the host's loop drain them one at a time; close requests are swallowed.
//
// Failures return false, 0 or a null handle and set the calling thread's last error
// (XErrors.h); calls that return a previous value that may itself be 0 clear the last error
// when they succeed.

#include <cstdint>
#include <string>
#include <utility>

namespace zolvo::platform::window {

using WindowHandle = uint64_t;  // an X window id; 0 is none

inline constexpr uint32_t kStylePopup = 0x80000000u;
inline constexpr uint32_t kStyleChild = 0x40000000u;
inline constexpr uint32_t kStyleCaption = 0x00C00000u;
inline constexpr uint32_t kStyleSysMenu = 0x00080000u;
inline constexpr uint32_t kStyleMinimizeBox = 0x00020000u;
inline constexpr uint32_t kExStyleTopmost = 0x00000008u;
inline constexpr uint32_t kExStyleAppWindow = 0x00040000u;

enum class StyleWord { Style, ExStyle };
enum class ShowCommand { ShowNoActivate, Hide };
enum class ZOrder { Top, Bottom, Topmost, NotTopmost };

// What a window's framebuffer must offer; chosen before the window exists, since an X
// window takes its visual at creation.
struct PixelFormatRequest {
    int colour_bits = 24;
    int depth_bits = 16;
    bool double_buffer = true;
};

struct PixelFormat {
    uint64_t fbconfig_id = 0;
    uint64_t visual_id = 0;
};

struct WindowCreation {
    uint32_t ex_style = 0;
    std::string class_name;
    std::string title;
    uint32_t style = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    WindowHandle parent = 0;  // the X parent of a child, the owner of a top-level window
    PixelFormat format;
};

// A class name may be registered once; a second registration fails with kClassExists.
// Unregistering fails with kClassInUse while windows of the class exist.
bool RegisterWindowClass(const std::string& name);
bool UnregisterWindowClass(const std::string& name);

// The first framebuffer configuration that offers `request`, for windows and GLX contexts.
bool ChoosePixelFormat(const PixelFormatRequest& request, PixelFormat& format);

// A hidden window of a registered class; 0 on failure.
WindowHandle CreateWindowEx(const WindowCreation& creation);
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);

// Destroys its window with it.
class OwnedWindow {
public:
    explicit OwnedWindow(WindowHandle window = 0) : window(window) {}
    ~OwnedWindow() {
        if (window) DestroyWindow(window);
    }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;
    OwnedWindow& operator=(OwnedWindow&& other) noexcept {
        std::swap(window, other.window);
        return *this;
    }
    WindowHandle Get() const { return window; }

private:
    WindowHandle window;
};

uint32_t GetWindowLong(WindowHandle window, StyleWord word);
// The previous value.
uint32_t SetWindowLong(WindowHandle window, StyleWord word, uint32_t value);
// The previous owner (WM_TRANSIENT_FOR).
WindowHandle SetOwner(WindowHandle window, WindowHandle owner);
// The previous parent, 0 for a top-level window. A parent of 0 makes it top-level again.
WindowHandle SetParent(WindowHandle window, WindowHandle parent);

bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height);
// Keeps the position.
bool ResizeWindow(WindowHandle window, int32_t width, int32_t height);
void ShowWindow(WindowHandle window, ShowCommand command);
bool SetWindowPos(WindowHandle window, ZOrder order);

// The top-level window whose title is exactly `title`, topmost first; 0 when none (or when
// no server can be reached). Any client's windows count, the library's own too.
WindowHandle FindWindowByTitle(const char* title);

// True when an event of the library's windows is waiting.
bool PeekEvent();
// Takes one waiting event and handles it; false when none was waiting. Never blocks.
bool DispatchEvent();

}  // namespace zolvo::platform::window
