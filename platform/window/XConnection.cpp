#include "platform/window/XConnection.h"

#include <X11/Xlib.h>

#include "platform/window/ConnectionRegistry.h"
#include "platform/window/XErrors.h"

namespace zolvo::platform::window {

namespace {

// Returning from here, instead of exiting, leaves the connection marked dead: the host lives
// on and the layer's later calls on it fail with kConnectionLost.
void StayAlive(Display*, void*) {}

}  // namespace

std::unique_ptr<XConnection> XConnection::Open() {
    InstallErrorHandlers();
    Display* display = XOpenDisplay(nullptr);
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
