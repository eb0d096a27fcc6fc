#pragma once
// The process-wide scanner controller for export tests: none at the start of each test (the
// next scanner call creates it, over the simulated DAQmx library with a fast watcher), and
// none again, with the simulated boards gone, at its end.

#include <gtest/gtest.h>

#include <chrono>

#include "ZolvoImagingLib.h"
#include "scanner/ScannerSession.h"
#include "sim/nicaiu/NicaiuControl.h"

namespace zolvo {

inline const ScannerSettings kFastWatcher{"nicaiu.dll", {std::chrono::milliseconds(10), std::chrono::milliseconds(10)}};

class ScannerExportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::nicaiu::ResetAll();
        ResetScannerForTesting();
        SetScannerSettingsForTesting(kFastWatcher);
    }
    void TearDown() override {
        ResetScannerForTesting();
        SetScannerSettingsForTesting(ScannerSettings{});
        sim::nicaiu::ResetAll();
    }

    // Returns once a poll that began after the call has ended: a board change made before is
    // in the controller's list.
    static void WaitForPoll() {
        const size_t polls = sim::nicaiu::CallCount("DAQmxGetSysDevNames");
        ASSERT_TRUE(sim::nicaiu::WaitForCalls("DAQmxGetSysDevNames", polls + 2, std::chrono::seconds(20)));
    }
};

}  // namespace zolvo
