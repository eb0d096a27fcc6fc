#include "engine/buffer/PacketIntake.h"

#include <algorithm>
#include <bit>
#include <chrono>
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

namespace {

// A loader that finds no room yields a while, then polls: the packet thread frees room in
// batches, far faster than a sleep's granularity.
constexpr uint32_t kYieldsBeforePolling = 64;
constexpr std::chrono::microseconds kRoomPoll{50};

}  // namespace

void PacketIntake::PushPacket(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                              size_t length) noexcept {
    inside_.fetch_add(1, std::memory_order_seq_cst);
    if (paused_.load(std::memory_order_seq_cst) || claimed_.load(std::memory_order_seq_cst)) {
        Count(overrun_packets_);
    } else {
        Take(source, time, bytes, length);
    }
    inside_.fetch_sub(1, std::memory_order_release);
}

void PacketIntake::Pause() noexcept {
    paused_.store(true, std::memory_order_seq_cst);
    while (inside_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

bool PacketIntake::Claim() noexcept {
    bool held = false;
    if (!claimed_.compare_exchange_strong(held, true, std::memory_order_seq_cst)) return false;
    // A live deliverer still inside may be queueing its packet; later ones only count theirs.
    while (inside_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    return true;
}

PacketIntake::Delivery PacketIntake::PushPacketWaiting(const PacketSource& source, const CaptureTime* time,
                                                       const uint8_t* bytes, size_t length,
                                                       const std::stop_token& stop) noexcept {
    inside_.fetch_add(1, std::memory_order_seq_cst);
    Delivery result = Delivery::refused;
    if (paused_.load(std::memory_order_seq_cst)) {
        Count(refused_packets_);
    } else {
        result = TakeWaiting(source, time, bytes, length, stop);
    }
    inside_.fetch_sub(1, std::memory_order_release);
    return result;
}

PacketIntake::Check PacketIntake::Decode(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                                         size_t length, PacketRecord& record, const uint8_t*& packet) noexcept {
    const size_t framing = source.has_network_headers ? PacketSource::kNetworkHeaderBytes : 0;
    // Nothing is read before the delivered bytes are known to hold a whole packet.
    if (bytes == nullptr || length < framing + PacketSource::kWirePacketBytes) {
        Count(unrecognised_packets_);
        return Check::unrecognised;
    }
    packet = bytes + framing;
    const WireByteOrder order = DetectWireByteOrder(packet);
    if (order == WireByteOrder::unrecognised) {
        Count(unrecognised_packets_);
        return Check::unrecognised;
    }
    if (area_ == nullptr || source.payload_length == 0 || source.payload_length > kSlotBytes) {
        Count(refused_packets_);
        return Check::refused;
    }
    record.header = DecodeWirePacketHeader(packet, order);
    record.header.timestamp_sec = time ? time->sec : 0;
    record.header.timestamp_usec = time ? time->usec : 0;
    return Check::ok;
}

bool PacketIntake::HasRoomNow(uint32_t slot) noexcept {
    if (HasRoomFor(slot, consumer_seen_)) return true;
    consumer_seen_ = consumer_state_.load(std::memory_order_acquire);
    return HasRoomFor(slot, consumer_seen_);
}

void PacketIntake::Commit(PacketRecord& record, const uint8_t* packet, uint32_t payload_length,
                          uint32_t slot) noexcept {
    record.payload = area_ + size_t{slot} * kSlotBytes;
    std::memcpy(record.payload, packet + WirePacketHeader::kPayload, payload_length);

    slot_tickets_[slot] = ++pushed_;
    // Published before the record, so that no status reader sees more records taken than pushed.
    records_pushed_.store(pushed_, std::memory_order_release);
    queue_.push(record);  // cannot fail: the queue's own read index is never behind the taken count
}

void PacketIntake::Take(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                        size_t length) noexcept {
    PacketRecord record;
    const uint8_t* packet = nullptr;
    if (Decode(source, time, bytes, length, record, packet) != Check::ok) return;
    // Room is checked before the copy, so a dropped packet leaves the area as it was.
    const uint32_t slot = record.header.packet_number & mask_;
    if (!HasRoomNow(slot)) return Count(overrun_packets_);
    Commit(record, packet, source.payload_length, slot);
}

PacketIntake::Delivery PacketIntake::TakeWaiting(const PacketSource& source, const CaptureTime* time,
                                                 const uint8_t* bytes, size_t length,
                                                 const std::stop_token& stop) noexcept {
    PacketRecord record;
    const uint8_t* packet = nullptr;
    switch (Decode(source, time, bytes, length, record, packet)) {
        case Check::unrecognised: return Delivery::unrecognised;
        case Check::refused: return Delivery::refused;
        case Check::ok: break;
    }
    const uint32_t slot = record.header.packet_number & mask_;
    for (uint32_t round = 0; !HasRoomNow(slot); ++round) {
        if (stop.stop_requested()) return Delivery::abandoned;
        if (round < kYieldsBeforePolling) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kRoomPoll);
        }
    }
    Commit(record, packet, source.payload_length, slot);
    return Delivery::queued;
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
