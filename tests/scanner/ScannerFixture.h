#pragma once
// A scanner controller over the simulated DAQmx library, with the watcher's notifications
// counted so that tests wait for board changes instead of sleeping.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scanner/DAQmxBoards.h"
#include "scanner/ScannerController.h"
#include "sim/nicaiu/NicaiuControl.h"

namespace zolvo::test {

namespace nicaiu = zolvo::sim::nicaiu;
using namespace std::chrono_literals;

inline ScanPattern MakePattern(int32_t samples_x, int32_t samples_y) {
    ScanPattern pattern{};
    pattern.samples_x = samples_x;
    pattern.samples_y = samples_y;
    return pattern;
}

class ScannerFixture : public ::testing::Test {
protected:
    void SetUp() override { nicaiu::ResetAll(); }
    void TearDown() override {
        controller.reset();
        nicaiu::ResetAll();
    }

    // Starts a controller with its notifier set before its first poll.
    void StartController(ScannerTiming timing = {10ms, 10ms}) {
        nicaiu::PauseCalls("DAQmxGetSysDevNames");
        controller = std::make_unique<ScannerController>(ScannerSettings{"nicaiu.dll", timing});
        controller->SetConnectNotifier([this] {
            std::lock_guard lock(mutex);
            ++notified;
            changed.notify_all();
        });
        nicaiu::ResumeCalls("DAQmxGetSysDevNames");
    }

    // A controller whose watcher has finished its first poll (of no boards) and then sleeps,
    // so that tests build boards themselves without the watcher interleaving calls.
    void StartIdleController() {
        controller = std::make_unique<ScannerController>(ScannerSettings{"nicaiu.dll", {1h, 10ms}});
        ASSERT_TRUE(nicaiu::WaitForCalls("DAQmxGetSysDevNames", 1, 10s));
    }

    bool WaitForNotifications(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return notified >= count; });
    }
    int Notifications() {
        std::lock_guard lock(mutex);
        return notified;
    }

    // Returns once a poll that began after the call has ended.
    void WaitForPoll() {
        const size_t polls = nicaiu::CallCount("DAQmxGetSysDevNames");
        ASSERT_TRUE(nicaiu::WaitForCalls("DAQmxGetSysDevNames", polls + 2, 20s));
    }

    std::vector<uint32_t> Serials() const {
        std::vector<uint32_t> serials;
        for (uint32_t i = 0; i < controller->DeviceCount(); ++i) serials.push_back(controller->FindDevice(i)->SerialNumber());
        return serials;
    }

    // The texts of the calls logged since `first`, of the functions a board's operations make.
    static std::vector<std::string> CallTexts(size_t first = 0) {
        std::vector<std::string> texts;
        const std::vector<nicaiu::CallRecord> calls = nicaiu::Calls();
        for (size_t i = first; i < calls.size(); ++i) {
            if (calls[i].function != "DAQmxGetErrorString") texts.push_back(calls[i].Text());
        }
        return texts;
    }

    std::unique_ptr<ScannerController> controller;
    std::mutex mutex;
    std::condition_variable changed;
    int notified = 0;
};

}  // namespace zolvo::test
