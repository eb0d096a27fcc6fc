#pragma once
// The queue of image numbers between the digitizer worker (the one producer) and the
// post-processing thread (the one consumer): a ring of 50,001 slots holding up to 50,000
// numbers. Both positions are atomic, so any thread may read how many entries wait.

#include <array>
#include <atomic>
#include <cstdint>

namespace zolvo {

class ImageNumberQueue {
public:
    static constexpr uint32_t kSlots = 50001;
    static constexpr uint32_t kCapacity = kSlots - 1;

    // Producer only; false (and nothing stored) when the queue is full.
    bool Push(int32_t number) {
        const uint32_t write = write_.load(std::memory_order_relaxed);
        const uint32_t next = Next(write);
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[write] = number;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer only.
    bool Pop(int32_t& number) {
        const uint32_t read = read_.load(std::memory_order_relaxed);
        if (read == write_.load(std::memory_order_acquire)) return false;
        number = slots_[read];
        read_.store(Next(read), std::memory_order_release);
        return true;
    }

    // (write - read) mod 50,001 and (read - write - 1) mod 50,001, from any thread.
    uint32_t Waiting() const {
        const uint32_t read = read_.load(std::memory_order_acquire);
        const uint32_t write = write_.load(std::memory_order_acquire);
        return (write + kSlots - read) % kSlots;
    }
    uint32_t Free() const { return kCapacity - Waiting(); }
    bool Empty() const { return Waiting() == 0; }

private:
    static uint32_t Next(uint32_t position) { return position + 1 == kSlots ? 0 : position + 1; }

    std::array<int32_t, kSlots> slots_{};
    alignas(64) std::atomic<uint32_t> write_{0};
    alignas(64) std::atomic<uint32_t> read_{0};
};

}  // namespace zolvo
