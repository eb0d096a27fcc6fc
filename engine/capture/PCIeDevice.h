#pragma once
// Device control that the imaging, pipeline, trigger, window-function and image-width
// exports forward. A device that cannot carry out an operation throws the bare
// CAPABILITY_NOT_SUPPORTED; one that works through a worker thread queues a task.
//
// The flash callback lives here, with the device: a new capture interface brings a new
// device and so starts without one. Only the main DAQ's PCIe board has the flash memory that
// reports through it (zoRegisterFlashCallback refuses other devices).

#include <cstdint>
#include <vector>

#include "engine/buffer/CallbackSlot.h"
#include "engine/capture/CaptureDevice.h"

namespace zolvo {

class PCIeDevice : public CaptureDevice {
public:
    ~PCIeDevice() override;

    // 0 stops imaging; negative (bit 15 set) images continuously; n > 0 records a burst of n.
    virtual void ImagingControl(int16_t mode) = 0;
    virtual void ChangeDataMode(int32_t pipeline_mode, int32_t channel_kind) = 0;
    // The two tables are handed over to the device.
    virtual void WriteWindowFunction(int32_t which, std::vector<int16_t>&& first_table,
                                     std::vector<int16_t>&& second_table) = 0;
    virtual void ConfigTrigDelays(int32_t first, int32_t second, int32_t third, int32_t fourth) = 0;
    virtual void SelectTriggerEdge(int32_t edge) = 0;
    virtual void SetImageWidth(int32_t first, int32_t second, int32_t third, int32_t fourth) = 0;

    // Registered by the host; the flash operations report their progress through it.
    FlashCallbackSlot flash_callback;
};

}  // namespace zolvo
