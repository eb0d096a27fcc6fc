#include "engine/buffer/AlignedZeroBuffer.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "engine/buffer/BufferAllocation.h"

namespace zolvo {

AlignedZeroBuffer::AlignedZeroBuffer(size_t bytes, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        throw std::length_error("alignment is not a power of two");
    if (bytes > std::numeric_limits<size_t>::max() - alignment) throw std::length_error("aligned area too large");
    CheckBufferAllocation();
    // calloc rather than aligned new and memset: it hands out fresh zero pages untouched.
    raw_ = std::calloc(1, bytes + alignment - 1);
    if (raw_ == nullptr) throw std::bad_alloc();
    const auto address = reinterpret_cast<uintptr_t>(raw_);
    aligned_ = reinterpret_cast<uint8_t*>((address + alignment - 1) & ~(uintptr_t{alignment} - 1));
    bytes_ = bytes;
}

AlignedZeroBuffer::~AlignedZeroBuffer() { std::free(raw_); }

AlignedZeroBuffer::AlignedZeroBuffer(AlignedZeroBuffer&& other) noexcept
    : raw_(std::exchange(other.raw_, nullptr)),
      aligned_(std::exchange(other.aligned_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

AlignedZeroBuffer& AlignedZeroBuffer::operator=(AlignedZeroBuffer&& other) noexcept {
    if (this != &other) {
        std::free(raw_);
        raw_ = std::exchange(other.raw_, nullptr);
        aligned_ = std::exchange(other.aligned_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

}  // namespace zolvo
