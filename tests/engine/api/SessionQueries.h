#pragma once
// What a host asks of a session through the exports: the text of a code, the status text and
// the selected interface.

#include <gtest/gtest.h>

#include <string>

#include "ZolvoImagingLib.h"

namespace zolvo::test {

// The text zoGetErrorString gives for `code` now.
inline std::string ErrorString(int32_t code) {
    char text[511];
    zoGetErrorString(code, text);
    return text;
}

inline std::string Message(SessionHandle handle) {
    char text[255];
    EXPECT_EQ(zoGetMessage(handle, text), 0);
    return text;
}

inline int32_t Selected(SessionHandle handle) {
    int32_t selected = -1;
    EXPECT_EQ(zoGetSelectedInterface(handle, &selected), 0);
    return selected;
}

}  // namespace zolvo::test
