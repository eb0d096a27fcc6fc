// Fuzz target: "acq_defaults.txt", which an auxiliary session reads from its data folder when
// the digitizer is selected, over the simulated digitizer driver.
//
// The input is the file. Selecting the digitizer must succeed or fail with a status, never
// hang or crash, whatever the nine numbers are. A digitizer selected then records a burst of
// one image, which is read every way a host reads images.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/ArrayPairFile.h"
#include "core/SharedDefinitions.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ImageBuffer.h"
#include "sim/aqssoct/AqSsoctSim.h"
#include "tests/fuzz/BufferReads.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

// How long a burst's image may take to arrive before the input goes on without it: the fuzz
// looks for crashes and wrong answers, not for hostile settings that leave the driver idle.
constexpr auto kImageBound = std::chrono::milliseconds(500);

// Window tables of the default A-scan length, so that the defaults' own length loads them.
void WriteWindows() {
    const std::vector<int16_t> ramp(2048, 100), flat(2048, -7);
    WriteArrayPair(ramp, flat, DataFolder() / "PrimTrig.bin");
    WriteArrayPair(flat, ramp, DataFolder() / "SecoTrig.bin");
}

class AuxSession {
public:
    AuxSession() {
        // A data folder of this process's own, unless one was read before.
        ::setenv("XDG_DATA_HOME", ScratchFolder().c_str(), 1);
        if (DataFolder().empty()) Fault("no data folder");
        std::filesystem::create_directories(DataFolder());
        WriteWindows();
        if (aqStartSession(&handle, 1.0f) != NO_ERROR) Fault("no auxiliary session");
        const std::shared_ptr<void> lease = SessionRegistry::Instance().Find(handle);
        buffer = &static_cast<ZoLogger*>(lease.get())->GetImageBuffer();
    }
    SessionHandle handle = nullptr;
    ImageBuffer* buffer = nullptr;
};

uint32_t Newest(SessionHandle handle) {
    uint32_t imaging = 0, a = 0, b = 0, newest = 0, c = 0, d = 0;
    zoGetStatus(handle, &imaging, &a, &b, &newest, &c, &d);
    return newest;
}

void RecordOneImage(const AuxSession& session) {
    if (zoImagingCntrlPCIe(session.handle, 1) != NO_ERROR) return;
    const auto end = std::chrono::steady_clock::now() + kImageBound;
    while (Newest(session.handle) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    zoImagingCntrlPCIe(session.handle, 0);
    if (Newest(session.handle) != 0) ReadImageEveryWay(*session.buffer, 0);
}

void FuzzAqDefaults(const uint8_t* data, size_t size) {
    static AuxSession session;
    zoSelectInterface(session.handle, ZO_INTERFACE_NONE);  // closes the digitizer the input before opened
    AqSim_Reset();
    AqSim_SetFreeRunning(5000);
    WriteWholeFile(DataFolder() / "acq_defaults.txt", {data, size});

    const ::ZoErr code = zoSelectInterface(session.handle, ZO_INTERFACE_PCIE);
    // The digitizer's worker must be gone before the stand-in's statics, which its first
    // selection made, are destroyed at exit.
    static const bool stop_at_exit = [] {
        std::atexit([] { zoStopSession(session.handle); });
        return true;
    }();
    (void)stop_at_exit;
    switch (code) {
        case NO_ERROR: RecordOneImage(session); break;
        case AUX_DAQ_FUNCTION_ERROR:  // the driver refused a value
        case INVALID_ARGUMENTS:       // a geometry the buffer cannot hold
            break;
        default: Fault("selecting the digitizer failed in a way no defaults file can make it: " + std::to_string(code));
    }
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzAqDefaults(data, size);
    return 0;
}
