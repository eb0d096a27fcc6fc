// ZolvoImagingDemo: how a host drives the library. It starts a session on the PCIe interface,
// sets up one display window (left hidden), switches the DAQ to live imaging and polls the
// imaging status and the newest image until a key is pressed, printing what it sees. One
// thread, no arguments, exit status 0 whatever happens: failures are reported as text.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "ZolvoImagingLib.h"
#include "demo/ConsoleKeys.h"

namespace {

constexpr float kBufferMegabytes = 100.0f;
constexpr int32_t kWindow = 1;
constexpr int32_t kPipelineMode = 7;
constexpr auto kPassSleep = std::chrono::milliseconds(33);
constexpr uint32_t kImageLineEvery = 25;
constexpr uint32_t kImagingOffLineEvery = 50;

// Big enough for any status or error text.
using Text = char[512];

void PrintErrorText(ZoErr code, Text& text) {
    zoGetErrorString(code, text);
    std::printf("%s\n", text);
}

// Start-up up to live imaging; the first failure ends it.
ZoErr StartUp(SessionHandle& handle, Text& text) {
    if (ZoErr code = zoStartSession(&handle, kBufferMegabytes)) return code;
    if (ZoErr code = zoSelectInterface(handle, ZO_INTERFACE_PCIE)) return code;
    if (ZoErr code = zoGetMessage(handle, text)) return code;
    std::printf("%s\n", text);
    if (ZoErr code = zoSetupDisplay(handle, ZO_WINDOW_STYLE_DECORATED, 0, 0, 1024, 512, 0)) return code;
    if (ZoErr code = zoAdjustBrightnessContrast(handle, kWindow, 0.0f, 1.0f)) return code;
    if (ZoErr code = zoPipelineMode(handle, kPipelineMode, 0)) return code;
    return zoImagingCntrlPCIe(handle, ZO_IMAGING_LIVE);
}

RequestPrefs DisplayPrefs() {
    RequestPrefs prefs{};
    prefs.request_mode = ZO_REQUEST_DISPLAY_ONLY;
    prefs.window_number = kWindow;
    prefs.average_count = 1;
    return prefs;
}

// Shows the newest image in the window; every 25th pass also prints what it was.
void ShowNewestImage(SessionHandle handle, RequestPrefs& prefs, uint32_t pass, uint32_t dropped, Text& text) {
    ImageInfo info{};
    if (ZoErr code = zoGetImageInfo(handle, 0, &info)) {
        std::printf("zoGetImageInfo() returned %d ", code);
        PrintErrorText(code, text);
        return;
    }
    prefs.request_mode = ZO_REQUEST_DISPLAY_ONLY;
    prefs.window_number = kWindow;
    zoRequestImage(handle, info.image_number, prefs, 0, nullptr, &info);
    if (pass % kImageLineEvery != 0) return;
    // Signed decimal, as the numbers have always been shown.
    std::printf("Image number: %d, Width: %d, Dropped Packets: %d", static_cast<int32_t>(info.image_number),
                static_cast<int32_t>(info.width), static_cast<int32_t>(dropped));
    if (info.force_triggered) std::printf(" *** TRIGGER TOO SLOW, FORCE TRIGGERED ***");
    if (info.trigger_too_fast) std::printf(" *** TRIGGER TOO FAST ***");
    std::printf("\n");
}

// Polls until a key is waiting (not at all when one already is); a failure ends it.
ZoErr PollUntilKey(SessionHandle handle, Text& text) {
    RequestPrefs prefs = DisplayPrefs();
    for (uint32_t pass = 0; !zolvo::demo::KeyWaiting(); ++pass) {
        // The window's events arrive on this thread's loop: one per pass.
        if (zoPeekWindowEvent()) zoDispatchWindowEvent();
        uint32_t imaging = 0, packet = 0, frame = 0, image = 0, dropped = 0, frames_since_trigger = 0;
        if (ZoErr code = zoGetStatus(handle, &imaging, &packet, &frame, &image, &dropped, &frames_since_trigger))
            return code;
        if (imaging != 0)
            ShowNewestImage(handle, prefs, pass, dropped, text);
        else if (pass % kImagingOffLineEvery == 0)
            std::printf("Imaging is off. Turn on laser emission and set DAQ to Imaging On mode.\n");
        std::this_thread::sleep_for(kPassSleep);
    }
    return 0;
}

}  // namespace

int main() {
    // Line by line, also into a pipe, so that whoever reads sees each pass as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    zolvo::demo::StartKeyTest();
    std::printf("Welcome to the ZolvoImagingLib Example Console Application (ANSI C version).\n");

    SessionHandle handle = nullptr;
    Text text = {};
    ZoErr code = StartUp(handle, text);
    if (code == 0) code = PollUntilKey(handle, text);
    // The key is left unread.
    if (code == 0) code = zoImagingCntrlPCIe(handle, ZO_IMAGING_OFF);
    if (code != 0) {
        std::printf("Error %d: ", code);
        PrintErrorText(code, text);
    }
    std::printf("Quitting...\n\n");
    // Also without a session (the library refuses the null handle).
    zoStopSession(handle);
    return 0;
}
