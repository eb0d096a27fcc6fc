/* An auxiliary digitizer session from plain C, through the shared library as a host links it:
 * the library loads its built-in driver (the build tree's simulated one) and finds VISA beside
 * itself. The data folder is one of this run's own. */
#define _DEFAULT_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZolvoImagingLib.h"

/* The count outlives a failed check, so one run reports several problems instead of stopping at
   the first. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* The Zolvo folder inside the given folder must exist already, since fopen creates no folders. A
   short write counts as a failure, and the run ends there because the later checks depend on these
   files. */
static void write_file(const char* folder, const char* name, const void* bytes, size_t size) {
    char path[512];
    snprintf(path, sizeof path, "%s/Zolvo/%s", folder, name);
    FILE* file = fopen(path, "wb");
    if (!file || fwrite(bytes, 1, size, file) != size) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(1);
    }
    fclose(file);
}

int main(void) {
    char folder[] = "/tmp/zolvo-aqc-XXXXXX";
    char zolvo[600];
    if (!mkdtemp(folder)) return 1;
    snprintf(zolvo, sizeof zolvo, "mkdir -p %s/Zolvo", folder);
    if (system(zolvo) != 0) return 1;
    /* The variable must be set before the first library call, so that the session finds the files
       written below. */
    setenv("XDG_DATA_HOME", folder, 1);
    const char defaults[] = "1024 256 1 10 20 30 40 64 0\n";
    /* One byte less than sizeof leaves out the string's terminating zero, so the file holds only
       the text line. */
    write_file(folder, "acq_defaults.txt", defaults, sizeof defaults - 1);
    uint8_t window[4 * 256];
    memset(window, 0, sizeof window);
    write_file(folder, "PrimTrig.bin", window, sizeof window);
    write_file(folder, "SecoTrig.bin", window, sizeof window);

    SessionHandle handle = NULL;
    int32_t selected = -1;
    char text[255];
    check(aqStartSession(&handle, 4.0f) == 0 && handle != NULL, "aqStartSession");
    /* The order matters: before an interface is selected the call must answer -7022, and after the
       selection below a width call must answer 0. */
    check(aqSetImageWidth(handle, 0, 32, 1024, 256) == -7022, "aqSetImageWidth without an interface");
    check(zoSelectInterface(handle, 1) == 0, "zoSelectInterface(1)");
    check(zoGetSelectedInterface(handle, &selected) == 0 && selected == 1, "interface 1 selected");
    /* The first 86 characters are the whole expected sentence without its terminating zero, so
       more text may follow it. */
    check(zoGetMessage(handle, text) == 0 &&
              strncmp(text, "Session is setup for capture from auxiliary DAQ on PCIe interface (PXI3::0::0::INSTR).",
                      86) == 0,
          "status text names the instrument");
    check(aqSetImageWidth(handle, 0, 33, 1024, 256) == 0, "aqSetImageWidth queued");
    check(zoStopSession(handle) == 0, "zoStopSession");
    check(aqSetImageWidth(NULL, 0, 32, 1024, 256) == -5003, "aqSetImageWidth without a session");

    snprintf(zolvo, sizeof zolvo, "rm -rf %s", folder);
    if (system(zolvo) != 0) return 1;
    /* Returning 1 for a count of any size keeps a count of 256 from wrapping to exit status 0. */
    return failures ? 1 : 0;
}
