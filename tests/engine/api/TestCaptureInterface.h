#pragma once
// Test support: capture interfaces that carry no capture, for what the session asks of the
// interface itself (its device, the flash callback it keeps). Installed with
// ZoLogger::ReplaceCaptureInterface.

#include <memory>
#include <string>

#include "core/ZoErr.h"
#include "engine/api/ZoLogger.h"
#include "engine/capture/CaptureInterface.h"
#include "engine/capture/PCIeDevice.h"

namespace zolvo::exports_test {

// A PCIe device that refuses every control operation.
class IdlePCIeDevice final : public PCIeDevice {
public:
    void ImagingControl(int16_t) override { throw CAPABILITY_NOT_SUPPORTED; }
    void ChangeDataMode(int32_t, int32_t) override { throw CAPABILITY_NOT_SUPPORTED; }
    void WriteWindowFunction(int32_t, std::vector<int16_t>&&, std::vector<int16_t>&&) override {
        throw CAPABILITY_NOT_SUPPORTED;
    }
    void ConfigTrigDelays(int32_t, int32_t, int32_t, int32_t) override { throw CAPABILITY_NOT_SUPPORTED; }
    void SelectTriggerEdge(int32_t) override { throw CAPABILITY_NOT_SUPPORTED; }
    void SetImageWidth(int32_t, int32_t, int32_t, int32_t) override { throw CAPABILITY_NOT_SUPPORTED; }
};

// A device that is no PCIe device, as the Ethernet capture's is not.
class PlainDevice final : public CaptureDevice {};

template <class Device>
class IdleCaptureInterface final : public CaptureInterface {
public:
    explicit IdleCaptureInterface(ZoLogger& session) : CaptureInterface(&session.GetImageBuffer(), &session) {}
    CaptureDevice& GetDevice() override { return device; }
    const std::string& GetDescription() const override { return description; }

    Device device;

private:
    std::string description = "idle test interface";
};

// Installs an idle interface with a `Device` in `session` and returns its device.
template <class Device>
Device& AttachIdleInterface(ZoLogger& session) {
    auto capture = std::make_unique<IdleCaptureInterface<Device>>(session);
    Device& device = capture->device;
    session.ReplaceCaptureInterface(std::move(capture));
    return device;
}

}  // namespace zolvo::exports_test
