#pragma once
// The host memory the kit locks for DMA. Each buffer is page-aligned, filled with 0xA5 when it
// is locked (so a library that does not clear it shows), and gets a bus address of its own:
// addresses go round a 3.5 GiB window, so one is not handed out again until thousands of
// locks later and a stale address the board still holds is seen as such.
//
// Descriptors stay valid as records after their buffer is unlocked (only the memory is
// freed), so a call with an unlocked descriptor is reported, never a read of freed memory.
// The board writes into a buffer under the shared lock; locking and unlocking take it
// exclusively, so memory is never freed while the board writes into it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include <WdcApi.h>

#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

class DmaMemory {
public:
    static constexpr uint32_t kBufferBytes = 0x80000;
    static constexpr uint32_t kLockOptions = 0x28;
    static constexpr uint8_t kFreshFill = 0xA5;

    // Starts over: every buffer still locked is released.
    void Reset(uint64_t first_bus_address, uint32_t buffers_below_4gib);

    // A new buffer of `bytes`; WDC_ERR_INVALID_ARGUMENT for other options or sizes than the
    // board's, WDC_ERR_NO_RESOURCES when no memory can be had.
    WdcStatus Lock(void** user_address, uint32_t options, uint32_t bytes, WdcDma** dma);
    // WDC_ERR_INVALID_HANDLE for a descriptor the kit did not give or already unlocked.
    WdcStatus Unlock(WdcDma* dma);
    WdcStatus Sync(WdcDma* dma) const;
    // The bus address of the locked buffer of `dma`; nullopt when it is not one.
    std::optional<uint64_t> BusAddress(const WdcDma* dma) const;
    // Whether a buffer is locked at this (low 32 bits of a) bus address.
    bool IsLockedAt(uint32_t bus_address) const;

    // The board's DMA: `write` gets the memory of the buffer at `bus_address` while no one can
    // unlock it; false when no buffer is locked there.
    bool WriteAt(uint32_t bus_address, const std::function<void(std::span<uint8_t>)>& write) const;

    std::vector<LockedBuffer> Locked() const;
    uint32_t LockedCount() const;

private:
    struct Buffer {
        WdcDma descriptor{};
        std::unique_ptr<uint8_t, void (*)(void*)> memory{nullptr, nullptr};
    };
    uint64_t NextBusAddress();
    // The locked buffer of `dma`, null for a descriptor the kit did not give or unlocked.
    Buffer* FindLocked(const WdcDma* dma) const;

    mutable std::shared_mutex mutex;
    std::deque<Buffer> buffers;                      // every buffer since the reset, locked or not
    std::map<const WdcDma*, Buffer*> descriptors;    // of all of them
    std::map<uint64_t, Buffer*> locked_by_address;   // the locked ones, by full bus address
    mutable std::atomic<uint64_t> reader_progress{0};  // synchronisations so far
    uint64_t first_bus_address = 0;
    uint32_t buffers_below_4gib = 0;
    uint64_t locks = 0;
};

}  // namespace zolvo::sim::wdapi
