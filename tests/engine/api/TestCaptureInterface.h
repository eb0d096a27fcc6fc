#pragma once
// Test support: capture interfaces that carry no capture, for what the session asks of the
// interface itself (its device, the flash callback it keeps). Installed with
// ZoLogger::ReplaceCaptureInterface.

#include <memory>
#include <string>
#include <vector>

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

// A PCIe device that records each control operation it is asked for, with its arguments, as a
// device working through a task queue (the auxiliary digitizer's) takes them; it refuses the
// trigger delays with the bare CAPABILITY_NOT_SUPPORTED when `refuse_delays` is set.
class RecordingPCIeDevice final : public PCIeDevice {
public:
    void ImagingControl(int16_t mode) override { Record("ImagingControl(" + std::to_string(mode) + ")"); }
    void ChangeDataMode(int32_t mode, int32_t kind) override {
        Record("ChangeDataMode(" + std::to_string(mode) + ", " + std::to_string(kind) + ")");
    }
    void WriteWindowFunction(int32_t which, std::vector<int16_t>&& first, std::vector<int16_t>&& second) override {
        Record("WriteWindowFunction(" + std::to_string(which) + ")");
        first_table = std::move(first);
        second_table = std::move(second);
    }
    void ConfigTrigDelays(int32_t a, int32_t b, int32_t c, int32_t d) override {
        Record("ConfigTrigDelays(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ", " +
               std::to_string(d) + ")");
        if (refuse_delays) throw CAPABILITY_NOT_SUPPORTED;
    }
    void SelectTriggerEdge(int32_t edge) override { Record("SelectTriggerEdge(" + std::to_string(edge) + ")"); }
    void SetImageWidth(int32_t a, int32_t b, int32_t c, int32_t d) override {
        Record("SetImageWidth(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ", " +
               std::to_string(d) + ")");
    }

    std::vector<std::string> calls;
    std::vector<int16_t> first_table, second_table;  // of the last window function
    bool refuse_delays = false;

private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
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
