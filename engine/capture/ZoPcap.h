#pragma once
// The Ethernet capture interface: loads the pcap library, finds the adapter wired to the DAQ
// (the first with a 192.168.10.x address) and starts capturing on it at once; there is no
// separate start. Created and destroyed by the session on the host's thread.
//
// Members go in reverse order: the device (capture thread, then handle) first, then the
// adapter texts, then the library.

#include <string>

#include "engine/capture/CaptureAdapter.h"
#include "engine/capture/CaptureInterface.h"
#include "engine/capture/PcapApi.h"
#include "engine/capture/ZoPcapDevice.h"

namespace zolvo {

class PacketIntake;

class ZoPcap final : public CaptureInterface {
public:
    // Packets go to `intake`, which must outlive the interface. On any failure nothing stays
    // open and the error propagates. `library_name` lets tests load a stand-in by absolute
    // path; the library always asks for "wpcap.dll".
    ZoPcap(ImageBuffer* buffer, ZoLogger* session, PacketIntake* intake, const std::string& library_name = "wpcap.dll");
    ~ZoPcap() override;

    CaptureDevice& GetDevice() override { return device; }
    // The adapter's host address, e.g. "192.168.10.1".
    const std::string& GetDescription() const override { return adapter.host_address; }

private:
    PcapApi pcap;
    CaptureAdapter adapter;
    ZoPcapDevice device;
};

}  // namespace zolvo
