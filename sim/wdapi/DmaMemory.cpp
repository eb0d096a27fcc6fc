#include "sim/wdapi/DmaMemory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zolvo::sim::wdapi {

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
// Above 4 GiB the low 32 bits start below any address of the window under it, so a library
// that cuts an address to 32 bits points the board at no buffer at all.
constexpr uint64_t kHighBase = k4GiB + 0x0800'0000;
constexpr uint64_t kHighSlots = 256;

// Locked memory is pages of its own, as a driver maps them, outside the process's heap: the
// heap figures of a long run are then the library's alone. (AddressSanitizer builds keep them
// on its heap, which guards their ends.)
void ReleasePages(void* memory) {
#if defined(__SANITIZE_ADDRESS__)
    std::free(memory);
#else
    if (memory) munmap(memory, DmaMemory::kBufferBytes);
#endif
}

uint8_t* LockPages() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<uint8_t*>(std::aligned_alloc(4096, DmaMemory::kBufferBytes));
#else
    void* pages = mmap(nullptr, DmaMemory::kBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
#endif
}

}  // namespace

void DmaMemory::Reset(uint64_t first, uint32_t below_4gib) {
    std::unique_lock lock(mutex);
    locked_by_address.clear();
    descriptors.clear();
    buffers.clear();
    first_bus_address = first < k4GiB - kBufferBytes ? first & ~uint64_t{kBufferBytes - 1} : 0x1000'0000;
    buffers_below_4gib = below_4gib;
    locks = 0;
}

uint64_t DmaMemory::NextBusAddress() {
    const uint64_t n = locks++;
    const bool high = n >= buffers_below_4gib;
    const uint64_t base = high ? kHighBase : first_bus_address;
    const uint64_t slots = high ? kHighSlots : (k4GiB - first_bus_address) / kBufferBytes;
    // Round the window from where the last lock left off, past addresses still in use.
    for (uint64_t step = 0; step < slots; ++step) {
        const uint64_t address = base + ((n + step) % slots) * kBufferBytes;
        if (!locked_by_address.contains(address)) return address;
    }
    return 0;
}

WdcStatus DmaMemory::Lock(void** user_address, uint32_t options, uint32_t bytes, WdcDma** dma) {
    if (!user_address || !dma || options != kLockOptions || bytes != kBufferBytes) return WDC_ERR_INVALID_ARGUMENT;
    std::unique_ptr<uint8_t, void (*)(void*)> memory(LockPages(), &ReleasePages);
    if (!memory) return WDC_ERR_NO_RESOURCES;
    std::memset(memory.get(), kFreshFill, bytes);

    std::unique_lock lock(mutex);
    const uint64_t bus = NextBusAddress();
    if (bus == 0) return WDC_ERR_NO_RESOURCES;
    Buffer& buffer = buffers.emplace_back();
    buffer.descriptor.user_address = memory.get();
    buffer.descriptor.bytes = bytes;
    buffer.descriptor.options = options;
    buffer.descriptor.page_count = 1;
    buffer.descriptor.pages[0] = {bus, bytes};
    buffer.memory = std::move(memory);
    descriptors[&buffer.descriptor] = &buffer;
    locked_by_address[bus] = &buffer;
    *user_address = buffer.descriptor.user_address;
    *dma = &buffer.descriptor;
    return WDC_SUCCESS;
}

DmaMemory::Buffer* DmaMemory::FindLocked(const WdcDma* dma) const {
    const auto found = descriptors.find(dma);
    return found == descriptors.end() || !found->second->memory ? nullptr : found->second;
}

WdcStatus DmaMemory::Unlock(WdcDma* dma) {
    std::unique_lock lock(mutex);
    Buffer* buffer = FindLocked(dma);
    if (!buffer) return WDC_ERR_INVALID_HANDLE;
    locked_by_address.erase(buffer->descriptor.pages[0].bus_address);
    buffer->memory.reset();
    buffer->descriptor.user_address = nullptr;
    return WDC_SUCCESS;
}

WdcStatus DmaMemory::Sync(WdcDma* dma) const {
    std::shared_lock lock(mutex);
    // Nothing to flush: the board publishes a completion with release order after writing the
    // buffer, and a reader that read the completion with acquire order sees what it wrote.
    if (!FindLocked(dma)) return WDC_ERR_INVALID_HANDLE;
    // The reader has gone on from the buffer it took before: the board may write there again.
    reader_progress.fetch_add(1, std::memory_order_release);
    return WDC_SUCCESS;
}

std::optional<uint64_t> DmaMemory::BusAddress(const WdcDma* dma) const {
    std::shared_lock lock(mutex);
    const Buffer* buffer = FindLocked(dma);
    return buffer ? std::optional<uint64_t>(buffer->descriptor.pages[0].bus_address) : std::nullopt;
}

bool DmaMemory::IsLockedAt(uint32_t bus_address) const {
    std::shared_lock lock(mutex);
    return locked_by_address.contains(bus_address);
}

bool DmaMemory::WriteAt(uint32_t bus_address, const std::function<void(std::span<uint8_t>)>& write) const {
    std::shared_lock lock(mutex);
    const auto found = locked_by_address.find(bus_address);
    if (found == locked_by_address.end()) return false;
    // Orders this write after the reads of every buffer the reader had gone on from: only a
    // buffer it is still reading (a genuine overrun) is written under it.
    reader_progress.load(std::memory_order_acquire);
    write({found->second->memory.get(), found->second->descriptor.bytes});
    return true;
}

std::vector<LockedBuffer> DmaMemory::Locked() const {
    std::shared_lock lock(mutex);
    std::vector<LockedBuffer> locked;
    for (const Buffer& buffer : buffers)
        if (buffer.memory)
            locked.push_back({buffer.memory.get(), buffer.descriptor.pages[0].bus_address, buffer.descriptor.bytes});
    return locked;
}

uint32_t DmaMemory::LockedCount() const {
    std::shared_lock lock(mutex);
    return static_cast<uint32_t>(locked_by_address.size());
}

}  // namespace zolvo::sim::wdapi
