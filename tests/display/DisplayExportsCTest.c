/* The display exports from plain C, through the public header only, against the shared
 * library as a host links it. Needs an X server (run under xvfb-run). */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include "ZolvoImagingLib.h"

/* Walks one session through the display calls in a single pass, from start to stop, and compares
   each returned code with the expected number. A mismatch is printed and added to a counter shared
   by the checks, so the later ones still run, and the counter decides the exit status. The order
   matters: windows 1 and 2 must exist before the calls that name them, and the host's window
   before it is looked up by title. */
static int failures = 0;

static void check_code(ZoErr got, ZoErr expected, const char* what) {
    if (got != expected) {
        fprintf(stderr, "FAILED: %s: %d, expected %d\n", what, got, expected);
        ++failures;
    }
}

int main(void) {
    SessionHandle handle = 0;
    uint32_t count = 0, number = 0, height = 0, width = 0;
    uint8_t map[768];
    char text[511];
    char title[64];
    WindowHandle found;
    /* The host's own main window, under a title of its own. */
    Display* host_display = XOpenDisplay(NULL);
    Window host;
    if (!host_display) {
        fprintf(stderr, "FAILED: no X server\n");
        return 1;
    }
    /* The process id keeps the lookup by title from finding the window of another run on the same
       server. */
    snprintf(title, sizeof title, "C host %d", (int)getpid());
    host = XCreateSimpleWindow(host_display, DefaultRootWindow(host_display), 0, 0, 100, 100, 0, 0, 0);
    XStoreName(host_display, host, title);
    /* Xlib buffers requests; without the sync the server might not yet know the window or its
       title when zoGetParentWindowHandle, which is not given this connection, searches for it. */
    XSync(host_display, False);

    check_code(zoStartSession(&handle, 1.0f), 0, "zoStartSession");
    check_code(zoCountWindows(handle, &count), -8013, "zoCountWindows before zoSetupDisplay");
    check_code(zoSetupDisplay(handle, ZO_WINDOW_STYLE_DECORATED, 10, 10, 320, 200, 0), 0, "zoSetupDisplay");
    check_code(zoSetupDisplay(handle, ZO_WINDOW_STYLE_BORDERLESS, 0, 0, 64, 64, 0), 0, "zoSetupDisplay again");
    check_code(zoCountWindows(handle, &count), 0, "zoCountWindows");
    if (count != 2) {
        fprintf(stderr, "FAILED: %u windows\n", count);
        ++failures;
    }
    check_code(zoScanConvert(handle, 1, true, 0.1f, 1.0f, 0.0f, 1.0f), 0, "zoScanConvert");
    check_code(zoCropRect(handle, 2, (float)NAN, 0, 0, 0), -10007, "zoCropRect with NaN");
    /* Read straight after the refused crop, since the detail in parentheses comes from that
       failure. */
    zoGetErrorString(-10007, text);
    if (strstr(text, "(Argument cannot be NaN.)") == NULL) {
        fprintf(stderr, "FAILED: text %s\n", text);
        ++failures;
    }
    memset(map, 0x40, sizeof map);
    check_code(zoLoadUserColormap(handle, 1, map), 0, "zoLoadUserColormap");
    check_code(zoSelectColormap(handle, 1, ZO_COLORMAP_USER), 0, "zoSelectColormap");
    check_code(zoSelectInterpolation(handle, 1, ZO_INTERPOLATION_NEAREST), 0, "zoSelectInterpolation");
    check_code(zoAdjustBrightnessContrast(handle, 1, 0.0f, -1.0f), 0, "zoAdjustBrightnessContrast");
    check_code(zoUpdateView(handle, 1, 20, 20, 400, 300), 0, "zoUpdateView");
    check_code(zoHideWindow(handle, 1, ZO_WINDOW_SHOW), 0, "zoHideWindow");
    check_code(zoUpdateWindowStyle(handle, 1, ZO_WINDOW_STYLE_BORDERLESS), 0, "zoUpdateWindowStyle");
    check_code(zoLinkWindows(handle, 2, ZO_LINK_AS_OWNED, 0), -10007, "zoLinkWindows without a parent");
    found = zoGetParentWindowHandle(title);
    if (found != host) {
        fprintf(stderr, "FAILED: %s found as %lu, not %lu\n", title, (unsigned long)found, (unsigned long)host);
        ++failures;
    }
    /* Window 2 again, now with a real parent: the refused link before must not have spoiled it. */
    check_code(zoLinkWindows(handle, 2, ZO_LINK_AS_CHILD, found), 0, "zoLinkWindows as a child");
    while (zoPeekWindowEvent()) zoDispatchWindowEvent();
    check_code(zoDisplayImage(handle, -1, &number, &height, &width), -9999, "zoDisplayImage without images");
    check_code(zoStopSession(handle), 0, "zoStopSession");
    /* Destroyed only after the session has stopped: X destroys a window's children with it, and
       window 2 is now one. */
    XDestroyWindow(host_display, host);
    XCloseDisplay(host_display);
    /* The count is reduced to 1 because an exit status keeps only the low eight bits, so 256
       failures would read as success. */
    return failures ? 1 : 0;
}
