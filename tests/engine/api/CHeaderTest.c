/* Uses the library through its public header only, as a C host does. */
#include <stdio.h>
#include <string.h>

#include "ZolvoImagingLib.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char text[511];
    int32_t major = 0, minor = 0, patch = 0, build = 0;
    char version[16];
    char stamp[100];

    zoGetErrorString(0, text);
    check(strcmp(text, "No error.") == 0, "text of 0");
    zoGetErrorString(-9008, text);
    check(strcmp(text, "No description available for error -9008.") == 0, "text of an unknown code");

    zoGetLibVersion(&major, &minor, &patch, &build, version);
    check(major == 3 && minor == 8 && patch == 1 && build == 0, "version numbers");
    check(strcmp(version, "3.8.1.0") == 0, "version text");
    check(zoGetLibBuildDateTime(stamp) == 20, "build stamp length");
    check(zoGetLibBuildCfg() == 1, "build configuration");

    return failures ? 1 : 0;
}
