/*
 * A LabVIEW-style host in C: it links the library (and the simulated DAQmx library, for the
 * scanner) and has the LabVIEW run time loaded privately (as a module of its own, not in the
 * process's global scope), so the library has to load the run time by its name to post. Also
 * the scanner's LabVIEW forms (no board is plugged in) and the file exports' refusals, from C.
 *
 * Usage: labview_c_test <path of liblvrt.so>
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ZolvoImagingLib.h"
#include "sim/lvrt/LvRuntimeControl.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

typedef uint32_t (*CreateFn)(LvrtEventType);
typedef int (*WaitFn)(uint32_t, size_t, uint32_t);
typedef int (*GetFn)(uint32_t, size_t, LvrtEvent*);

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* runtime = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!runtime) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    CreateFn create = (CreateFn)dlsym(runtime, "lvrt_create_user_event");
    WaitFn wait_for = (WaitFn)dlsym(runtime, "lvrt_wait_for_events");
    GetFn get = (GetFn)dlsym(runtime, "lvrt_get_event");
    if (!create || !wait_for || !get) return 2;

    SessionHandle session = 0;
    check(zoStartSession(&session, 1.0f) == 0, "session started");
    uint32_t refnum = create(LVRT_EVENT_U32);
    check(zoRegisterDAQLabVIEWCallback(session, NULL) == -10007, "null refnum pointer");
    check(zoRegisterDAQLabVIEWCallback(session, &refnum) == 0, "DAQ adapter registered");
    check(zoReportImagingState(session) == 0, "state reported");
    check(wait_for(refnum, 1, 30000) == 1, "event posted through the run time loaded by name");
    LvrtEvent event;
    memset(&event, 0, sizeof(event));
    check(get(refnum, 0, &event) == 1, "event recorded");
    uint32_t state = 99;
    memcpy(&state, event.data, sizeof(state));
    check(event.data_bytes == 4 && state == LIVE_CAPTURE_STOPPED, "event data");

    {
        /* A LabVIEW array block: the count, 4 bytes of padding, the doubles. */
        double line_block[1 + 8] = {0};
        double raster_block[1 + 32] = {0};
        void* line_data = line_block;
        void* raster_data = raster_block;
        int32_t line_count = 8, raster_count = 32;
        uint32_t scanner_refnum = create(LVRT_EVENT_VOID);
        uint32_t none = 0;
        ScanPattern pattern = {4, 4, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 50.0};
        LVScanWaveforms waveforms = {4, 4, &line_data, &raster_data};
        memcpy(line_block, &line_count, sizeof(line_count));
        memcpy(raster_block, &raster_count, sizeof(raster_count));
        check(sizeof(LVScanWaveforms) == 24, "LVScanWaveforms size");
        check(zoRegisterScannerLabVIEWCallback(NULL) == -10007, "scanner adapter: null refnum pointer");
        check(zoRegisterScannerLabVIEWCallback(&scanner_refnum) == 0, "scanner adapter registered");
        check(zoScanCmd_LVwrapper(GET_DEVICE_COUNT, 0.0, &pattern, &waveforms) == 0, "LabVIEW scanner device count");
        check(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0.0, &pattern, &waveforms) == -9015,
              "LabVIEW scanner command without a board");
        check(zoRegisterScannerLabVIEWCallback(&none) == 0, "scanner adapter removed");
    }

    int32_t count = -1;
    check(zoSaveFile(session, NULL, 1, &count) == -10007, "save without a path");
    check(zoLoadFile(session, "/nonexistent/file.zps", &count) == -5042 && count == 0, "load of a missing file");
    check(zoStopSession(session) == 0, "session stopped");
    check(zoRegisterScannerLabVIEWCallback(&refnum) == -9016, "scanner adapter after the stop ended the scanner");
    dlclose(runtime);
    return failures ? 1 : 0;
}
