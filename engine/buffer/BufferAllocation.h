#pragma once
// The allocations of what a buffer's resize replaces (the packet area, the averaging scratch,
// the intake's slot tickets and the slots of the packet, frame and image tables) all go
// through here. A test can arm a fault that makes one of them fail with std::bad_alloc, as an
// exhausted allocator would, so that each step of a resize can be made to fail in turn; no
// other allocation of the process is touched. Unarmed, a check is one relaxed atomic load.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zolvo {

// Throws std::bad_alloc when the armed fault is due.
void CheckBufferAllocation();

// `count` value-initialised elements, after the check.
template <typename T>
std::unique_ptr<T[]> AllocateBufferArray(size_t count) {
    CheckBufferAllocation();
    return std::make_unique<T[]>(count);
}

namespace allocation_faults {
// The allocation after `successes` more that succeed fails, once; the fault is then spent.
void FailAfter(uint32_t successes);
void Disarm();
}  // namespace allocation_faults

}  // namespace zolvo
