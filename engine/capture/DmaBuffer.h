#pragma once
// The buffers the board writes its packets into: 80 physically contiguous buffers of 512 KiB,
// locked through the kit once when the interface is made, zeroed, and unlocked when it goes.
// The board takes 32-bit bus addresses, so a buffer that lies above 4 GiB is refused rather
// than cut to its low 32 bits (which would point the board's DMA at unrelated memory).

#include <WdcApi.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/capture/PCIeKitApi.h"
#include "engine/capture/PCIeRegisters.h"

namespace zolvo {

class DmaBuffer {
public:
    static constexpr uint32_t kBytes = 0x80000;
    static constexpr uint32_t kLockOptions = 0x28;

    // Locks and zeroes a buffer: -7028 with the kit's text when the kit cannot, or with what is
    // wrong with the buffer it gave (then unlocked again).
    DmaBuffer(const PCIeKitApi& kit, WdcDevice device);
    ~DmaBuffer();
    DmaBuffer(const DmaBuffer&) = delete;
    DmaBuffer& operator=(const DmaBuffer&) = delete;

    // Makes what the board wrote visible to the processor; -7031 with the kit's text.
    void Sync() const;
    const uint8_t* Data() const { return data; }
    // As the board addresses it; below 4 GiB.
    uint32_t BusAddress() const { return bus_address; }

private:
    void CheckDescriptor() const;

    const PCIeKitApi& kit;
    WdcDma* dma = nullptr;
    uint8_t* data = nullptr;
    uint32_t bus_address = 0;
};

// The ring of buffers, in ring order. A failure while locking unlocks the ones locked so far.
class DmaBufferPool {
public:
    static constexpr uint32_t kBuffers = kDmaRingBuffers;

    DmaBufferPool(const PCIeKitApi& kit, WdcDevice device);

    const DmaBuffer& operator[](uint32_t position) const { return *buffers[position]; }
    uint32_t Size() const { return static_cast<uint32_t>(buffers.size()); }

private:
    std::vector<std::unique_ptr<DmaBuffer>> buffers;
};

}  // namespace zolvo
