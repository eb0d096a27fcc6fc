#pragma once
// Stores of 16- and 32-bit words in a chosen byte order into unaligned bytes, whatever the
// host's own order.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::sim {

template <class U>
inline U Swapped(U value) {
    static_assert(std::is_unsigned_v<U>);
    if constexpr (sizeof(U) == 1)
        return value;
    else if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(value);
    else
        return __builtin_bswap32(value);
}

inline bool NeedsSwap(ByteOrder order) {
    return (order == ByteOrder::BIG) != (std::endian::native == std::endian::big);
}

template <class U>
inline void StoreWord(uint8_t* destination, U value, bool swap) {
    if (swap) value = Swapped(value);
    std::memcpy(destination, &value, sizeof value);
}

template <class U>
inline void StoreWord(uint8_t* destination, U value, ByteOrder order) {
    StoreWord(destination, value, NeedsSwap(order));
}

}  // namespace zolvo::sim
