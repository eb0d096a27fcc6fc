#pragma once
// Errors of the window layer. Xlib hands protocol errors to one process-wide handler, which by
// default ends the process, and ends the process when the server goes away. The layer
// installs its own handlers once, before it opens its first connection: errors that arrive on
// the layer's own connections are recorded per connection and read back after a round trip
// (XConnection::Sync); errors on other connections (the host's) go on to the handler that was
// installed before. A lost server marks the layer's connection lost instead of exiting.
//
// Layer calls report failure through the calling thread's last error, a number at or above
// kWindowErrorBase: an X protocol error is the base plus its X error code, the layer's own
// failures are the numbers below. Their texts reach GetWin32ErrorText through the system
// error texts.

#include <cstdint>
#include <string>

#include "platform/SystemErrorText.h"

namespace zolvo::platform::window {

inline constexpr uint32_t kXProtocolError = kWindowErrorBase;  // + the X error code, 1 to 255

enum LayerError : uint32_t {
    kNoServer = kWindowErrorBase + 0x101,
    kConnectionLost,
    kNoPixelFormat,
    kNoGlContext,
    kNotAWindow,
    kClassExists,
    kClassInUse,
    kClassUnknown,
    kModuleNotFound,
    kMakeCurrentFailed,
};

// The calling thread's last error; 0 when the last call that sets it succeeded.
uint32_t GetLastError();
void SetLastError(uint32_t error);

// Text of a layer error number, empty for numbers the layer does not know.
std::string ErrorText(uint32_t error);

// Installs the handlers and the error texts; runs once, later calls return at once.
void InstallErrorHandlers();

}  // namespace zolvo::platform::window
