#pragma once
// Test support: the PCIe interface open on a fresh simulated board, its DMA reader past its
// first pass, the board's waits going to a recording clock and the board's log cleared, so
// that a test sees only the sequence it runs.

#include <gtest/gtest.h>

#include <memory>

#include "engine/capture/ZoPCIe.h"
#include "tests/engine/capture/IntakeWithArea.h"
#include "tests/support/RecordingWaitClock.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo::test {

class OpenedBoardTest : public SimulatedBoardTest {
protected:
    void SetUp() override { Open(ManualBoard()); }
    void TearDown() override {
        pcie.reset();
        EXPECT_TRUE(BoardReleased());
    }

    // Takes the interface down, if open, and opens it again on a board with `config`.
    void Open(const wdapi::BoardConfig& config) {
        pcie.reset();
        wdapi::Reset(config);
        pcie = std::make_unique<ZoPCIe>(nullptr, nullptr, &sink.intake);
        ASSERT_TRUE(WaitFor([] { return wdapi::RegisterReads(1) > 0; }));
        pcie->Device().UseWaitClock(clock);
        wdapi::ClearEvents();
        clock.Clear();
    }
    ZoPCIeDevice& Device() { return pcie->Device(); }

    RecordingWaitClock clock;
    IntakeWithArea sink;
    std::unique_ptr<ZoPCIe> pcie;
};

}  // namespace zolvo::test
