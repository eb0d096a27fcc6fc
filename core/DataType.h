#pragma once
// Sample data types: the codes that name an image's or a frame's samples and their byte
// order, and the two type maps of every sample type (the accumulator an average is formed
// in, and the narrow type an accumulator divides back into).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace zolvo {

enum DataType : uint32_t {
    DATA_U8 = 0,      // also every 8-bit output
    DATA_U16_BE = 1,  // codes 1 to 4: as the DAQ sends them
    DATA_U32_BE = 2,
    DATA_I32_BE = 3,
    DATA_I16_BE = 4,
    DATA_U16_LE = 5,  // codes 5 to 8: the same types in host order
    DATA_U32_LE = 6,
    DATA_I32_LE = 7,
    DATA_I16_LE = 8,
    DATA_I32_SUM = 9,  // only asked for: sums of averaged int16 data, held as int32 and reported as 7
};

// False for 1 to 4, true for 0 and 5 to 9; a code above 9 throws the bare UNKNOWN_ERROR.
bool IsLittleEndian(uint32_t code);

// The byte-order flag an object made for `code` carries: 0 for codes 1 to 4, 1 for all others.
constexpr int32_t LittleEndianFlagOf(uint32_t code) { return code >= DATA_U16_BE && code <= DATA_I16_BE ? 0 : 1; }

// The code of the same sample type stored in host order: 1 to 4 become 5 to 8, the others
// stay. Two codes with the same host-order type lay their samples out alike.
constexpr uint32_t HostOrderType(uint32_t code) { return LittleEndianFlagOf(code) == 0 ? code + 4 : code; }

template <typename T>
concept SampleType =
    std::same_as<T, int8_t> || std::same_as<T, uint8_t> || std::same_as<T, int16_t> || std::same_as<T, uint16_t> ||
    std::same_as<T, int32_t> || std::same_as<T, uint32_t> || std::same_as<T, int64_t> || std::same_as<T, uint64_t>;

template <SampleType T>
struct SampleTraits {
    // Samples are averaged in the next wider type of the same signedness; 64-bit ones stay.
    using Accumulator = std::conditional_t<
        sizeof(T) == 1, std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>,
        std::conditional_t<sizeof(T) == 2, std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>,
                           std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>>;
    // An accumulator of A(X) divides back into X; 8-bit types stay.
    using Narrow = std::conditional_t<
        sizeof(T) == 1, T,
        std::conditional_t<
            sizeof(T) == 2, std::conditional_t<std::is_signed_v<T>, int8_t, uint8_t>,
            std::conditional_t<sizeof(T) == 4, std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>,
                               std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>>>>;
};

template <SampleType T>
using AccumulatorType = typename SampleTraits<T>::Accumulator;
template <SampleType T>
using NarrowType = typename SampleTraits<T>::Narrow;

// `value` with its bytes in the other order; 8-bit values are their own.
template <SampleType T>
constexpr T ByteSwapped(T value) {
    using U = std::make_unsigned_t<T>;
    if constexpr (sizeof(T) == 1)
        return value;
    else if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<U>(value)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<U>(value)));
    else
        return static_cast<T>(__builtin_bswap64(static_cast<U>(value)));
}

// Turns `count` samples of `bytes_per_sample` bytes (1, 2, 4 or 8) at `samples` to the other
// byte order in place.
void SwapSamplesInPlace(void* samples, size_t count, uint32_t bytes_per_sample);

// The code reported by samples of T with the given byte-order flag; none for int8, int64
// and uint64, which never leave the library.
template <SampleType T>
constexpr std::optional<DataType> DataTypeOf(int32_t little_endian) {
    const bool le = little_endian != 0;
    if constexpr (std::same_as<T, uint8_t>)
        return DATA_U8;
    else if constexpr (std::same_as<T, uint16_t>)
        return le ? DATA_U16_LE : DATA_U16_BE;
    else if constexpr (std::same_as<T, int16_t>)
        return le ? DATA_I16_LE : DATA_I16_BE;
    else if constexpr (std::same_as<T, uint32_t>)
        return le ? DATA_U32_LE : DATA_U32_BE;
    else if constexpr (std::same_as<T, int32_t>)
        return le ? DATA_I32_LE : DATA_I32_BE;
    else
        return std::nullopt;
}

// Calls visit(T{}) with the sample type a code stands for: 1 and 5 uint16, 2 and 6 uint32,
// 3, 7 and 9 int32, 4 and 8 int16, every other code uint8. The choice is made once, so the
// caller's work is instantiated per type.
template <typename Visit>
decltype(auto) VisitSampleType(uint32_t code, Visit&& visit) {
    switch (code) {
        case DATA_U16_BE:
        case DATA_U16_LE: return visit(uint16_t{});
        case DATA_U32_BE:
        case DATA_U32_LE: return visit(uint32_t{});
        case DATA_I32_BE:
        case DATA_I32_LE:
        case DATA_I32_SUM: return visit(int32_t{});
        case DATA_I16_BE:
        case DATA_I16_LE: return visit(int16_t{});
        default: return visit(uint8_t{});
    }
}

}  // namespace zolvo
