/*
 * Decodes packet header words by pure bit tests, with no state kept between calls. Pipeline mode
 * comes from a rule table searched for a match, and channel from a priority chain over three bits.
 * A-scan length and sample type are read from a frame's last packet, and both test for the test
 * pattern before looking at individual bits.
 */
#include "engine/buffer/FormatWord.h"

#include <array>
#include <initializer_list>

namespace zolvo {

namespace {

constexpr uint16_t Bits(std::initializer_list<int> bits) {
    uint16_t mask = 0;
    for (int bit : bits) mask = static_cast<uint16_t>(mask | (1u << bit));
    return mask;
}

// A mode matches when the data class is `data_class` and every bit of `set` is set and every
// bit of `clear` is clear; bits in neither are not looked at.
struct PipelineModeRule {
    int32_t mode;
    uint16_t data_class;
    uint16_t set;
    uint16_t clear;
};

// No two rules can match the same word, so their order does not matter. For example, 0x001C has
// data class 2 with bits 3 and 4 set and bits 5 to 8 and 15 clear, which gives mode 5.
constexpr std::array<PipelineModeRule, 8> kPipelineModes{{
    {1, 2, Bits({3, 5, 6, 7, 8, 15}), 0},
    {2, 3, Bits({3, 4, 5, 6, 7, 15}), Bits({8})},
    {3, 3, Bits({3, 4, 5, 6}), Bits({7, 8, 15})},
    {4, 3, Bits({3, 4, 5}), Bits({6, 7, 8, 15})},
    {5, 2, Bits({3, 4}), Bits({5, 6, 7, 8, 15})},
    {6, 2, Bits({3}), Bits({4, 5, 6, 7, 8, 15})},
    {7, 1, 0, Bits({3, 4, 5, 6, 7, 8, 15})},
    {8, 0, 0, Bits({3, 4, 5, 6, 7, 8, 12, 15})},
}};

constexpr uint16_t kClassBits = Bits({1, 2});

}  // namespace

int32_t DecodePipelineMode(uint16_t data_format) {
    for (const PipelineModeRule& rule : kPipelineModes) {
        const uint16_t looked_at = kClassBits | rule.set | rule.clear;
        const uint16_t wanted = static_cast<uint16_t>((rule.data_class << 1) | rule.set);
        if ((data_format & looked_at) == wanted) return rule.mode;
    }
    return 0;
}

int32_t DecodeChannel(uint16_t data_format) {
    if (data_format & Bits({12})) return 3;
    if (data_format & Bits({11})) return 2;
    if (data_format & Bits({10})) return 0;
    return 1;
}

int32_t DecodeAscanLength(const PacketHeader& last_packet) {
    if (last_packet.data_format == FormatWord::kTestPattern) return 1024;
    const int32_t record_length = last_packet.record_length;
    return (last_packet.data_format & FormatWord::kFullRecordAscan) ? record_length : record_length / 2;
}

DataType DecodeDataType(const PacketHeader& last_packet) {
    const uint16_t format = last_packet.data_format;
    // Must precede the class switch: bits 1-2 of 0x1234 read as class 2, which would make these
    // samples sixteen-bit.
    if (format == FormatWord::kTestPattern) return DATA_U8;
    // Relies on the DataType numbering: a little-endian type must stay exactly four above its
    // big-endian counterpart.
    const uint32_t little_endian_offset = (last_packet.status_flags & StatusFlag::kLittleEndianSamples) ? 4u : 0u;
    switch (FormatWord::DataClass(format)) {
        case 2:
            return static_cast<DataType>(((format & FormatWord::kSigned16) ? DATA_I16_BE : DATA_U16_BE) +
                                         little_endian_offset);
        case 3:
            return static_cast<DataType>(((format & FormatWord::kSigned32) ? DATA_I32_BE : DATA_U32_BE) +
                                         little_endian_offset);
        default:
            return DATA_U8;
    }
}

}  // namespace zolvo
