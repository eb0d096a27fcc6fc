#pragma once
// A zero-filled byte area at a fixed alignment, owned by one object and freed with it. Large
// areas come from the allocator's zero pages, so the packet area and the averaging scratch
// cost memory only where they are written.

#include <cstddef>
#include <cstdint>

namespace zolvo {

class AlignedZeroBuffer {
public:
    AlignedZeroBuffer() = default;
    // `bytes` zero bytes at `alignment` (a power of two); throws std::bad_alloc when the
    // memory cannot be had and std::length_error when the size cannot be represented.
    AlignedZeroBuffer(size_t bytes, size_t alignment);
    ~AlignedZeroBuffer();

    AlignedZeroBuffer(AlignedZeroBuffer&& other) noexcept;
    AlignedZeroBuffer& operator=(AlignedZeroBuffer&& other) noexcept;
    AlignedZeroBuffer(const AlignedZeroBuffer&) = delete;
    AlignedZeroBuffer& operator=(const AlignedZeroBuffer&) = delete;

    uint8_t* data() const { return aligned_; }
    size_t size() const { return bytes_; }

private:
    void* raw_ = nullptr;
    uint8_t* aligned_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace zolvo
