// A host that cannot reach the simulated board's control interface: it does not link the kit,
// which the library finds by name on the loader path, and the board's scenario comes from the
// environment. It starts a session on the PCIe interface, switches live imaging on through the
// export as the demo does, waits for `images` images (argument 1, default 12) and prints what
// it saw, one fact per line:
//   select <code> [<error text>]   message <status text>   imaging <code> (only on failure)
//   image <n> <width> <force_triggered> <trigger_too_fast>   dropped <packets>   stopped
// Every wait is bounded; it always exits 0 once it has printed its lines.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ZolvoImagingLib.h"

namespace {

uint32_t NewestImage(SessionHandle handle, uint32_t* dropped = nullptr) {
    uint32_t imaging = 0, packet = 0, frame = 0, image = 0, lost = 0, since = 0;
    zoGetStatus(handle, &imaging, &packet, &frame, &image, &lost, &since);
    if (dropped) *dropped = lost;
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t images = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 12;
    SessionHandle handle = nullptr;
    if (zoStartSession(&handle, 256.0f) != 0) return 1;
    const ZoErr code = zoSelectInterface(handle, ZO_INTERFACE_PCIE);
    char text[511];
    if (code != 0) {
        zoGetErrorString(code, text);
        std::printf("select %d %s\n", code, text);
    } else {
        std::printf("select 0\n");
        zoGetMessage(handle, text);
        std::printf("message %s\n", text);
        const ZoErr live = zoImagingCntrlPCIe(handle, ZO_IMAGING_LIVE);
        if (live != 0) std::printf("imaging %d\n", live);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (NewestImage(handle) < images && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        zoImagingCntrlPCIe(handle, ZO_IMAGING_OFF);
        for (uint32_t n = 1; n <= images; ++n) {
            ImageInfo info{};
            if (zoGetImageInfo(handle, n, &info) != 0) continue;
            std::printf("image %u %u %u %u\n", n, info.width, info.force_triggered, info.trigger_too_fast);
        }
        uint32_t dropped = 0;
        NewestImage(handle, &dropped);
        std::printf("dropped %u\n", dropped);
    }
    zoStopSession(handle);
    std::printf("stopped\n");
    return 0;
}
