#pragma once
// The 24-byte header at the front of every DAQ packet and its decoding into the host-order
// PacketHeader. The board sends the header words big-endian, save files hold them
// little-endian; the byte order is told per packet by the record_length word. The 32-bit
// fields sit at unaligned offsets, so every word is assembled from its bytes, never read
// through an overlaid struct. The payload and the trailer are never byte-swapped.

#include <cstddef>
#include <cstdint>

#include "core/PacketRecords.h"

namespace zolvo {

struct WirePacketHeader {
    // Offsets within the packet (after any network framing).
    static constexpr size_t kRecordLength = 0;     // uint16
    static constexpr size_t kDataFormat = 2;       // uint16
    static constexpr size_t kStatusFlags = 4;      // uint16
    static constexpr size_t kFrameNumber = 6;      // uint32
    static constexpr size_t kPacketNumber = 10;    // uint32
    static constexpr size_t kLastPacketIndex = 14; // uint16
    static constexpr size_t kImageNumber = 16;     // uint32
    static constexpr size_t kBoundaryAscan = 20;   // uint16; bytes 22-23 are reserved and never read
    static constexpr size_t kBytes = 24;
    static constexpr size_t kPayload = 24;
    static constexpr size_t kTrailer = 1048;       // 2 bytes, stored as received
};

enum class WireByteOrder : uint8_t { unrecognised, little_endian, big_endian };

// The record lengths a packet may carry: 512, 1024, 1536, 2048, 2560, 3072, 4096, 5120, 8192.
constexpr bool IsRecordLength(uint16_t value) noexcept {
    // All are multiples of 512; the set bits name the accepted multiples 1-6, 8, 10 and 16.
    constexpr uint32_t kAcceptedMultiples = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) |
                                            (1u << 6) | (1u << 8) | (1u << 10) | (1u << 16);
    const uint32_t multiple = value >> 9;
    return (value & 511u) == 0 && multiple < 32 && ((kAcceptedMultiples >> multiple) & 1u) != 0;
}

namespace wire_detail {

inline uint16_t LoadLe16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t LoadBe16(const uint8_t* p) noexcept { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadLe32(const uint8_t* p) noexcept {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t LoadBe32(const uint8_t* p) noexcept {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

template <WireByteOrder Order>
PacketHeader DecodeHeaderWords(const uint8_t* packet) noexcept {
    constexpr bool big = Order == WireByteOrder::big_endian;
    const auto u16 = [packet](size_t offset) { return big ? LoadBe16(packet + offset) : LoadLe16(packet + offset); };
    const auto u32 = [packet](size_t offset) { return big ? LoadBe32(packet + offset) : LoadLe32(packet + offset); };
    using W = WirePacketHeader;
    PacketHeader header{};
    header.image_number = u32(W::kImageNumber);
    header.frame_number = u32(W::kFrameNumber);
    header.packet_number = u32(W::kPacketNumber);
    header.record_length = u16(W::kRecordLength);
    header.data_format = u16(W::kDataFormat);
    header.status_flags = u16(W::kStatusFlags);
    header.last_packet_index = u16(W::kLastPacketIndex);
    header.boundary_ascan = u16(W::kBoundaryAscan);
    // The first trailer byte is the low byte, whatever the order of the header words.
    header.trailer = LoadLe16(packet + W::kTrailer);
    return header;
}

}  // namespace wire_detail

// The little-endian reading of record_length is tried first; the two sets do not overlap.
// Reads bytes 0-1 only.
inline WireByteOrder DetectWireByteOrder(const uint8_t* packet) noexcept {
    const uint16_t as_little = wire_detail::LoadLe16(packet + WirePacketHeader::kRecordLength);
    if (IsRecordLength(as_little)) return WireByteOrder::little_endian;
    if (IsRecordLength(static_cast<uint16_t>((as_little << 8) | (as_little >> 8)))) return WireByteOrder::big_endian;
    return WireByteOrder::unrecognised;
}

// Header words 0-21 in host order and the trailer; the capture time is left 0. `packet` must
// hold a whole 1,050-byte packet and `order` must be a recognised order.
inline PacketHeader DecodeWirePacketHeader(const uint8_t* packet, WireByteOrder order) noexcept {
    return order == WireByteOrder::big_endian ? wire_detail::DecodeHeaderWords<WireByteOrder::big_endian>(packet)
                                              : wire_detail::DecodeHeaderWords<WireByteOrder::little_endian>(packet);
}

}  // namespace zolvo
