#pragma once
// The Ethernet capture proper: one pcap handle on the DAQ's adapter, opened with a fixed
// configuration and filter, and one capture thread that hands every captured datagram of
// full length to the packet intake, with its 42 bytes of network framing in front.
//
// The capture thread is the intake's only producer while it runs. Its per-packet handler
// allocates nothing and takes no lock. The destructor stops it: stop request first, then
// pcap_breakloop (on an idle Linux link pcap_dispatch returns only when woken), then join,
// then the handle is closed.

#include <pcap/pcap.h>

#include <stop_token>
#include <string>
#include <thread>

#include "engine/capture/CaptureAdapter.h"
#include "engine/capture/CaptureDevice.h"
#include "engine/capture/PcapHandle.h"
#include "engine/capture/PcapStats.h"

namespace zolvo {

class PacketIntake;
class ZoLogger;

class ZoPcapDevice final : public CaptureDevice {
public:
    static constexpr int kSnapLength = 1092;  // 42 bytes of framing + the 1,050-byte packet
    static constexpr int kReadTimeoutMs = 50;
    static constexpr int kKernelBufferBytes = 100'000'000;
    static constexpr int kMinBytesToCopy = 17'472;  // 16 frames
    static constexpr const char* kFilter = "(src net  192.168.10.2) and (dst port 2377) and udp";
    static constexpr int kOptimiseFilter = 1;
    static constexpr bpf_u_int32 kFilterNetmask = 0xFFFFFF;
    static constexpr int kDispatchAll = -1;
    static constexpr uint32_t kPayloadLength = 1024;

    // Opens and configures the capture on `adapter` and starts the capture thread.
    // pcap_create failing is -7004, any configuration step -7005 with the handle's error
    // text; a thread that cannot be started is the thread library's system error. The
    // handle is closed on every failure.
    ZoPcapDevice(const PcapApi& pcap, const CaptureAdapter& adapter, ZoLogger* session, PacketIntake* intake);
    ~ZoPcapDevice() override;

    // The library's counters, read while the capture runs; failure is -7003.
    PcapStats ReadStats() const;

    // The per-packet handler given to pcap_dispatch; `user` is the capture thread's
    // PacketSource. Datagrams captured shorter than kSnapLength are not handed over.
    static void OnPcapPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes);

private:
    void Configure();
    void CaptureLoop(std::stop_token stop);

    ZoLogger* const session;
    const PcapApi& pcap;
    PacketIntake* const intake;
    PcapHandle handle;
    std::jthread capture_thread;
};

}  // namespace zolvo
