#pragma once
// The device side of a capture interface. It carries no operations of its own: callers find
// out what a device can do by a run-time type test (PCIeDevice for device control,
// ZoPcapDevice for the pcap statistics).

namespace zolvo {

class CaptureDevice {
public:
    CaptureDevice() = default;
    virtual ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;
};

}  // namespace zolvo
