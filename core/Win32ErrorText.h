#pragma once
// Detail text for failures of the platform's window, device-context and OpenGL services.

#include <cstdint>
#include <string>

namespace zolvo {

// "Win32: " + the platform's text for the error + " (" + the number, unsigned + ")".
std::string GetWin32ErrorText(uint32_t error);

}  // namespace zolvo
