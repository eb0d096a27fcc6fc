#pragma once
// The tables in which the image buffers keep packets, frames and images by sequence number:
// a power-of-two array of slots, the mask (size - 1) and the newest number stored so far.
// The slot of packet or frame n is n & mask; the slot of image n is (n - 1) & mask, since
// image numbers start at 1.
//
// Each table has one writer at a time (the packet thread, the auxiliary digitizer's worker,
// or the host thread during a file load) and is read by host threads without a lock.
// Frames and images are shared-owned: a lookup returns the entry itself, which the reader
// keeps alive until it is done even if the writer replaces the slot meanwhile. Packet
// records are copied out whole (a per-slot sequence count makes the copy consistent), so a
// reader never sees half of a record being rewritten. A slot reused by a newer number is
// detected by the number found in it. Resize is the exception: it replaces the slot array
// and must not run while any other thread uses the table.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/PacketRecords.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/BufferAllocation.h"

namespace zolvo {

namespace table_detail {

// Throws invalid_arguments "Buffer size must be a factor of 2." unless size is a non-zero
// power of two.
void CheckSize(uint32_t size);
// DATA_NOT_IN_BUFFER with the lookups' details.
[[noreturn]] void ThrowPacketNotFound(uint32_t number);
[[noreturn]] void ThrowFrameNotFound(uint32_t number, uint32_t newest);
[[noreturn]] void ThrowImageNotFound(uint32_t number);

}  // namespace table_detail

// Size, mask and the newest number, shared by both kinds of table.
class NumberedTableBase {
public:
    uint32_t Size() const { return size_; }
    uint32_t Mask() const { return mask_; }
    uint32_t Newest() const { return newest_.load(std::memory_order_acquire); }
    uint32_t ExchangeNewest(uint32_t number) { return newest_.exchange(number, std::memory_order_acq_rel); }

protected:
    void SetSize(uint32_t size) {
        size_ = size;
        mask_ = size - 1;
    }
    // An unsized table has no slot to store into.
    void CheckSized() const {
        if (size_ == 0) throw BUFFER_UNINITIALIZED;
    }

    uint32_t size_ = 0;
    uint32_t mask_ = 0;
    std::atomic<uint32_t> newest_{0};
};

// A table of owned frames or images (Entry has a `number` field).
template <typename Entry>
class NumberedTable : public NumberedTableBase {
    using Slot = std::atomic<std::shared_ptr<Entry>>;

public:
    // Empty slots for a table of `size`, made before a table takes them (Adopt), so that a
    // buffer can replace several tables together once all their memory exists.
    class Slots {
        friend class NumberedTable;
        std::unique_ptr<Slot[]> slots;
        uint32_t size = 0;
    };
    // A bad size is invalid_arguments "Buffer size must be a factor of 2."; std::bad_alloc
    // when the memory cannot be had.
    static Slots Allocate(uint32_t size) {
        table_detail::CheckSize(size);
        Slots fresh;
        fresh.slots = AllocateBufferArray<Slot>(size);
        fresh.size = size;
        return fresh;
    }
    // The table becomes `fresh`, empty; every entry it held is let go. Never fails.
    void Adopt(Slots&& fresh) noexcept {
        slots_ = std::move(fresh.slots);
        SetSize(fresh.size);
    }

    // Keeps the entries of the slots both sizes have; the surplus is destroyed with what it
    // owns and new slots are empty. A bad size leaves the table unchanged.
    void Resize(uint32_t size) {
        Slots next = Allocate(size);
        for (uint32_t i = 0; i < std::min(size, size_); ++i) next.slots[i].store(slots_[i].load());
        Adopt(std::move(next));
    }

    // Empties every slot; the newest number is the caller's to reset.
    void Clear() {
        for (uint32_t i = 0; i < size_; ++i) slots_[i].store(nullptr);
    }

    // Frame numbering: entry n lives in slot n & mask.
    void StoreFrame(std::shared_ptr<Entry> frame) {
        const auto number = static_cast<uint32_t>(frame->number);
        Store(number, std::move(frame));
    }
    void EraseFrame(uint32_t number) { Erase(number); }
    std::shared_ptr<Entry> FindFrame(uint32_t number) const {
        auto frame = Holding(number, number);
        if (!frame) table_detail::ThrowFrameNotFound(number, Newest());
        return frame;
    }

    // Image numbering: entry n lives in slot (n - 1) & mask.
    void StoreImage(std::shared_ptr<Entry> image) {
        const auto number = static_cast<uint32_t>(image->number);
        Store(number - 1, std::move(image));
    }
    void EraseImage(uint32_t number) { Erase(number - 1); }
    std::shared_ptr<Entry> FindImage(uint32_t number) const {
        auto image = Holding(number - 1, number);
        if (!image) table_detail::ThrowImageNotFound(number);
        return image;
    }

private:
    // `key` selects the slot by its low bits.
    void Store(uint32_t key, std::shared_ptr<Entry> entry) {
        CheckSized();
        slots_[key & mask_].store(std::move(entry), std::memory_order_release);
    }
    void Erase(uint32_t key) {
        if (size_ != 0) slots_[key & mask_].store(nullptr, std::memory_order_release);
    }
    // The entry in the slot of `key` if it is entry `number`, else null.
    std::shared_ptr<Entry> Holding(uint32_t key, uint32_t number) const {
        if (size_ == 0) return nullptr;
        auto entry = slots_[key & mask_].load(std::memory_order_acquire);
        return entry && static_cast<uint32_t>(entry->number) == number ? entry : nullptr;
    }

    std::unique_ptr<Slot[]> slots_;
};

// The packet table: PacketRecord values, packet n in slot n & mask.
template <>
class NumberedTable<PacketRecord> : public NumberedTableBase {
    struct Slot;

public:
    // Zeroed records for a table of `size`, made before the table takes them (as above).
    class Slots {
        friend class NumberedTable;
        std::unique_ptr<Slot[]> slots;
        uint32_t size = 0;
    };
    static Slots Allocate(uint32_t size);
    void Adopt(Slots&& fresh) noexcept;

    // Every record of the new table is zero: the payloads of the old one point into a
    // packet area that the resize replaces.
    void Resize(uint32_t size);

    void Store(const PacketRecord& record);
    // Zeroes the slot of packet `number` (a gap), or every slot (a reset).
    void ClearPacket(uint32_t number);
    void Clear();

    // The record in slot n & mask if it holds packet n or has no payload (a cleared slot is
    // returned as it is; callers test `payload`); otherwise DATA_NOT_IN_BUFFER "packet n".
    PacketRecord FindPacket(uint32_t number) const;
    // The record in slot `index` & mask, whatever it holds.
    PacketRecord SlotRecord(uint32_t index) const;

private:
    static constexpr size_t kWords = sizeof(PacketRecord) / sizeof(uint64_t);
    struct Slot {
        std::atomic<uint32_t> sequence{0};  // odd while the writer rewrites the record
        mutable uint64_t words[kWords]{};
    };

    void Write(Slot& slot, const PacketRecord& record);
    PacketRecord Read(const Slot& slot) const;

    std::unique_ptr<Slot[]> slots_;
};

}  // namespace zolvo
