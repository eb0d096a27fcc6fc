/*
 * Turns an error number into text by range: numbers from kWindowErrorBase up go to the installed
 * provider, lower ones to strerror_r.
 */
#include "platform/SystemErrorText.h"

#include <atomic>
#include <cstring>

namespace zolvo::platform {

namespace {

// Null until a provider is installed; window errors give empty text until then.
std::atomic<WindowErrorTextFn> window_provider{nullptr};

// glibc's GNU strerror_r may return a static text instead of filling the buffer.
[[maybe_unused]] const char* Pick(int result, const char* buffer) { return result == 0 ? buffer : ""; }
[[maybe_unused]] const char* Pick(const char* result, const char*) { return result ? result : ""; }

}  // namespace

void SetWindowErrorTextProvider(WindowErrorTextFn provider) { window_provider.store(provider); }

std::string SystemErrorText(uint32_t error) {
    if (error >= kWindowErrorBase) {
        auto provider = window_provider.load();
        return provider ? provider(error) : std::string();
    }
    char buffer[256] = {};
    // The result type of the C library's strerror_r, int or char*, selects the Pick overload.
    return Pick(strerror_r(static_cast<int>(error), buffer, sizeof buffer), buffer);
}

}  // namespace zolvo::platform
