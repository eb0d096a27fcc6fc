#include "core/Win32ErrorText.h"

#include "platform/SystemErrorText.h"

namespace zolvo {

std::string GetWin32ErrorText(uint32_t error) {
    std::string text = platform::SystemErrorText(error);
    // System texts may end in a line break; strip what is there rather than a fixed count.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "unknown error";
    return "Win32: " + text + " (" + std::to_string(error) + ")";
}

}  // namespace zolvo
