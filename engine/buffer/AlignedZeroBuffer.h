#pragma once
// A zero-filled byte area at a fixed alignment, owned by one object and freed with it. Large
// areas (kMappedAreaBytes and up) are mapped by themselves: the packet area, the averaging
// scratch and the export and display work buffers cost memory only where they are written,
// and all of it goes back to the system when they are freed.

#include <cstddef>
#include <cstdint>

namespace zolvo {

inline constexpr size_t kMappedAreaBytes = size_t{1} << 20;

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
    void Release() noexcept;

    void* raw_ = nullptr;
    uint8_t* aligned_ = nullptr;
    size_t bytes_ = 0;
    size_t mapped_ = 0;  // the length of the mapping, 0 for an area from calloc
};

}  // namespace zolvo
