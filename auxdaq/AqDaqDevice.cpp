/*
 * Turns each device call into a task object that owns its arguments and hands it to the embedded
 * worker, so the calling thread never enters the driver. Arguments are not checked here; the
 * worker judges them when the task runs.
 */
#include "auxdaq/AqDaqDevice.h"

#include <memory>
#include <utility>

#include "auxdaq/AqDeviceTasks.h"

namespace zolvo {

AqDaqDevice::AqDaqDevice(AqDAQ* daq, ZoLogger* owner) : session(owner), worker(daq) {
    // The worker's constructor has already waited for the start-up, so the name is final and can
    // be copied without a lock.
    description = worker.ResourceName();
}

void AqDaqDevice::ImagingControl(int16_t mode) { worker.PushTask(std::make_unique<ImagingControlTask>(mode)); }

void AqDaqDevice::ChangeDataMode(int32_t pipeline_mode, int32_t channel) {
    worker.PushTask(std::make_unique<ChangeDataModeTask>(pipeline_mode, channel));
}

void AqDaqDevice::WriteWindowFunction(int32_t which, std::vector<int16_t>&& first, std::vector<int16_t>&& second) {
    worker.PushTask(std::make_unique<WriteWindowFunctionTask>(which, std::move(first), std::move(second)));
}

void AqDaqDevice::ConfigTrigDelays(int32_t a, int32_t b, int32_t c, int32_t d) {
    worker.PushTask(std::make_unique<ConfigTrigDelaysTask>(a, b, c, d));
}

void AqDaqDevice::SelectTriggerEdge(int32_t edge) { worker.PushTask(std::make_unique<SelectTriggerEdgeTask>(edge)); }

void AqDaqDevice::SetImageWidth(int32_t image_option, int32_t ascans_per_image, int32_t ascan_config,
                                int32_t ascan_length) {
    // Clearing bit 0 rounds down to an even count: 11 becomes 10, 10 stays 10 and 1 becomes 0.
    worker.PushTask(std::make_unique<SetImageWidthTask>(image_option, ascans_per_image & ~int32_t{1}, ascan_config,
                                                        ascan_length));
}

}  // namespace zolvo
