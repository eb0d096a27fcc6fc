// Console check of the library: prints its version, build and a status text through the
// exports, as a host would.

#include <cstdio>

#include "ZolvoImagingLib.h"

int main() {
    int32_t major = 0, minor = 0, patch = 0, build = 0;
    char version[16] = {};
    zoGetLibVersion(&major, &minor, &patch, &build, version);

    char stamp[100] = {};
    zoGetLibBuildDateTime(stamp);

    char text[511] = {};
    zoGetErrorString(-5003, text);

    std::printf("ZolvoImagingLib %s (%d.%d.%d.%d), built %s, configuration %d\n", version, major, minor, patch,
                build, stamp, zoGetLibBuildCfg());
    std::printf("status -5003: %s\n", text);
    return 0;
}
