#include "engine/capture/ZoPcapDevice.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/PacketIntake.h"
#include "engine/buffer/PacketSource.h"

namespace zolvo {

namespace {

// A dispatch that fails (the adapter went down, say) fails again at once: wait about one
// read timeout before the next try rather than spin, and wake at once on stop.
constexpr std::chrono::milliseconds kRetryAfterError{ZoPcapDevice::kReadTimeoutMs};

void WaitAfterDispatchError(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, kRetryAfterError, [] { return false; });
}

// Owns the program pcap_compile builds, for libraries that can free it.
class CompiledFilter {
public:
    explicit CompiledFilter(const PcapApi& pcap) : pcap(pcap) {}
    ~CompiledFilter() {
        if (compiled && pcap.pcap_freecode) pcap.pcap_freecode(&program);
    }
    CompiledFilter(const CompiledFilter&) = delete;
    CompiledFilter& operator=(const CompiledFilter&) = delete;

    void Compile(pcap_t* handle) {
        pcap.Check(pcap.pcap_compile(handle, &program, ZoPcapDevice::kFilter, ZoPcapDevice::kOptimiseFilter,
                                     ZoPcapDevice::kFilterNetmask),
                   handle, PACKET_CAPTURE_SETUP_FAILED);
        compiled = true;
    }
    bpf_program* get() { return &program; }

private:
    const PcapApi& pcap;
    bpf_program program{};
    bool compiled = false;
};

}  // namespace

ZoPcapDevice::ZoPcapDevice(const PcapApi& pcap, const CaptureAdapter& adapter, ZoLogger* session, PacketIntake* intake)
    : session(session), pcap(pcap), intake(intake), handle(pcap, adapter.name) {
    Configure();
    capture_thread = std::jthread([this](std::stop_token stop) { CaptureLoop(stop); });
}

ZoPcapDevice::~ZoPcapDevice() {
    capture_thread.request_stop();
    pcap.pcap_breakloop(handle.get());
    if (capture_thread.joinable()) capture_thread.join();
}

void ZoPcapDevice::Configure() {
    pcap_t* h = handle.get();
    constexpr ZoErr failed = PACKET_CAPTURE_SETUP_FAILED;
    pcap.Check(pcap.pcap_set_snaplen(h, kSnapLength), h, failed);
    pcap.Check(pcap.pcap_set_timeout(h, kReadTimeoutMs), h, failed);
    pcap.Check(pcap.pcap_set_buffer_size(h, kKernelBufferBytes), h, failed);
    pcap.Check(pcap.pcap_activate(h), h, failed);
    if (pcap.pcap_setmintocopy) pcap.Check(pcap.pcap_setmintocopy(h, kMinBytesToCopy), h, failed);
    CompiledFilter filter(pcap);
    filter.Compile(h);
    pcap.Check(pcap.pcap_setfilter(h, filter.get()), h, failed);
}

PcapStats ZoPcapDevice::ReadStats() const {
    // Zeroed first: a library with the three-counter record leaves the rest at 0.
    static_assert(sizeof(PcapStats) >= sizeof(pcap_stat));
    PcapStats stats{};
    if (pcap.pcap_stats(handle.get(), reinterpret_cast<pcap_stat*>(&stats)) != 0) {
        throw ZoErrorMessage(PACKET_CAPTURE_ERROR, "Stats not available at this time.");
    }
    return stats;
}

void ZoPcapDevice::CaptureLoop(std::stop_token stop) {
    PacketSource source;
    source.intake = intake;
    source.payload_length = kPayloadLength;
    source.has_network_headers = true;
    auto* user = reinterpret_cast<u_char*>(&source);
    while (!stop.stop_requested()) {
        // PCAP_ERROR_BREAK after pcap_breakloop just leads to the next stop test.
        const int result = pcap.pcap_dispatch(handle.get(), kDispatchAll, &OnPcapPacket, user);
        if (result < 0 && result != PCAP_ERROR_BREAK) WaitAfterDispatchError(stop);
    }
}

void ZoPcapDevice::OnPcapPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    if (header->caplen < static_cast<bpf_u_int32>(kSnapLength)) return;
    const auto& source = *reinterpret_cast<const PacketSource*>(user);
    // Linux time stamps are 64-bit; the packet record keeps 32-bit seconds and microseconds.
    const CaptureTime time{static_cast<uint32_t>(header->ts.tv_sec), static_cast<uint32_t>(header->ts.tv_usec)};
    source.intake->PushPacket(source, &time, bytes, header->caplen);
}

}  // namespace zolvo
