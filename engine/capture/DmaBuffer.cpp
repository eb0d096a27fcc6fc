/*
 * Locks DMA memory through the kit, checks what the driver returned and holds it until
 * destruction. The descriptor is checked before the bus address is narrowed to 32 bits and before
 * the memory is cleared. The pool builds its buffers one by one, and their order is the ring
 * order.
 */
#include "engine/capture/DmaBuffer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

}  // namespace

DmaBuffer::DmaBuffer(const PCIeKitApi& kit, WdcDevice device) : kit(kit) {
    void* user = nullptr;
    kit.Check(kit.WDC_DMAContigBufLock(device, &user, kLockOptions, kBytes, &dma), DMA_BUFFER_LOCK_FAILED);
    data = static_cast<uint8_t*>(user);
    try {
        CheckDescriptor();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the lock is released here.
        if (dma) kit.WDC_DMABufUnlock(dma);
        throw;
    }
    bus_address = static_cast<uint32_t>(dma->pages[0].bus_address);
    std::memset(data, 0, kBytes);
}

void DmaBuffer::CheckDescriptor() const {
    if (!dma || !data || dma->page_count < 1 || dma->pages[0].bytes < kBytes)
        throw ZoErrorMessage(DMA_BUFFER_LOCK_FAILED, "The driver gave no contiguous DMA buffer.", 0);
    const uint64_t bus = dma->pages[0].bus_address;
    // The end counts, not just the start: 0xFFF80000 ends exactly at 4 GiB and passes, 0xFFF81000
    // is refused.
    if (bus + kBytes > k4GiB) {
        char detail[80];
        std::snprintf(detail, sizeof detail, "DMA buffer at bus address 0x%" PRIX64 " lies above 4 GiB.", bus);
        throw ZoErrorMessage(DMA_BUFFER_LOCK_FAILED, detail, 0);
    }
}

DmaBuffer::~DmaBuffer() { kit.WDC_DMABufUnlock(dma); }

void DmaBuffer::Sync() const { kit.Check(kit.WDC_DMASyncIo(dma), DMA_CACHE_SYNC_FAILED); }

DmaBufferPool::DmaBufferPool(const PCIeKitApi& kit, WdcDevice device) {
    buffers.reserve(kBuffers);
    for (uint32_t i = 0; i < kBuffers; ++i) buffers.push_back(std::make_unique<DmaBuffer>(kit, device));
}

}  // namespace zolvo
