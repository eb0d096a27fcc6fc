/* Keeps Mesa's software driver loaded until the process ends. The GL library unloads it when
 * the last X connection that used it closes, and the few blocks the driver never frees then
 * show up in the leak check as leaks from an unknown module, which no suppression can name.
 * Kept loaded, they stay reachable from the driver and are no leak. For test programs only. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void KeepGlDriverLoaded(void) {
    const char* folder = getenv("LIBGL_DRIVERS_PATH");
    char path[512] = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    if (folder && strlen(folder) + sizeof "/swrast_dri.so" < sizeof path) {
        strcpy(path, folder);
        strcat(path, "/swrast_dri.so");
    }
    /* Elsewhere the driver lives under another name: nothing is kept, nothing fails. */
    dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
}

#ifdef ZOLVO_LSAN_SUPPRESSIONS
/* The leak check's options where LSAN_OPTIONS does not say otherwise: the suppressions for the
 * GL stack, which not every way of running a test can put in its environment. */
const char* __lsan_default_options(void);
__attribute__((visibility("default"), used)) const char* __lsan_default_options(void) {
    return "suppressions=" ZOLVO_LSAN_SUPPRESSIONS;
}
#endif
