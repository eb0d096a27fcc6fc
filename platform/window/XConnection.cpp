#include "platform/window/XConnection.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/window/ConnectionRegistry.h"
#include "platform/window/XErrors.h"

namespace zolvo::platform::window {

namespace {

// Returning from here, instead of exiting, leaves the connection marked dead: the host lives
// on and the layer's later calls on it fail with kConnectionLost. Xlib takes the display's
// user lock for the thread that met the error before it calls this, expecting the process to
// end; left held, every other thread that touches the connection (closing it included) would
// wait for ever. It is given back here, on that thread.
void StayAlive(Display* display, void*) { XUnlockDisplay(display); }

// A busy server refuses connections for a moment when its queue of new ones is full (the
// connection is then reset or would block); that is worth a few more tries, a server that is
// not there is not.
Display* OpenWithRetries() {
    constexpr int kTries = 40;
    for (int attempt = 1;; ++attempt) {
        errno = 0;
        if (Display* display = XOpenDisplay(nullptr)) return display;
        const bool busy = errno == EAGAIN || errno == ECONNRESET || errno == EINTR;
        if (!busy || attempt == kTries) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20)));
    }
}

}  // namespace

std::unique_ptr<XConnection> XConnection::Open() {
    InstallErrorHandlers();
    Display* display = OpenWithRetries();
    if (!display) {
        SetLastError(kNoServer);
        return nullptr;
    }
    ConnectionRegistry::Instance().Add(display);
    XSetIOErrorExitHandler(display, StayAlive, nullptr);
    return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(_XDisplay* display) : display(display) {}

XConnection::~XConnection() {
    XCloseDisplay(display);
    ConnectionRegistry::Instance().Remove(display);
}

int XConnection::Screen() const { return DefaultScreen(display); }

uint64_t XConnection::Root() const { return RootWindow(display, DefaultScreen(display)); }

bool XConnection::Lost() const { return ConnectionRegistry::Instance().Lost(display); }

uint32_t XConnection::Sync() {
    XSync(display, False);
    uint32_t error = 0;
    const uint8_t code = ConnectionRegistry::Instance().TakeError(display);
    if (Lost())
        error = kConnectionLost;
    else if (code != 0)
        error = kXProtocolError + code;
    if (error != 0) SetLastError(error);
    return error;
}

void XConnection::Discard() {
    XSync(display, False);
    ConnectionRegistry::Instance().TakeError(display);
}

}  // namespace zolvo::platform::window
