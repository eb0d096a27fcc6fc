#pragma once
// Test support: writes DAQ packets as the board (big-endian) or a save file (little-endian)
// would hold them, independently of the intake's decoder.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/PacketRecords.h"
#include "engine/buffer/PacketSource.h"

namespace zolvo::test {

enum class Order { big, little };

inline void Store(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes, Order order) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = order == Order::big ? 8 * (bytes - 1 - i) : 8 * i;
        out[at + i] = static_cast<uint8_t>(value >> shift);
    }
}

// The header fields of `header` (timestamps not included), `payload_byte(i)` for payload byte
// i, the trailer bytes as given, and `framing` bytes of filler in front.
template <typename PayloadByte>
std::vector<uint8_t> WritePacket(const PacketHeader& header, Order order, PayloadByte payload_byte,
                                 uint8_t trailer0 = 0, uint8_t trailer1 = 0, size_t framing = 0,
                                 uint8_t framing_byte = 0xEE) {
    std::vector<uint8_t> out(framing + PacketSource::kWirePacketBytes, 0);
    std::fill_n(out.begin(), framing, framing_byte);
    const size_t p = framing;
    Store(out, p + 0, header.record_length, 2, order);
    Store(out, p + 2, header.data_format, 2, order);
    Store(out, p + 4, header.status_flags, 2, order);
    Store(out, p + 6, header.frame_number, 4, order);
    Store(out, p + 10, header.packet_number, 4, order);
    Store(out, p + 14, header.last_packet_index, 2, order);
    Store(out, p + 16, header.image_number, 4, order);
    Store(out, p + 20, header.boundary_ascan, 2, order);
    out[p + 22] = 0x5A;  // reserved, never read
    out[p + 23] = 0xA5;
    for (size_t i = 0; i < 1024; ++i) out[p + 24 + i] = payload_byte(i);
    out[p + 1048] = trailer0;
    out[p + 1049] = trailer1;
    return out;
}

// A header with every field distinct, so that a swapped or misplaced field shows.
inline PacketHeader SampleHeader(uint32_t packet_number, uint16_t record_length = 2048) {
    PacketHeader h{};
    h.image_number = 0x01020304;
    h.frame_number = 0x0A0B0C0D;
    h.packet_number = packet_number;
    h.record_length = record_length;
    h.data_format = 0x81EC;
    h.status_flags = 0x0302;
    h.last_packet_index = 0x0011;
    h.boundary_ascan = 0x12C8;
    return h;
}

// The payload of packet n in tests: its number (little-endian) in the first and the last four
// bytes, and byte i in between (n * 7 + i) & 0xFF.
inline const uint8_t* PayloadPatternOf(uint32_t packet_number) {
    static const std::vector<uint8_t> patterns = [] {
        std::vector<uint8_t> all(256 * 1024);
        for (size_t n = 0; n < 256; ++n)
            for (size_t i = 0; i < 1024; ++i) all[n * 1024 + i] = static_cast<uint8_t>(n * 7 + i);
        return all;
    }();
    return patterns.data() + (packet_number & 0xFF) * 1024;
}

inline void WritePayloadOf(uint32_t packet_number, uint8_t* payload) {
    std::memcpy(payload, PayloadPatternOf(packet_number), 1024);
    std::memcpy(payload, &packet_number, 4);
    std::memcpy(payload + 1020, &packet_number, 4);
}

inline bool PayloadIsOf(const uint8_t* payload, uint32_t packet_number) {
    uint32_t head, tail;
    std::memcpy(&head, payload, 4);
    std::memcpy(&tail, payload + 1020, 4);
    return head == packet_number && tail == packet_number &&
           std::memcmp(payload + 4, PayloadPatternOf(packet_number) + 4, 1016) == 0;
}

inline std::vector<uint8_t> NumberedPacket(uint32_t packet_number, Order order = Order::big, size_t framing = 0) {
    std::vector<uint8_t> payload(1024);
    WritePayloadOf(packet_number, payload.data());
    return WritePacket(test::SampleHeader(packet_number), order, [&payload](size_t i) { return payload[i]; }, 0, 0,
                       framing);
}

}  // namespace zolvo::test
