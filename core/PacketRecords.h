#pragma once
// The host-order header of one DAQ packet and the record the packet intake keeps per packet.
// Both are plain values: the header crosses the exported interface as it is, so its layout
// is fixed here byte for byte.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ZolvoImagingLib.h"

namespace zolvo {

// The header crosses the exported interface as it is: one type for the library and its hosts.
using PacketHeader = ::PacketHeader;

static_assert(std::is_standard_layout_v<PacketHeader> && std::is_trivially_copyable_v<PacketHeader>);
static_assert(sizeof(PacketHeader) == 32);
static_assert(offsetof(PacketHeader, image_number) == 0);
static_assert(offsetof(PacketHeader, frame_number) == 4);
static_assert(offsetof(PacketHeader, packet_number) == 8);
static_assert(offsetof(PacketHeader, record_length) == 12);
static_assert(offsetof(PacketHeader, data_format) == 14);
static_assert(offsetof(PacketHeader, status_flags) == 16);
static_assert(offsetof(PacketHeader, last_packet_index) == 18);
static_assert(offsetof(PacketHeader, boundary_ascan) == 20);
static_assert(offsetof(PacketHeader, trailer) == 22);
static_assert(offsetof(PacketHeader, timestamp_sec) == 24);
static_assert(offsetof(PacketHeader, timestamp_usec) == 28);

struct PacketRecord {
    PacketHeader header;
    uint8_t* payload;  // the packet's 1,024 bytes in the packet area; null when the packet is missing
};

static_assert(std::is_standard_layout_v<PacketRecord> && std::is_trivially_copyable_v<PacketRecord>);
static_assert(sizeof(PacketRecord) == 40 && offsetof(PacketRecord, payload) == 32);

}  // namespace zolvo
