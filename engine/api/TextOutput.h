#pragma once
// Copying texts into caller buffers: at most `cap` characters up to the first NUL, then a NUL.
// The caller's buffer holds cap + 1 bytes.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace zolvo {

inline constexpr size_t kErrorStringCap = 510;
inline constexpr size_t kMessageCap = 254;
inline constexpr size_t kBuildDateTimeCap = 99;
inline constexpr size_t kLibVersionCap = 15;

inline void CopyTextOut(std::string_view text, char* out, size_t cap) {
    size_t end = text.find('\0');
    size_t n = std::min(end == std::string_view::npos ? text.size() : end, cap);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace zolvo
