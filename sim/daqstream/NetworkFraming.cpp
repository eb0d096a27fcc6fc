/*
 * Builds the Ethernet, IPv4 and UDP headers in network byte order. The constructor fills a
 * template with the parts that stay the same for a stream; Write copies it in front of a datagram
 * and patches the lengths, identification and checksum. The template is not modified after
 * construction.
 */
#include "sim/daqstream/NetworkFraming.h"

#include <algorithm>

#include "sim/daqstream/ByteStore.h"

namespace zolvo::sim {
namespace {

constexpr size_t kIp = 14;
constexpr size_t kUdp = 34;
constexpr size_t kIpHeaderBytes = 20;
constexpr size_t kUdpHeaderBytes = 8;

}  // namespace

NetworkFraming::NetworkFraming(const NetworkEndpoints& endpoints) {
    uint8_t* f = fixed.data();
    std::copy(endpoints.destination_mac.begin(), endpoints.destination_mac.end(), f);
    std::copy(endpoints.source_mac.begin(), endpoints.source_mac.end(), f + 6);
    StoreWord<uint16_t>(f + 12, 0x0800, ByteOrder::BIG);  // IPv4

    uint8_t* ip = f + kIp;
    ip[0] = 0x45;  // version 4, 5 words, no options
    StoreWord<uint16_t>(ip + 6, 0x4000, ByteOrder::BIG);  // don't fragment
    ip[8] = 64;  // time to live
    ip[9] = 17;  // UDP
    std::copy(endpoints.source_ip.begin(), endpoints.source_ip.end(), ip + 12);
    std::copy(endpoints.destination_ip.begin(), endpoints.destination_ip.end(), ip + 16);

    StoreWord(f + kUdp, endpoints.source_port, ByteOrder::BIG);
    StoreWord(f + kUdp + 2, endpoints.destination_port, ByteOrder::BIG);
    // UDP checksum 0: none computed, which IPv4 allows.
}

void NetworkFraming::Write(uint8_t* frame, size_t datagram_bytes, uint16_t identification) const {
    std::copy(fixed.begin(), fixed.end(), frame);
    uint8_t* ip = frame + kIp;
    // The IPv4 length counts both headers, the UDP length below only its own: 1000 payload bytes
    // give 1028 and 1008. Both fields are 16 bits wide.
    StoreWord(ip + 2, static_cast<uint16_t>(kIpHeaderBytes + kUdpHeaderBytes + datagram_bytes), ByteOrder::BIG);
    StoreWord(ip + 4, identification, ByteOrder::BIG);
    // Has to follow the length and the identification, because the sum covers them.
    StoreWord(ip + 10, Ipv4Checksum(ip), ByteOrder::BIG);
    StoreWord(frame + kUdp + 4, static_cast<uint16_t>(kUdpHeaderBytes + datagram_bytes), ByteOrder::BIG);
}

void NetworkFraming::WriteGarbage(uint8_t* frame) {
    // A fixed sequence, the same on every call: 0xA5, 0x80 and so on.
    for (size_t i = 0; i < wire::kFramingBytes; ++i) frame[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
}

uint16_t Ipv4Checksum(const uint8_t* header) {
    uint32_t sum = 0;
    // Sums big-endian 16-bit words and skips the one at offset 10, so the result does not depend
    // on what the checksum field holds. Carries are then folded back in: 0x1FFFE becomes 0xFFFF.
    for (size_t i = 0; i < kIpHeaderBytes; i += 2)
        if (i != 10) sum += static_cast<uint32_t>(header[i] << 8 | header[i + 1]);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace zolvo::sim
