#pragma once
// The 24-byte header at the front of every packet, as the board fills it, and its encoding
// in either byte order (every word in the same order; bytes 22-23 zero).

#include <cstdint>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::sim {

struct WireHeader {
    uint16_t record_length;
    uint16_t data_format;
    uint16_t status_flags;
    uint32_t frame_number;
    uint32_t packet_number;
    uint16_t last_packet_index;
    uint32_t image_number;
    uint16_t boundary_ascan;
};

void WriteHeader(uint8_t* packet, const WireHeader& header, ByteOrder order);

}  // namespace zolvo::sim
