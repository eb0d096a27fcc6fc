#pragma once
// AqDaqDevice: the device of the auxiliary digitizer interface, which the device-control
// exports and aqSetImageWidth reach. Each operation only queues a task for the digitizer's
// worker thread, which it embeds, and returns at once; what the task does, and whether it
// fails, happens later on the worker and never reaches the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "auxdaq/AqDeviceTaskThread.h"
#include "engine/capture/PCIeDevice.h"

namespace zolvo {

class AqDAQ;
class ZoLogger;

class AqDaqDevice final : public PCIeDevice {
public:
    // Starts the worker and waits for its start-up; a failed start-up fails the construction.
    AqDaqDevice(AqDAQ* daq, ZoLogger* session);

    void ImagingControl(int16_t mode) override;
    void ChangeDataMode(int32_t pipeline_mode, int32_t channel) override;
    void WriteWindowFunction(int32_t which, std::vector<int16_t>&& first, std::vector<int16_t>&& second) override;
    void ConfigTrigDelays(int32_t a, int32_t b, int32_t c, int32_t d) override;
    void SelectTriggerEdge(int32_t edge) override;
    // A-scans per image are even: bit 0 of `ascans_per_image` is cleared here.
    void SetImageWidth(int32_t image_option, int32_t ascans_per_image, int32_t ascan_config,
                       int32_t ascan_length) override;

    // The VISA resource name of the instrument in use.
    const std::string& Description() const { return description; }
    // The worker, for posting work behind the tasks already queued.
    BkgndThreadWithTaskQueue& TaskThread() { return worker; }

private:
    ZoLogger* const session;
    std::string description;
    AqDeviceTaskThread worker;  // last: it is stopped and joined before the rest goes
};

}  // namespace zolvo
