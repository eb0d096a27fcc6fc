#pragma once
// What the long-run programs read of a session through the exports: its status counters and
// the text of a code.

#include <cstdint>
#include <string>

#include "ZolvoImagingLib.h"

namespace zolvo::test {

struct SessionStatus {
    uint32_t imaging = 0, packet = 0, frame = 0, image = 0, dropped = 0, since = 0;
};

inline SessionStatus StatusOf(SessionHandle handle) {
    SessionStatus s;
    zoGetStatus(handle, &s.imaging, &s.packet, &s.frame, &s.image, &s.dropped, &s.since);
    return s;
}

// "<code> <text>", the text as zoGetErrorString gives it now.
inline std::string CodeAndText(int32_t code) {
    char text[511];
    zoGetErrorString(code, text);
    return std::to_string(code) + " " + text;
}

}  // namespace zolvo::test
