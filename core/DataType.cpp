/*
 * Tells whether a type code means little-endian samples, and reverses the bytes of sample arrays
 * in place.
 */
#include "core/DataType.h"

#include "core/ZoErr.h"

namespace zolvo {

bool IsLittleEndian(uint32_t code) {
    if (code > DATA_I32_SUM) throw UNKNOWN_ERROR;
    return LittleEndianFlagOf(code) != 0;
}

namespace {

template <SampleType T>
void SwapEach(void* samples, size_t count) {
    T* values = static_cast<T*>(samples);
    for (size_t i = 0; i < count; ++i) values[i] = ByteSwapped(values[i]);
}

}  // namespace

// The width alone picks the type, as signed and unsigned samples swap alike; other widths, 1
// included, leave the memory as it is.
void SwapSamplesInPlace(void* samples, size_t count, uint32_t bytes_per_sample) {
    switch (bytes_per_sample) {
        case 2: return SwapEach<uint16_t>(samples, count);
        case 4: return SwapEach<uint32_t>(samples, count);
        case 8: return SwapEach<uint64_t>(samples, count);
        default: return;
    }
}

}  // namespace zolvo
