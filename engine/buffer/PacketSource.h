#pragma once
// What a deliverer (Ethernet capture thread, PCIe DMA reader, save-file reader) passes with
// every packet it hands to the packet intake of a DAQ image buffer.

#include <cstdint>

namespace zolvo {

class PacketIntake;

struct PacketSource {
    static constexpr uint32_t kNetworkHeaderBytes = 42;  // Ethernet II 14, IPv4 20, UDP 8
    static constexpr uint32_t kWirePacketBytes = 1050;   // header 24, payload 1024, trailer 2

    PacketIntake* intake = nullptr;  // the intake of the buffer the packets go to
    uint32_t payload_length = 1024;  // bytes copied into the packet area per packet
    bool has_network_headers = false;
};

// Capture time passed with a packet: seconds, then microseconds.
struct CaptureTime {
    uint32_t sec = 0;
    uint32_t usec = 0;
};

}  // namespace zolvo
