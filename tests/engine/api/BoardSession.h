#pragma once
// Test support: a main-DAQ session through the exports on the simulated board's PCIe
// interface, the board's waits going to a recording clock and its log cleared once the DMA
// reader has made its first pass, so that a test sees only what its own calls do.

#include <gtest/gtest.h>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/capture/ZoPCIeDevice.h"
#include "tests/support/RecordingWaitClock.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo::test {

class BoardSession {
public:
    explicit BoardSession(const wdapi::BoardConfig& config = ManualBoard()) {
        wdapi::Reset(config);
        EXPECT_EQ(zoStartSession(&handle, 16.0f), NO_ERROR);
        Select();
    }
    ~BoardSession() {
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
    }
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // Selects the PCIe interface (again): a new board device, which waits on the clock too.
    void Select() {
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
        // The interface before has gone: a read of register 1 from now on is the new reader's,
        // made after it told the board its slot layout.
        const uint64_t reads = wdapi::RegisterReads(1);
        ASSERT_TRUE(WaitFor([&] { return wdapi::RegisterReads(1) > reads; }));
        Board().UseWaitClock(clock);
        wdapi::ClearEvents();
        clock.Clear();
    }
    ZoLogger& Session() const { return *static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get()); }
    ZoPCIeDevice& Board() const { return Session().GetZoPCIeDevice(); }

    RecordingWaitClock clock;
    SessionHandle handle = nullptr;
};

}  // namespace zolvo::test
