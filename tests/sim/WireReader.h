#pragma once
// The tests' own reading of the DAQ wire format, written apart from the generator so that the
// two check each other: header words in either byte order, samples by type, the IPv4 header
// checksum; and taking datagrams from a stream.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::sim::test {

inline uint16_t Read16(const uint8_t* p, bool big) {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint32_t Read32(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

struct Header {
    uint16_t record_length;
    uint16_t data_format;
    uint16_t status_flags;
    uint32_t frame_number;
    uint32_t packet_number;
    uint16_t last_packet_index;
    uint32_t image_number;
    uint16_t boundary_ascan;
    bool operator==(const Header&) const = default;
};

inline Header ReadHeader(const uint8_t* packet, bool big = true) {
    return {Read16(packet, big),      Read16(packet + 2, big),  Read16(packet + 4, big),
            Read32(packet + 6, big),  Read32(packet + 10, big), Read16(packet + 14, big),
            Read32(packet + 16, big), Read16(packet + 20, big)};
}

// The next `count` datagrams of a stream.
inline std::vector<std::vector<uint8_t>> Take(DaqStream& stream, size_t count) {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint8_t> buffer(wire::kMaxFrameBytes);
    for (size_t i = 0; i < count; ++i) {
        const size_t length = stream.Next(buffer);
        datagrams.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return datagrams;
}

// The packet proper of a datagram that carries `framing` bytes of network headers.
inline const uint8_t* PacketOf(const std::vector<uint8_t>& datagram, size_t framing = 42) {
    return datagram.data() + framing;
}

// True when the 20-byte IPv4 header's words, its checksum included, add up to 0xFFFF.
inline bool Ipv4ChecksumHolds(const uint8_t* ip) {
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

// Sample `index` of a run of samples of `type`.
inline int64_t ReadSample(const uint8_t* samples, size_t index, SampleType type, bool big) {
    switch (type) {
        case SampleType::U8:
            return samples[index];
        case SampleType::U16:
            return Read16(samples + 2 * index, big);
        case SampleType::I16:
            return static_cast<int16_t>(Read16(samples + 2 * index, big));
        case SampleType::U32:
            return Read32(samples + 4 * index, big);
        case SampleType::I32:
            return static_cast<int32_t>(Read32(samples + 4 * index, big));
    }
    return 0;
}

inline constexpr uint16_t kLastPacketBit = 1u << 1;
inline constexpr uint16_t kBoundaryBit = 1u << 8;

}  // namespace zolvo::sim::test
