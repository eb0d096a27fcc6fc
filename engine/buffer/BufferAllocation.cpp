#include "engine/buffer/BufferAllocation.h"

#include <atomic>
#include <new>

namespace zolvo {
namespace {

// Allocations still to succeed before the armed one fails; negative when none is armed.
std::atomic<int64_t> allocations_before_fault{-1};

}  // namespace

void CheckBufferAllocation() {
    if (allocations_before_fault.load(std::memory_order_relaxed) < 0) return;
    if (allocations_before_fault.fetch_sub(1, std::memory_order_relaxed) == 0) throw std::bad_alloc();
}

namespace allocation_faults {

void FailAfter(uint32_t successes) { allocations_before_fault.store(successes, std::memory_order_relaxed); }

void Disarm() { allocations_before_fault.store(-1, std::memory_order_relaxed); }

}  // namespace allocation_faults
}  // namespace zolvo
