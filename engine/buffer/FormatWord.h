#pragma once
// Meaning of the format and status words of a DAQ packet header, and the decodings later
// stages apply to them: sample data type and A-scan length of a frame (from its last
// packet), pipeline mode and channel of an image.

#include <cstdint>

#include "core/DataType.h"
#include "core/PacketRecords.h"

namespace zolvo {

// Bits of PacketHeader::status_flags.
struct StatusFlag {
    static constexpr uint16_t kBurstRecord = 1u << 0;          // burst record in progress
    static constexpr uint16_t kLastPacketOfFrame = 1u << 1;    // completes the frame
    static constexpr uint16_t kFromSaveFile = 1u << 4;         // set by the save-file writer
    static constexpr uint16_t kCompressedFrame = 1u << 5;      // the frame's payloads hold a JPEG
    static constexpr uint16_t kImageBoundary = 1u << 8;        // at A-scan boundary_ascan & 0xFF
    static constexpr uint16_t kLittleEndianSamples = 1u << 9;  // sample types 5-8 instead of 1-4
};

// Bits of PacketHeader::data_format.
struct FormatWord {
    static constexpr uint16_t kTestPattern = 0x1234;          // the whole word: 8-bit, A-scans of 1024
    static constexpr uint16_t kSigned32 = 1u << 6;            // with class 3
    static constexpr uint16_t kSigned16 = 1u << 14;           // with class 2
    static constexpr uint16_t kFullRecordAscan = 1u << 15;    // A-scan length = record_length, else half

    // Bits 1-2: 0 or 1 eight-bit samples, 2 sixteen-bit, 3 thirty-two-bit.
    static constexpr uint32_t DataClass(uint16_t word) { return (word >> 1) & 3u; }
};

// PipelineMode 1..8 of a format word, 0 when the word matches no mode.
int32_t DecodePipelineMode(uint16_t data_format);

// ChannelKind reported with an image: 3 if bit 12 is set, else 2 for bit 11, else 0 for bit 10, else 1.
int32_t DecodeChannel(uint16_t data_format);

// Samples per A-scan of a frame, from the header of its last packet.
int32_t DecodeAscanLength(const PacketHeader& last_packet);

// Sample data type of a frame, from the header of its last packet.
DataType DecodeDataType(const PacketHeader& last_packet);

}  // namespace zolvo
