#include "engine/buffer/AlignedZeroBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "engine/buffer/BufferAllocation.h"

namespace zolvo {

namespace {

// Large areas are mapped by themselves. Left to malloc they would, once the allocator has
// raised its mapping threshold past their size (it does so each time one is freed), come
// from an arena: zeroed by hand, resident in full, and kept by the arena after they are
// freed, so that a process starting and stopping sessions grows by an area per thread arena.
// AddressSanitizer's allocator maps large areas itself and guards their ends; there they stay
// with it.
bool MappedByItself(size_t bytes, size_t alignment) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    (void)alignment;
    return false;
#else
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return bytes >= kMappedAreaBytes && alignment <= page;
#endif
}

}  // namespace

AlignedZeroBuffer::AlignedZeroBuffer(size_t bytes, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        throw std::length_error("alignment is not a power of two");
    if (bytes > std::numeric_limits<size_t>::max() - alignment) throw std::length_error("aligned area too large");
    CheckBufferAllocation();
    if (MappedByItself(bytes, alignment)) {
        // Fresh anonymous pages are zero and page aligned, and cost memory only once written.
        void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::bad_alloc();
        raw_ = area;
        mapped_ = bytes;
        aligned_ = static_cast<uint8_t*>(area);
        bytes_ = bytes;
        return;
    }
    // calloc rather than aligned new and memset: it hands out fresh zero pages untouched.
    raw_ = std::calloc(1, bytes + alignment - 1);
    if (raw_ == nullptr) throw std::bad_alloc();
    const auto address = reinterpret_cast<uintptr_t>(raw_);
    aligned_ = reinterpret_cast<uint8_t*>((address + alignment - 1) & ~(uintptr_t{alignment} - 1));
    bytes_ = bytes;
}

AlignedZeroBuffer::~AlignedZeroBuffer() { Release(); }

void AlignedZeroBuffer::Release() noexcept {
    if (mapped_ != 0)
        munmap(raw_, mapped_);
    else
        std::free(raw_);
    raw_ = nullptr;
    aligned_ = nullptr;
    bytes_ = 0;
    mapped_ = 0;
}

AlignedZeroBuffer::AlignedZeroBuffer(AlignedZeroBuffer&& other) noexcept
    : raw_(std::exchange(other.raw_, nullptr)),
      aligned_(std::exchange(other.aligned_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

AlignedZeroBuffer& AlignedZeroBuffer::operator=(AlignedZeroBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        raw_ = std::exchange(other.raw_, nullptr);
        aligned_ = std::exchange(other.aligned_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

}  // namespace zolvo
