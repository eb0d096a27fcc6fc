#include "engine/capture/DmaRing.h"

#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo {

uint32_t RingCursor::TakeFromCounter(uint32_t completed) {
    const uint32_t ahead = completed - consumed;  // modulo 2^32
    if (ahead <= kBuffers) return ahead;
    skipped += ahead;
    if (ahead < kBehind)
        position = (position + ahead % kBuffers) % kBuffers;  // the board's position ran on with its count
    else
        position = completed % kBuffers;  // the board started over: so did its position
    consumed = completed;
    return 0;
}

uint32_t RingCursor::TakeFromIndex(uint32_t next) const {
    if (next >= kBuffers)
        throw ZoErrorMessage(PCIE_REGISTER_READ_FAILED,
                             "The PCIe DAQ reported ring index " + std::to_string(next) + ", outside the ring.", 0);
    return (next + kBuffers - position) % kBuffers;
}

}  // namespace zolvo
