#include "platform/LibraryNames.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zolvo::platform {
namespace {

TEST(LibraryNames, MapsEachOutsideLibraryToItsSharedObject) {
    struct Case {
        const char* asked;
        const char* loaded;
    } cases[] = {
        {"turbojpeg.dll", "libturbojpeg.so.0"}, {"wpcap.dll", "libpcap.so.0.8"},
        {"wdapi1600.dll", "libwdapi1600.so"},   {"nicaiu.dll", "libnicaiu.so"},
        {"AqLio_64.dll", "libAqLio_64.so"},     {"lvrt.dll", "liblvrt.so"},
        {"/opt/x/libfoo.so", "/opt/x/libfoo.so"},
    };
    for (const auto& c : cases) EXPECT_EQ(LinuxLibraryName(c.asked), c.loaded) << c.asked;
}

TEST(LibraryNames, RefusesRelativeAndUnknownNames) {
    // A relative name would be looked up through the working directory or search path.
    for (const char* name : {"libfoo.so", "./libfoo.so", "sub/libfoo.so", ""}) {
        EXPECT_EQ(LinuxLibraryName(name), "") << name;
    }
}

// The driver's path is fixed when the library is built: no variable of the environment moves it.
TEST(LibraryNames, DigitizerDriverPathIsFixedWhenBuilt) {
    const char* saved = std::getenv("IVIROOTDIR64");
    const std::string restore = saved ? saved : "";
    for (const char* root : {"/srv/ivi", ""}) {
        setenv("IVIROOTDIR64", root, 1);
        EXPECT_EQ(AuxDigitizerDriverPath(), ZOLVO_AUX_DRIVER_PATH) << root;
    }
    unsetenv("IVIROOTDIR64");
    EXPECT_EQ(AuxDigitizerDriverPath(), ZOLVO_AUX_DRIVER_PATH);
    EXPECT_EQ(AuxDigitizerDriverPath().front(), '/');
    if (saved) setenv("IVIROOTDIR64", restore.c_str(), 1);
}

}  // namespace
}  // namespace zolvo::platform
