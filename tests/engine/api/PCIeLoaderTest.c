/* A host that loads the library by its path at run time and has no search path of its own:
 * the library must find the PCIe driver kit beside itself, by the kit's name alone. The
 * board's scenario comes from the environment (ZOLVO_WDAPI_FPGA_VERSION=6.71.0.46). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ZolvoImagingLib.h"

/* Loads the library with dlopen, looks up its exports with dlsym, then takes one session on the
   PCIe interface from start to stop and unloads the library. A failed load or lookup ends the
   program at once, because nothing could be called after it. A failed check only adds to this
   count and the run goes on, so one run reports all of them. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    void* library = dlopen(ZOLVO_IMAGING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "FAILED: %s\n", dlerror());
        return 1;
    }
    /* The casts switch off type checking, so these signatures have to be kept equal to the exports
       by hand; a mismatch would compile and fail only in the call. */
    ZoErr (*start)(SessionHandle*, float) = (ZoErr(*)(SessionHandle*, float))dlsym(library, "zoStartSession");
    ZoErr (*select)(SessionHandle, int32_t) = (ZoErr(*)(SessionHandle, int32_t))dlsym(library, "zoSelectInterface");
    ZoErr (*message)(SessionHandle, char*) = (ZoErr(*)(SessionHandle, char*))dlsym(library, "zoGetMessage");
    ZoErr (*dma_stats)(SessionHandle, DmaStats*) = (ZoErr(*)(SessionHandle, DmaStats*))dlsym(library, "zoGetDMAstats");
    const char* (*driver)(void) = (const char* (*)(void))dlsym(library, "zoGetPCIeDriverVersion");
    void (*error_string)(int32_t, char*) = (void (*)(int32_t, char*))dlsym(library, "zoGetErrorString");
    ZoErr (*stop)(SessionHandle) = (ZoErr(*)(SessionHandle))dlsym(library, "zoStopSession");
    if (!start || !select || !message || !dma_stats || !driver || !error_string || !stop) {
        fprintf(stderr, "FAILED: an export is missing\n");
        return 1;
    }

    check(strcmp(driver(), "wdapi1600.dll") == 0, "driver kit name");
    SessionHandle session = 0;
    check(start(&session, 16.0f) == 0, "session started");
    const ZoErr selected = select(session, ZO_INTERFACE_PCIE);
    char text[511];
    if (selected != 0) {
        error_string(selected, text);
        fprintf(stderr, "selection: %d %s\n", selected, text);
    }
    check(selected == 0, "PCIe interface selected");
    message(session, text);
    /* The result equals text only when the sentence stands at its very start; more text may follow
       it. */
    check(strstr(text, "Session is setup for capture from Zolvo DAQ (v6.71.0.46) on PCIe interface (wdapi1600.dll).") ==
              text,
          "status text with the firmware version of the scenario");
    /* Filled with 7 so that a zero read back proves the call wrote it. */
    DmaStats stats = {7, 7, 7};
    check(dma_stats(session, &stats) == 0 && stats.total_buffers == 0 && stats.max_pass_buffers == 0, "DMA counters");
    check(stop(session) == 0, "session stopped");
    dlclose(library);
    /* The count itself is not returned: an exit status keeps 8 bits, so 256 failures would read as
       success. */
    return failures ? 1 : 0;
}
