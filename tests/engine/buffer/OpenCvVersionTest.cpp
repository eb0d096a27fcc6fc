// The export's OpenCV writer is made only for the OpenCV this library was built with.

#include <gtest/gtest.h>

#include <opencv2/core/version.hpp>

#include "engine/buffer/OpenCvImageWriter.h"

namespace zolvo {
namespace {

TEST(OpenCvVersion, OnlyTheVersionBuiltWithIsAccepted) {
    struct Case {
        int major, minor, revision;
        ZoErr expected;
    };
    const Case cases[] = {
        {CV_VERSION_MAJOR, CV_VERSION_MINOR, CV_VERSION_REVISION, NO_ERROR},
        {CV_VERSION_MAJOR, CV_VERSION_MINOR, CV_VERSION_REVISION + 1, OPENCV_LIBRARY_NOT_FOUND},
        {CV_VERSION_MAJOR, CV_VERSION_MINOR + 1, CV_VERSION_REVISION, OPENCV_LIBRARY_NOT_FOUND},
        {CV_VERSION_MAJOR + 1, CV_VERSION_MINOR, CV_VERSION_REVISION, OPENCV_LIBRARY_NOT_FOUND},
        {4, 5, 5, CV_VERSION_MINOR == 5 && CV_VERSION_REVISION == 5 ? NO_ERROR : OPENCV_LIBRARY_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckOpenCvVersion(c.major, c.minor, c.revision), c.expected)
            << c.major << "." << c.minor << "." << c.revision;
    // The run time here is the one the build used.
    EXPECT_EQ(CheckOpenCvVersion(), NO_ERROR);
}

}  // namespace
}  // namespace zolvo
