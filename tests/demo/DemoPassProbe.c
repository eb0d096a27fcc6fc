/* Preloaded into the demo by its tests, to make what the demo does between its lines visible
 * on its own standard output, in order with them (the demo writes whole lines):
 *   "@display <threads> <window>" after zoSetupDisplay, as below
 *   "@imaging <mode> <code>"      after zoImagingCntrlPCIe
 *   "@pass"                       at each zoGetStatus, which the demo calls once per pass
 *   "@stopped <threads> <window>" after zoStopSession: the threads the process still has and
 *                                 whether a window titled "OCT Image" is still on the server
 *   "@peeks <n>"                  then, the zoPeekWindowEvent calls made
 * Each wrapper calls the library's own function and changes nothing. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ZolvoImagingLib.h"

static unsigned long peeks;

static void Say(const char* line) {
    size_t left = strlen(line);
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, line, left);
        if (n <= 0) return;
        line += n;
        left -= (size_t)n;
    }
}

static unsigned ThreadCount(void) {
    unsigned count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    for (struct dirent* entry; (entry = readdir(tasks));) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void SayThreadsAndWindow(const char* what) {
    char line[96];
    const WindowHandle window = REAL(zoGetParentWindowHandle)("OCT Image");
    snprintf(line, sizeof line, "@%s %u %d\n", what, ThreadCount(), window != 0);
    Say(line);
}

ZO_API ZoErr zoSetupDisplay(SessionHandle handle, uint8_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent) {
    const ZoErr code = REAL(zoSetupDisplay)(handle, style, x, y, width, height, parent);
    SayThreadsAndWindow("display");
    return code;
}

ZO_API ZoErr zoGetStatus(SessionHandle handle, uint32_t* imaging, uint32_t* last_packet, uint32_t* last_frame,
                         uint32_t* last_image, uint32_t* dropped_packets, uint32_t* frames_since_trigger) {
    Say("@pass\n");
    return REAL(zoGetStatus)(handle, imaging, last_packet, last_frame, last_image, dropped_packets,
                             frames_since_trigger);
}

ZO_API ZoErr zoImagingCntrlPCIe(SessionHandle handle, int16_t mode) {
    const ZoErr code = REAL(zoImagingCntrlPCIe)(handle, mode);
    char line[48];
    snprintf(line, sizeof line, "@imaging %d %d\n", mode, code);
    Say(line);
    return code;
}

ZO_API int32_t zoPeekWindowEvent(void) {
    ++peeks;
    return REAL(zoPeekWindowEvent)();
}

ZO_API ZoErr zoStopSession(SessionHandle handle) {
    const ZoErr code = REAL(zoStopSession)(handle);
    SayThreadsAndWindow("stopped");
    char line[48];
    snprintf(line, sizeof line, "@peeks %lu\n", peeks);
    Say(line);
    return code;
}
