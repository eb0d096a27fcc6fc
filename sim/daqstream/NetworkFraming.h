#pragma once
// The 42 bytes of Ethernet II, IPv4 and UDP framing in front of each datagram. Everything
// but the lengths, the IPv4 identification and its checksum is fixed per stream, so it is
// built once and copied.

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::sim {

class NetworkFraming {
public:
    explicit NetworkFraming(const NetworkEndpoints& endpoints);

    // Writes the framing of a UDP datagram of `datagram_bytes` at `frame`.
    void Write(uint8_t* frame, size_t datagram_bytes, uint16_t identification) const;
    // Fills the framing bytes with junk that no receiver may rely on.
    static void WriteGarbage(uint8_t* frame);

private:
    std::array<uint8_t, wire::kFramingBytes> fixed{};
};

// The IPv4 header checksum of the 20 bytes at `header`, its own field taken as 0.
uint16_t Ipv4Checksum(const uint8_t* header);

}  // namespace zolvo::sim
