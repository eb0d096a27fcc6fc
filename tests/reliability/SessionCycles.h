#pragma once
// Session start/stop cycles through the exports with everything a host runs at once: a
// capture of a live stream, a display window showing its images, and a background export, all
// still running when the session stops. Between cycles the process must come back to what it
// held after the warm-up: threads, descriptors, X resources and memory (ProcessFigures.h).
//
// The stream comes either over Ethernet (real libpcap on the capture adapter of a DAQ link,
// from a sender thread that runs for the whole run; the caller must already be inside the
// capture namespace) or from the simulated PCIe board's own clock. One cycle:
//   start a session, select the interface (PCIe: start live imaging), set up a window and show
//   it, wait for images, show the newest in the window and request it; take the capture away
//   (Ethernet: select no interface; PCIe: imaging off) until data stop arriving, start a
//   background export of the newest images, give the capture back, and stop the session.
// Any step that fails throws CycleFailure naming the cycle, the step and the library's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/ProcessFigures.h"

namespace zolvo::test {

class DaqLink;

class CycleFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CapturePath { ETHERNET, PCIE };
const char* PathName(CapturePath path);

struct CycleFigures {
    ProcessFigures start;    // after the warm-up
    ProcessFigures end;      // after the last cycle
    ProcessFigures highest;  // field by field, over the samples taken between
    uint32_t cycles = 0;
    double seconds = 0;      // of the measured cycles
    uint64_t images_requested = 0;
    uint64_t exports_started = 0;
};

struct CyclePlan {
    CapturePath path = CapturePath::PCIE;
    const DaqLink* link = nullptr;  // Ethernet: the link whose capture namespace the caller is in
    uint32_t warmup = 3;
    uint32_t cycles = 10;
    uint32_t sample_every = 1;      // cycles between samples of the figures
    std::filesystem::path export_folder;
    const XServerProbe* probe = nullptr;  // the X server the windows go to, if it can be asked
    // Told each sample taken after the warm-up (cycles done so far, the figures).
    std::function<void(uint32_t, const ProcessFigures&)> on_sample;
};

CycleFigures RunSessionCycles(const CyclePlan& plan);

}  // namespace zolvo::test
