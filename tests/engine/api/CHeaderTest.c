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

    {
        ExportParams params = {0, 0, 1.0, 0.0, ZO_EXPORT_COLORMAP_GRAY, 0, 0, {0, 0, 0, 0}};
        RequestPrefs prefs = {0};
        int32_t count = -1;
        int32_t background = 0;
        check(sizeof(ExportParams) == 40, "ExportParams size");
        check(zoExportImages(NULL, "/tmp", &background, ZO_EXPORT_PNG) == -5003, "zoExportImages without a session");
        check(zoExportImagesAdv(NULL, "/tmp", &count, ZO_EXPORT_RAW, 0, 0, &prefs, &params) == -5003 && count == -1,
              "zoExportImagesAdv without a session");
        check(zoExportImagesAsync(NULL, "/tmp", ZO_EXPORT_RAW_VOLUME, 1, -1, &prefs, &params) == -5003,
              "zoExportImagesAsync without a session");
        check(zoCancelExport(NULL) == -5003, "zoCancelExport without a session");
    }

    return failures ? 1 : 0;
}
