/*
 * Checks the library-wide exports that fill buffers supplied by the caller: error texts, built
 * from the stored last error, and version and build details. Text must end within its cap, and
 * null outputs must be accepted.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"

namespace zolvo {
namespace {

// The cap covers the whole text, prefix included: 510 characters and the terminator, although the
// detail alone has 600.
TEST(LibraryExports, TextsAreCutAtTheirCaps) {
    std::string long_detail(600, 'd');
    LastError().Store(ZoErrorMessage(FILE_OPEN_FAILED, long_detail, 0));
    char text[600];
    std::memset(text, 'X', sizeof text);
    zoGetErrorString(FILE_OPEN_FAILED, text);
    EXPECT_EQ(std::strlen(text), 510u);
    EXPECT_EQ(std::string(text, 28), "File could not be opened. (d");

    // A detail with an embedded NUL stops the copy there.
    LastError().Store(ZoErrorMessage(FILE_OPEN_FAILED, std::string("ab\0cd", 5), 0));
    zoGetErrorString(FILE_OPEN_FAILED, text);
    EXPECT_STREQ(text, "File could not be opened. (ab");
    zoGetErrorString(FILE_OPEN_FAILED, nullptr);  // ignored
}

// The stamp's returned length, 20, excludes the terminator and is the same without a buffer.
TEST(LibraryExports, VersionBuildAndConfiguration) {
    int32_t major = -1, minor = -1, patch = -1, build = -1;
    char version[16];
    std::memset(version, 'X', sizeof version);
    zoGetLibVersion(&major, &minor, &patch, &build, version);
    EXPECT_EQ((std::vector<int32_t>{major, minor, patch, build}), (std::vector<int32_t>{3, 8, 1, 0}));
    EXPECT_STREQ(version, "3.8.1.0");
    zoGetLibVersion(nullptr, nullptr, nullptr, nullptr, nullptr);

    char stamp[100];
    EXPECT_EQ(zoGetLibBuildDateTime(stamp), 20);
    EXPECT_STREQ(stamp, "Jan 12 2023 10:15:16");
    EXPECT_EQ(zoGetLibBuildDateTime(nullptr), 20);
    EXPECT_EQ(zoGetLibBuildCfg(), 1);
}

}  // namespace
}  // namespace zolvo
