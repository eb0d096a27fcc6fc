/*
 * Keeps packet records in a power-of-two ring of slots, where a number's low bits pick the slot
 * and a newer packet replaces the older one there. Storing and clearing both go through Write, and
 * lookups through Read, which share a sequence count per slot so that readers take no lock and
 * still get whole records. The table must be sized before records are stored.
 */
#include "engine/buffer/NumberedTable.h"

#include <bit>
#include <cstring>
#include <string>
#include <thread>

namespace zolvo {

namespace table_detail {

void CheckSize(uint32_t size) {
    // Exactly one bit may be set, so 8 passes while 0 and 6 are refused; masking a number picks a
    // slot evenly only for such sizes.
    if (!std::has_single_bit(size)) throw ZOception::invalid_arguments("Buffer size must be a factor of 2.");
}

void ThrowPacketNotFound(uint32_t number) {
    throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "packet " + std::to_string(number));
}

void ThrowFrameNotFound(uint32_t number, uint32_t newest) {
    throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "frame " + std::to_string(number) + "/" + std::to_string(newest));
}

void ThrowImageNotFound(uint32_t number) {
    throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "image " + std::to_string(number));
}

}  // namespace table_detail

static_assert(sizeof(PacketRecord) % sizeof(uint64_t) == 0);

// Touches no member, so a refused size or failed allocation leaves the current table as it was;
// Adopt then takes the result over without throwing.
NumberedTable<PacketRecord>::Slots NumberedTable<PacketRecord>::Allocate(uint32_t size) {
    table_detail::CheckSize(size);
    Slots fresh;
    fresh.slots = AllocateBufferArray<Slot>(size);
    fresh.size = size;
    return fresh;
}

void NumberedTable<PacketRecord>::Adopt(Slots&& fresh) noexcept {
    slots_ = std::move(fresh.slots);
    SetSize(fresh.size);
}

void NumberedTable<PacketRecord>::Resize(uint32_t size) { Adopt(Allocate(size)); }

void NumberedTable<PacketRecord>::Store(const PacketRecord& record) {
    CheckSized();
    Write(slots_[record.header.packet_number & mask_], record);
}

void NumberedTable<PacketRecord>::ClearPacket(uint32_t number) {
    if (size_ != 0) Write(slots_[number & mask_], PacketRecord{});
}

void NumberedTable<PacketRecord>::Clear() {
    for (uint32_t i = 0; i < size_; ++i) Write(slots_[i], PacketRecord{});
}

PacketRecord NumberedTable<PacketRecord>::FindPacket(uint32_t number) const {
    if (size_ == 0) table_detail::ThrowPacketNotFound(number);
    const PacketRecord record = Read(slots_[number & mask_]);
    // An empty slot does not throw: its record comes back with a null payload, which the caller
    // must check for.
    if (record.payload != nullptr && record.header.packet_number != number) table_detail::ThrowPacketNotFound(number);
    return record;
}

PacketRecord NumberedTable<PacketRecord>::SlotRecord(uint32_t index) const {
    if (size_ == 0) table_detail::ThrowPacketNotFound(index);
    // Nothing is compared here, so the record may belong to any packet number that maps to this
    // slot.
    return Read(slots_[index & mask_]);
}

// One writer: the count goes odd, the words are rewritten, the count goes even again.
void NumberedTable<PacketRecord>::Write(Slot& slot, const PacketRecord& record) {
    uint64_t words[kWords];
    std::memcpy(words, &record, sizeof(record));
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the words: a reader that sees a new word also sees the count
    // changed.
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < kWords; ++i)
        std::atomic_ref<uint64_t>(slot.words[i]).store(words[i], std::memory_order_relaxed);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

// A copy taken while the count was even and unchanged is one whole record.
PacketRecord NumberedTable<PacketRecord>::Read(const Slot& slot) const {
    for (;;) {
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            uint64_t words[kWords];
            for (size_t i = 0; i < kWords; ++i)
                words[i] = std::atomic_ref<uint64_t>(slot.words[i]).load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // A count that went from 4 to 5 or 6 during the copy means possibly mixed words, so
            // the copy is dropped and retried.
            if (slot.sequence.load(std::memory_order_relaxed) == before) {
                PacketRecord record;
                std::memcpy(&record, words, sizeof(record));
                return record;
            }
        }
        std::this_thread::yield();
    }
}

}  // namespace zolvo
