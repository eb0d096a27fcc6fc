/*
 * Takes over Xlib's two process-wide error callbacks and turns error numbers into text.
 * InstallErrorHandlers puts the callbacks in place and keeps the handlers they displace. From then
 * on an error is first offered to ConnectionRegistry by its display, and goes to the displaced
 * handler when the registry does not claim it. Separately, a number per thread carries a layer
 * call's failure from SetLastError to GetLastError, and ErrorText, registered as the window text
 * provider, describes such numbers.
 */
#include "platform/window/XErrors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/window/ConnectionRegistry.h"

namespace zolvo::platform::window {

namespace {

thread_local uint32_t last_error = 0;

XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

// Xlib calls this while it is reading from the connection, so nothing here may send a request to
// the display or wait for its events.
int OnXError(Display* display, XErrorEvent* event) {
    if (ConnectionRegistry::Instance().RecordError(display, event->error_code)) return 0;
    return previous_error_handler ? previous_error_handler(display, event) : 0;
}

int OnXIOError(Display* display) {
    // Ours: the connection's exit handler returns, and Xlib turns later requests into no-ops.
    if (ConnectionRegistry::Instance().RecordLost(display)) return 0;
    // Returning does not rescue a foreign connection: Xlib then runs that display's exit handler,
    // which by default ends the process.
    return previous_io_error_handler ? previous_io_error_handler(display) : 0;
}

// The core protocol's errors; extension errors (GLX among them) have numbers the server
// assigns at run time.
constexpr const char* kProtocolErrorNames[] = {
    "",
    "BadRequest (bad request code)",
    "BadValue (integer parameter out of range)",
    "BadWindow (invalid Window parameter)",
    "BadPixmap (invalid Pixmap parameter)",
    "BadAtom (invalid Atom parameter)",
    "BadCursor (invalid Cursor parameter)",
    "BadFont (invalid Font parameter)",
    "BadMatch (invalid parameter attributes)",
    "BadDrawable (invalid Pixmap or Window parameter)",
    "BadAccess (attempt to access private resource denied)",
    "BadAlloc (insufficient resources for operation)",
    "BadColor (invalid Colormap parameter)",
    "BadGC (invalid GC parameter)",
    "BadIDChoice (invalid resource ID chosen for this connection)",
    "BadName (named color or font does not exist)",
    "BadLength (poly request too large or internal Xlib length error)",
    "BadImplementation (server does not implement operation)",
};

std::string LayerErrorText(uint32_t error) {
    switch (error) {
        case kNoServer: return "Cannot open a connection to the X server (is DISPLAY set?)";
        case kConnectionLost: return "The connection to the X server was lost";
        case kNoPixelFormat: return "No GLX framebuffer configuration matches the pixel format";
        case kNoGlContext: return "The GLX context could not be created";
        case kNotAWindow: return "The window handle is not a window of this library";
        case kClassExists: return "The window class is already registered";
        case kClassInUse: return "The window class still has windows";
        case kClassUnknown: return "The window class is not registered";
        case kModuleNotFound: return "The library's own module was not found";
        case kMakeCurrentFailed: return "The GLX context could not be made current";
        default: return {};
    }
}

}  // namespace

// Reading leaves the number in place; it stays until the thread's next SetLastError.
uint32_t GetLastError() { return last_error; }

void SetLastError(uint32_t error) { last_error = error; }

std::string ErrorText(uint32_t error) {
    // Both ends lie outside the protocol range: the bare base carries no X code, and offsets from
    // 0x100 up are the layer's own.
    if (error <= kXProtocolError || error >= kWindowErrorBase + 0x100) return LayerErrorText(error);
    const uint32_t code = error - kXProtocolError;
    // Codes 1 to 17 have names: base + 3 gives the BadWindow text, while base + 150 gives "X
    // protocol error 150".
    if (code < std::size(kProtocolErrorNames)) return kProtocolErrorNames[code];
    return "X protocol error " + std::to_string(code);
}

void InstallErrorHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Older Xlib needs this before any other call when several threads use it.
        XInitThreads();
        previous_error_handler = XSetErrorHandler(OnXError);
        previous_io_error_handler = XSetIOErrorHandler(OnXIOError);
        SetWindowErrorTextProvider(ErrorText);
    });
}

}  // namespace zolvo::platform::window
