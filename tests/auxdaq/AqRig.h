#pragma once
// An auxiliary buffer with the digitizer's capture interface over it, built the way a session
// builds them (interface after buffer, torn down in reverse), for the class-level tests.

#include <future>
#include <memory>
#include <string>

#include "auxdaq/AqDAQ.h"
#include "auxdaq/AqImageBuffer.h"
#include "core/ZoErrorMessage.h"
#include "tests/auxdaq/AqSimFixture.h"

namespace zolvo::aqtest {

class AqRig {
public:
    explicit AqRig(double megabytes = 4.0) : buffer(nullptr, megabytes) {}
    ~AqRig() { daq.reset(); }

    // The failure of the interface's construction, or NO_ERROR.
    ZoErrorMessage Select(const std::string& driver = platform::AuxDigitizerDriverPath(),
                          const std::string& visa = visa::kLibraryName) {
        daq.reset();
        try {
            daq = std::make_unique<AqDAQ>(&buffer, nullptr, driver, visa);
        } catch (const ZoErrorMessage& failure) {
            return failure;
        }
        return {};
    }

    PCIeDevice& Device() { return dynamic_cast<PCIeDevice&>(daq->GetDevice()); }

    // Returns once the worker has run every task queued before.
    void Drain() {
        struct Marker final : ZoTask {
            std::promise<void> done;
            void Execute(TaskContext&) override { done.set_value(); }
        };
        auto marker = std::make_unique<Marker>();
        std::future<void> done = marker->done.get_future();
        dynamic_cast<AqDaqDevice&>(daq->GetDevice()).TaskThread().PushTask(std::move(marker));
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    AqImageBuffer buffer;
    std::unique_ptr<AqDAQ> daq;
};

}  // namespace zolvo::aqtest
