#pragma once
// A packet area and packet table as the image buffer keeps them, filled the way the packet
// intake fills them (packet n's payload in slot n of the ring, its record in the table), and
// frames built the way the frame build makes them. The ring is small so that tests can wrap
// it, drop packets and reuse slots at will.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/BaseFrame.h"
#include "core/CompressedFrame.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/NumberedTable.h"

namespace zolvo::test {

class PacketRing {
public:
    static constexpr size_t kPayload = BaseFrame::kPayloadBytes;
    static constexpr uint16_t kJpegFlag = 1u << 5;

    explicit PacketRing(uint32_t slot_count)
        : slots(slot_count),
          area(static_cast<uint8_t*>(
                   std::aligned_alloc(32, (slot_count + CompressedFrame::kReservePayloads) * kPayload)),
               &std::free) {
        std::memset(area.get(), 0, (slots + CompressedFrame::kReservePayloads) * kPayload);
        table.Resize(slots);
    }

    uint8_t* Slot(uint32_t packet) const { return area.get() + size_t{packet % slots} * kPayload; }
    uint8_t* RingEnd() const { return area.get() + size_t{slots} * kPayload; }

    // Packet `packet` arrives: its payload is written into its slot and its record stored.
    void Receive(uint32_t packet, const uint8_t* payload, uint16_t status_flags = 0) {
        std::memcpy(Slot(packet), payload, kPayload);
        PacketRecord record{};
        record.header.packet_number = packet;
        record.header.status_flags = status_flags;
        record.payload = Slot(packet);
        table.Store(record);
    }
    // A gap in the sequence: the packet's slot is cleared.
    void Drop(uint32_t packet) { table.ClearPacket(packet); }

    // `packet_count` packets from `first` on, each payload made by fill(packet index, payload).
    void ReceiveRun(uint32_t first, uint32_t packet_count, const std::function<void(uint32_t, uint8_t*)>& fill,
                    uint16_t status_flags = 0) {
        std::vector<uint8_t> payload(kPayload);
        for (uint32_t k = 0; k < packet_count; ++k) {
            std::fill(payload.begin(), payload.end(), 0);
            fill(k, payload.data());
            Receive(first + k, payload.data(), status_flags);
        }
    }

    // A byte stream (a JPEG frame) in the payloads of packets from `first` on; returns how many.
    uint32_t ReceiveStream(uint32_t first, const std::vector<uint8_t>& bytes, uint16_t status_flags = kJpegFlag) {
        const auto count = static_cast<uint32_t>((bytes.size() + kPayload - 1) / kPayload);
        ReceiveRun(
            first, count,
            [&](uint32_t k, uint8_t* payload) {
                const size_t at = size_t{k} * kPayload;
                std::memcpy(payload, bytes.data() + at, std::min(kPayload, bytes.size() - at));
            },
            status_flags);
        return count;
    }

    // Completes a frame over packets [first, first + packet_count) as the frame build does.
    void Complete(BaseFrame& frame, uint32_t frame_number, uint32_t first, uint32_t packet_count,
                  int32_t ascan_length) const {
        const uint32_t last = first + packet_count - 1;
        frame.number = frame_number;
        frame.last_packet = last;
        frame.packet_count = static_cast<int32_t>(packet_count);
        frame.ascan_length = ascan_length;
        frame.contiguous = Slot(last) > Slot(first);
        frame.missing_packets = 0;
        for (uint32_t k = 0; k < packet_count; ++k)
            if (table.FindPacket(first + k).payload == nullptr) ++frame.missing_packets;
    }

    std::unique_ptr<BaseFrame> Frame(uint32_t code, uint32_t frame_number, uint32_t first, uint32_t packet_count,
                                     int32_t ascan_length) const {
        auto frame = MakeFrame(table, table.FindPacket(first).payload, code);
        Complete(*frame, frame_number, first, packet_count, ascan_length);
        return frame;
    }

    std::unique_ptr<CompressedFrame> JpegFrame(uint32_t frame_number, uint32_t first, uint32_t packet_count) const {
        auto frame = std::make_unique<CompressedFrame>(table, table.FindPacket(first).payload, RingEnd());
        Complete(*frame, frame_number, first, packet_count, CompressedFrame::kPictureWidth);
        return frame;
    }

    uint32_t slots;
    std::unique_ptr<uint8_t, decltype(&std::free)> area;
    NumberedTable<PacketRecord> table;
};

// The failure a call throws, as a record: a bare code has an empty detail.
inline ZoErrorMessage Failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const ZoErrorMessage& m) {
        return m;
    } catch (ZoErr code) {
        return ZoErrorMessage(code);
    }
    return ZoErrorMessage(NO_ERROR, "no failure");
}

// A request over samples [first_column, first_column + column_count) of each A-scan.
inline RequestPrefs Window(int32_t first_column, int32_t column_count, int16_t shift = 0, uint16_t offset = 0,
                           uint8_t downsample = 0) {
    RequestPrefs request{};
    request.first_column = first_column;
    request.column_count = column_count;
    request.to8bit_shift = shift;
    request.to8bit_offset = offset;
    request.jpeg_downsample = downsample;
    return request;
}

}  // namespace zolvo::test
