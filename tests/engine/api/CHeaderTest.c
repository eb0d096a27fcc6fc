/* Uses the library through its public header only, as a C host does. */
#include <stdio.h>
#include <string.h>

#include "ZolvoImagingLib.h"

/* Builds against the public header as plain C, so a declaration that only C++ accepts stops the
   build, and then calls the exports, many of them without a session. Each check that fails is
   printed and counted here and the run goes on, so one run reports them all; main turns the count
   into the exit status. The scanner calls depend on their order, the others stand alone. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* zoGetErrorString is given no length, so the caller's buffer has to be large enough for
       whatever text it writes. */
    char text[511];
    int32_t major = 0, minor = 0, patch = 0, build = 0;
    char version[16];
    char stamp[100];

    zoGetErrorString(0, text);
    check(strcmp(text, "No error.") == 0, "text of 0");
    zoGetErrorString(-9008, text);
    /* An unknown code still gets a text, with the number in it, so a host can show the result
       unchecked. */
    check(strcmp(text, "No description available for error -9008.") == 0, "text of an unknown code");

    zoGetLibVersion(&major, &minor, &patch, &build, version);
    /* The four numbers and the text below state the same version and have to be changed together. */
    check(major == 3 && minor == 8 && patch == 1 && build == 0, "version numbers");
    check(strcmp(version, "3.8.1.0") == 0, "version text");
    /* Only the length is compared, as the text itself depends on when the library was built. */
    check(zoGetLibBuildDateTime(stamp) == 20, "build stamp length");
    check(zoGetLibBuildCfg() == 1, "build configuration");

    {
        /* The values are given by position, so this line relies on the order of the members in the
           header. */
        ExportParams params = {0, 0, 1.0, 0.0, ZO_EXPORT_COLORMAP_GRAY, 0, 0, {0, 0, 0, 0}};
        RequestPrefs prefs = {0};
        /* Starts at -1 so that the check below can tell an untouched count from one set to 0. */
        int32_t count = -1;
        int32_t background = 0;
        /* A host compiled separately passes this struct by its own layout, so a change of size
           would break it. */
        check(sizeof(ExportParams) == 40, "ExportParams size");
        /* -5003 is the answer to a missing session throughout this program. */
        check(zoExportImages(NULL, "/tmp", &background, ZO_EXPORT_PNG) == -5003, "zoExportImages without a session");
        check(zoExportImagesAdv(NULL, "/tmp", &count, ZO_EXPORT_RAW, 0, 0, &prefs, &params) == -5003 && count == -1,
              "zoExportImagesAdv without a session");
        check(zoExportImagesAsync(NULL, "/tmp", ZO_EXPORT_RAW_VOLUME, 1, -1, &prefs, &params) == -5003,
              "zoExportImagesAsync without a session");
        check(zoCancelExport(NULL) == -5003, "zoCancelExport without a session");
    }

    /* The scanner: the first command creates the controller, whose watcher still runs when
     * the program ends; no board is plugged into the simulated library. */
    {
        ScanPattern pattern = {4, 4, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 50.0};
        ScanWaveforms views = {0, 0, NULL, NULL};
        /* Has to stay the first scanner call: once another command has created the controller,
           this would no longer test destroying nothing. */
        check(zoScanCmd(DESTROY_SCANNER_SESSION, 0.0, NULL, NULL) == 0, "scanner destroy before creation");
        /* The result is the number of devices here, 0 because no board is plugged in, while a
           command that needs a board fails with -9015. */
        check(zoScanCmd(GET_DEVICE_COUNT, 0.0, NULL, NULL) == 0, "scanner device count");
        check(zoScanCmd(SETUP_TRIANGLE_RASTER, 0.0, &pattern, &views) == -9015, "scanner command without a board");
        /* A null callback is accepted and means that none is wanted. */
        check(zoRegisterScannerConnectCallback(NULL, NULL) == 0, "scanner callback off");
    }

    {
        int16_t table[2] = {1, 2};
        uint16_t words[2] = {0, 0};
        uint32_t value = 0;
        uint64_t size = 0;
        check(zoImagingCntrlPCIe(NULL, ZO_IMAGING_LIVE) == -5003, "zoImagingCntrlPCIe without a session");
        check(zoPipelineMode(NULL, 6, 0) == -5003, "zoPipelineMode without a session");
        check(zoWriteWindowFunctionPCIe(NULL, 0, table, table, 2) == -5003, "zoWriteWindowFunctionPCIe without a session");
        check(zoConfigTriggersPCIe(NULL, 0, 0, 0, 0, 0) == -5003, "zoConfigTriggersPCIe without a session");
        check(zoReadPCIeFPGAreg(NULL, 1, &value) == -5003, "zoReadPCIeFPGAreg without a session");
        /* This read takes 16-bit words, while the PCIe read above takes a 32-bit value; passing
           the wrong pointer type would draw a compiler diagnostic. */
        check(zoReadFPGAregAdv(NULL, 1, &words[0], 20, 1) == -5003, "zoReadFPGAregAdv without a session");
        check(zoWriteFPGAarray(NULL, 41, words, 2) == -5003, "zoWriteFPGAarray without a session");
        check(zoWriteCPLDreg(NULL, 3, 0x8000) == -5003, "zoWriteCPLDreg without a session");
        /* Size is checked as well, since a refused upload must not report any bytes. */
        check(zoUploadBitstream(NULL, "/tmp/bitstream.bin", 0, &size) == -5003 && size == 0,
              "zoUploadBitstream without a session");
        check(zoReadFromFlash(NULL, 0, 2, words) == -5003, "zoReadFromFlash without a session");
        check(zoWriteToFlash(NULL, 0, 2, words) == -5003, "zoWriteToFlash without a session");
        check(zoGetFlashStatus(NULL, 0, &words[0]) == -5003, "zoGetFlashStatus without a session");
        check(zoResetFlash(NULL) == -5003 && zoEraseFlashChip(NULL) == -5003, "flash reset and erase without a session");
    }

    /* Returns 1 rather than the count, because an exit status keeps only the low 8 bits on POSIX
       systems and 256 failures would read as success. */
    return failures ? 1 : 0;
}
