#pragma once
// Where the DMA reader stands in the ring of buffers, and how many the board's report lets it
// take. Pure bookkeeping, no thread and no board: the reader asks it once per polling pass.
//
// Newer firmware reports the count of buffers it has completed, a 32-bit number that wraps;
// the reader keeps its own count, `consumed`, and compares the two modulo 2^32. A board more
// than a ring ahead has overwritten what the reader has not taken: those buffers are skipped
// all at once (exactly a ring ahead is still taken). The ring position is kept apart from the
// count and moves with it, so it stays with the board's across the counter's wrap (2^32 is
// not a multiple of 80, so the count modulo 80 would jump there). A count that went back
// (by 2^31 or more) is a board that started over; its position is its count modulo 80 again.
//
// Older firmware reports the ring index of the buffer it fills next; every buffer before it
// in ring order is complete. An index outside the ring is refused, never used or waited on.

#include <cstdint>

#include "engine/capture/PCIeRegisters.h"

namespace zolvo {

class RingCursor {
public:
    static constexpr uint32_t kBuffers = kDmaRingBuffers;
    static constexpr uint32_t kBehind = uint32_t{1} << 31;  // a count this far ahead went back

    // How many buffers to take now, from Position() on, after the board reported
    // `completed` buffers; applies the skip rule.
    uint32_t TakeFromCounter(uint32_t completed);
    // How many buffers to take now after the board reported `next` as the ring index it fills
    // next; an index outside the ring throws PCIE_REGISTER_READ_FAILED with its value.
    uint32_t TakeFromIndex(uint32_t next) const;

    // Whether the buffer counted `taken` (the count before it was taken) was written again by
    // the board while it was read: the board's count `completed`, read after the buffer was
    // copied, has gone more than a ring past it.
    static bool Overwritten(uint32_t taken, uint32_t completed) {
        const uint32_t ahead = completed - taken;  // modulo 2^32
        return ahead > kBuffers && ahead < kBehind;
    }
    // A buffer taken and thrown away because the board overwrote it.
    void CountOverwritten() { ++skipped; }

    // The ring position of the next buffer to take, and one taken.
    uint32_t Position() const { return position; }
    void Advance() {
        ++consumed;
        position = (position + 1) % kBuffers;
    }

    uint32_t Consumed() const { return consumed; }
    uint64_t Skipped() const { return skipped; }

private:
    uint32_t consumed = 0;
    uint32_t position = 0;
    uint64_t skipped = 0;
};

}  // namespace zolvo
