/*
 * Encodes the packet header by storing each field at its own wire offset, so neither the layout
 * nor the padding of the struct in memory matters. The byte order is resolved once and applied to
 * every word.
 */
#include "sim/daqstream/WireHeader.h"

#include "sim/daqstream/ByteStore.h"

namespace zolvo::sim {

void WriteHeader(uint8_t* packet, const WireHeader& header, ByteOrder order) {
    const bool swap = NeedsSwap(order);
    StoreWord(packet + wire::kRecordLength, header.record_length, swap);
    StoreWord(packet + wire::kDataFormat, header.data_format, swap);
    StoreWord(packet + wire::kStatusFlags, header.status_flags, swap);
    StoreWord(packet + wire::kFrameNumber, header.frame_number, swap);
    StoreWord(packet + wire::kPacketNumber, header.packet_number, swap);
    StoreWord(packet + wire::kLastPacketIndex, header.last_packet_index, swap);
    StoreWord(packet + wire::kImageNumber, header.image_number, swap);
    StoreWord(packet + wire::kBoundaryAscan, header.boundary_ascan, swap);
    // Written explicitly, so that bytes left in the buffer do not end up in the header.
    packet[22] = 0;
    packet[23] = 0;
}

}  // namespace zolvo::sim
