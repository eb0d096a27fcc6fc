/*
 * Checks the text given for an error code, both through GetErrorText and by walking the table
 * behind it. Selected codes are compared word for word, download hints only by their beginning and
 * end, and the whole table for unique codes and filled-in texts.
 */
#include "core/ErrorText.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace zolvo {
namespace {

TEST(ErrorText, TellingCodes) {
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "No error."},
        {-5003, "Session handle invalid."},
        {-8005, "OpenGL resources setup failed."},
        {-8012, "OpenGL resources setup failed."},
        {-8008, "This OS does not support OpenGL display. OpenGL v3.3 or later is required."},
        {-9005, "Failed to configurure device."},
        {-5041, "File identifier could not be read"},
        {-5000, "Session has not been initialized."},
        {-10001, "Session has not been initialized."},
        {-9997, "Warning: this data was returned in the last request."},
        {-10250, "An error has occurred writing to a serial device."},
        {-9008, "No description available for error -9008."},
        {1, "No description available for error 1."},
        {INT32_MIN, "No description available for error -2147483648."},
    };
    // A code without an entry gets a fallback that prints the signed number, as -9008, 1 and
    // INT32_MIN show.
    for (const auto& c : cases) EXPECT_EQ(GetErrorText(static_cast<ZoErr>(c.code)), c.text) << c.code;
}

TEST(ErrorText, DownloadTextsEndInAnAddress) {
    std::string jpeg = GetErrorText(JPEG_LIBRARY_NOT_FOUND);
    EXPECT_EQ(jpeg.rfind("Cannot find TurboJPEG library. Please install TurboJPEG 2.x (https://", 0), 0u) << jpeg;
    EXPECT_TRUE(jpeg.ends_with(").")) << jpeg;
    std::string cv = GetErrorText(OPENCV_LIBRARY_NOT_FOUND);
    EXPECT_EQ(cv.rfind("Cannot load opencv_world455.dll library; install OpenCV v4.5.5 (https://", 0), 0u) << cv;
    EXPECT_TRUE(cv.ends_with(").")) << cv;
}

TEST(ErrorText, TableHasOneTextPerCode) {
    std::set<int32_t> codes;
    std::set<std::string> texts;
    for (const auto& entry : ErrorTextTable()) {
        EXPECT_LE(entry.code, 0);
        // The set's insert reports false in `second` when the code is already there, which names
        // the duplicate.
        EXPECT_TRUE(codes.insert(entry.code).second) << "duplicate code " << entry.code;
        EXPECT_NE(std::string(entry.text), "") << entry.code;
        texts.insert(entry.text);
    }
    // A new entry means raising this count. With 136 codes the next check expects 136 - 9 - 1 =
    // 126 distinct texts, so a new code that reuses a text changes that sum too.
    EXPECT_EQ(codes.size(), 136u);
    // Ten display codes share one text, two session codes another.
    EXPECT_EQ(texts.size(), codes.size() - 9 - 1);
}

}  // namespace
}  // namespace zolvo
