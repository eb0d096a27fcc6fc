#include "engine/buffer/PacketIntake.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/BufferAllocation.h"
#include "engine/buffer/WirePacketHeader.h"

namespace zolvo {

void PacketIntake::SetPacketArea(uint8_t* base, uint32_t slots) { AttachArea(PrepareArea(base, slots)); }

PacketIntake::Area PacketIntake::PrepareArea(uint8_t* base, uint32_t slots) {
    Area area;
    if (base == nullptr || slots == 0) return area;
    // One slot would stay held by the record popped last, so at least two are needed.
    if (slots < 2 || !std::has_single_bit(slots))
        throw ZOception::invalid_arguments("The packet area must have a power-of-two number of slots, at least 2.");
    try {
        area.tickets = AllocateBufferArray<uint64_t>(slots);
    } catch (const std::bad_alloc& failure) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, failure.what());
    }
    area.base = base;
    area.mask = slots - 1;
    return area;
}

void PacketIntake::AttachArea(Area&& area) noexcept {
    slot_tickets_ = std::move(area.tickets);
    area_ = area.base;
    mask_ = area.mask;
}

void PacketIntake::PushPacket(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                              size_t length) noexcept {
    inside_.store(true, std::memory_order_seq_cst);
    if (paused_.load(std::memory_order_seq_cst)) {
        Count(overrun_packets_);
    } else {
        Take(source, time, bytes, length);
    }
    inside_.store(false, std::memory_order_release);
}

void PacketIntake::Pause() noexcept {
    paused_.store(true, std::memory_order_seq_cst);
    while (inside_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void PacketIntake::Take(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                        size_t length) noexcept {
    const size_t framing = source.has_network_headers ? PacketSource::kNetworkHeaderBytes : 0;
    // Nothing is read before the delivered bytes are known to hold a whole packet.
    if (bytes == nullptr || length < framing + PacketSource::kWirePacketBytes) return Count(unrecognised_packets_);
    const uint8_t* packet = bytes + framing;
    const WireByteOrder order = DetectWireByteOrder(packet);
    if (order == WireByteOrder::unrecognised) return Count(unrecognised_packets_);
    const uint32_t payload_length = source.payload_length;
    if (area_ == nullptr || payload_length == 0 || payload_length > kSlotBytes) return Count(refused_packets_);

    PacketRecord record;
    record.header = DecodeWirePacketHeader(packet, order);
    record.header.timestamp_sec = time ? time->sec : 0;
    record.header.timestamp_usec = time ? time->usec : 0;

    // Room is checked before the copy, so a dropped packet leaves the area as it was.
    const uint32_t slot = record.header.packet_number & mask_;
    if (!HasRoomFor(slot, consumer_seen_)) {
        consumer_seen_ = consumer_state_.load(std::memory_order_acquire);
        if (!HasRoomFor(slot, consumer_seen_)) return Count(overrun_packets_);
    }
    record.payload = area_ + size_t{slot} * kSlotBytes;
    std::memcpy(record.payload, packet + WirePacketHeader::kPayload, payload_length);

    slot_tickets_[slot] = ++pushed_;
    // Published before the record, so that no status reader sees more records taken than pushed.
    records_pushed_.store(pushed_, std::memory_order_release);
    queue_.push(record);  // cannot fail: the queue's own read index is never behind the taken count
}

// A stale consumer state only understates the room, so the fast path may use the last one read.
bool PacketIntake::HasRoomFor(uint32_t slot, uint64_t consumer_state) const noexcept {
    const uint64_t taken = consumer_state >> 1;
    const uint64_t released = taken - (consumer_state & 1);
    return pushed_ - taken < kQueueCapacity && slot_tickets_[slot] <= released;
}

bool PacketIntake::PopRecord(PacketRecord& record) noexcept {
    const uint64_t state = consumer_state_.load(std::memory_order_relaxed);
    if (batch_next_ == batch_size_) {
        batch_next_ = 0;
        batch_size_ = static_cast<uint32_t>(queue_.pop(batch_.data(), batch_.size()));
        if (batch_size_ == 0) {
            if (state & 1) consumer_state_.store(state - 1, std::memory_order_release);
            return false;
        }
    }
    record = batch_[batch_next_++];
    // Releases the record taken before; this one holds its slot until the next call.
    consumer_state_.store(((state >> 1) + 1) * 2 + 1, std::memory_order_release);
    return true;
}

uint32_t PacketIntake::QueueUsed() const noexcept {
    const uint64_t taken = consumer_state_.load(std::memory_order_acquire) >> 1;
    const uint64_t pushed = records_pushed_.load(std::memory_order_acquire);
    return pushed > taken ? static_cast<uint32_t>(std::min<uint64_t>(pushed - taken, kQueueCapacity)) : 0;
}

}  // namespace zolvo
