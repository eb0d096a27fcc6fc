#pragma once
// The platform's message text for an error number.

#include <cstdint>
#include <string>

namespace zolvo::platform {

// Numbers at or above this come from the window layer (X11 / GLX failures), below it they
// are errno values.
inline constexpr uint32_t kWindowErrorBase = 0x20000000u;

// Text of a window-layer error number; the window layer installs it. Returns an empty
// text for numbers it does not know.
using WindowErrorTextFn = std::string (*)(uint32_t error);
void SetWindowErrorTextProvider(WindowErrorTextFn provider);

// Empty when the platform has no text for the number.
std::string SystemErrorText(uint32_t error);

}  // namespace zolvo::platform
