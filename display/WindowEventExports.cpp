// Window exports that need no session: finding a host's window by its title, and the event
// pump pair a host's loop calls so that the display windows' events are taken off the
// connection. None records a last error.

#include "ZolvoImagingLib.h"
#include "platform/window/WindowLayer.h"

extern "C" {

ZO_API WindowHandle zoGetParentWindowHandle(const char* title) {
    try {
        return static_cast<WindowHandle>(zolvo::platform::window::FindWindowByTitle(title));
    } catch (...) {
        return 0;
    }
}

ZO_API int32_t zoPeekWindowEvent(void) {
    try {
        return zolvo::platform::window::PeekEvent() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ZO_API int32_t zoDispatchWindowEvent(void) {
    try {
        return zolvo::platform::window::DispatchEvent() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
