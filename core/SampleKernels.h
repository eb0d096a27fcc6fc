#pragma once
// The per-sample operations every conversion of image data reduces to. Each one runs over a
// contiguous run of n host-order input samples and returns the output position after the
// run; none swaps bytes (InHostOrder, at the end, runs them over big-endian memory). They
// are plain loops, instantiated per pair of input and output type, so that the compiler
// vectorises them; the choice among them, and of the count's divisor, is made once per run,
// never per sample.
//
// An output may overlap its input when it starts at or before it and its elements are no
// wider (the en-face plane is converted in place), so no pointer here is restrict.
//
// The count c is the number of images summed into each sample, 1 to 10 in the system; 0
// counts as 1, so no input divides by zero.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/DataType.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolvo {

// 16-to-8-bit table: 65,536 entries indexed by the low 16 bits of a sample.
using LookupTable = std::array<uint8_t, 65536>;

namespace kernel_detail {

template <unsigned C>
using Count = std::integral_constant<unsigned, C>;

// Runs body(c) with the counts of the system as compile-time constants, so that the
// division becomes a multiply the compiler can vectorise; other counts divide at run time.
template <typename Body>
decltype(auto) WithCount(uint8_t count, Body&& body) {
    switch (count) {
        case 0:
        case 1: return body(Count<1>{});
        case 2: return body(Count<2>{});
        case 3: return body(Count<3>{});
        case 4: return body(Count<4>{});
        case 5: return body(Count<5>{});
        case 6: return body(Count<6>{});
        case 7: return body(Count<7>{});
        case 8: return body(Count<8>{});
        case 9: return body(Count<9>{});
        case 10: return body(Count<10>{});
        default: return body(static_cast<unsigned>(count));
    }
}

// s / c truncated toward zero. The divisor takes the sample's promoted type, so a negative
// sample is never converted to unsigned and every count 1..255 fits it.
template <SampleType T, typename C>
constexpr T Quotient(T s, C c) {
    using Divisor = std::conditional_t<(sizeof(T) < sizeof(int)), int, T>;
    return static_cast<T>(s / static_cast<Divisor>(c));
}

// A quotient that does not fit the narrow type is limited to its range rather than cut to
// its low bits; sums of c narrow samples always fit.
template <typename Out, SampleType T>
constexpr Out Saturate(T q) {
    using Lim = std::numeric_limits<Out>;
    if constexpr (std::is_signed_v<T>) {
        if (q < static_cast<T>(Lim::min())) return Lim::min();
    }
    if (q > static_cast<T>(Lim::max())) return Lim::max();
    return static_cast<Out>(q);
}

// ((q - t) >> k) limited to 0..255, with q - t exact: the difference is only formed when q
// is above t, in a type that holds both.
template <SampleType T>
constexpr uint8_t ShiftOne(T q, uint16_t t, int k) {
    using Wide = std::conditional_t<sizeof(T) <= 2, std::conditional_t<std::is_signed_v<T>, int32_t, uint16_t>, T>;
    using UWide = std::make_unsigned_t<Wide>;
    const Wide wq = q;
    const Wide wt = static_cast<Wide>(t);
    const UWide d = wq > wt ? static_cast<UWide>(wq - wt) : UWide{0};
    const UWide r = static_cast<UWide>(d >> k);
    return r > 255 ? uint8_t{255} : static_cast<uint8_t>(r);
}

// The loops proper. They take every operand as a parameter: an output of bytes may alias
// anything, so a count or pointer read through a closure would be reloaded per sample and
// keep the loop from vectorising.
template <SampleType T, typename C>
NarrowType<T>* DivideRun(const T* in, size_t n, C c, NarrowType<T>* out) {
    for (size_t i = 0; i < n; ++i) out[i] = Saturate<NarrowType<T>>(Quotient(in[i], c));
    return out + n;
}

#if defined(__SSE2__)
// 16-bit samples to 8 bits, 16 at a time, all in 16-bit lanes: a saturating subtract of the
// offset, the shift, and a saturating pack that limits to 255 (exact for shifts of 1 or
// more, which keep every value below 32,768). Both halves are loaded before the store, so
// the output may start at the input.
inline uint8_t* ShiftRunU16Sse2(const uint16_t* in, size_t n, uint16_t offset, int shift, uint8_t* out) {
    const __m128i t = _mm_set1_epi16(static_cast<short>(offset));
    const __m128i k = _mm_cvtsi32_si128(shift);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        const __m128i ra = _mm_srl_epi16(_mm_subs_epu16(a, t), k);
        const __m128i rb = _mm_srl_epi16(_mm_subs_epu16(b, t), k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(ra, rb));
    }
    for (; i < n; ++i) out[i] = ShiftOne(in[i], offset, shift);
    return out + n;
}
#endif

template <SampleType T, typename C, typename Out>
Out* ShiftRun(const T* in, size_t n, C c, uint16_t offset, int shift, Out* out) {
#if defined(__SSE2__)
    // The conversion of every live 16-bit image; the compiler would widen it to 32 bits.
    if constexpr (std::is_same_v<T, uint16_t> && std::is_same_v<Out, uint8_t> && std::is_same_v<C, Count<1>>) {
        if (shift >= 1) return ShiftRunU16Sse2(in, n, offset, shift, out);
    }
#endif
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<Out>(ShiftOne(Quotient(in[i], c), offset, shift));
    return out + n;
}

// Table reads are the cost here. They are done 8 at a time into a local block that is
// stored at once, so that no byte store can alias a later table read and the reads
// overlap. The samples are read before the store, so the output may start at the input.
template <SampleType T, typename C>
uint8_t* LookupRun(const T* in, size_t n, C c, const LookupTable& table, uint8_t* out) {
    constexpr size_t kBlock = 8;
    const uint8_t* entry = table.data();
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        uint8_t block[kBlock];
        for (size_t j = 0; j < kBlock; ++j) block[j] = entry[static_cast<uint16_t>(Quotient(in[i + j], c))];
        std::memcpy(out + i, block, kBlock);
    }
    for (; i < n; ++i) out[i] = entry[static_cast<uint16_t>(Quotient(in[i], c))];
    return out + n;
}

}  // namespace kernel_detail

// out = s, its value kept (sign-extended when widened, low-order bits kept when narrowed).
template <typename In, typename Out>
Out* CopySamples(const In* in, size_t n, Out* out) {
    if constexpr (std::is_same_v<In, Out>) {
        if (n != 0) std::memmove(out, in, n * sizeof(In));
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<Out>(in[i]);
    }
    return out + n;
}

// out = s in the accumulator type of T.
template <SampleType T>
AccumulatorType<T>* WidenSamples(const T* in, size_t n, AccumulatorType<T>* out) {
    return CopySamples(in, n, out);
}

// acc = acc + s, wrapping at the accumulator's width (added unsigned, so that signed
// accumulators wrap without overflow).
template <typename In, typename Acc>
Acc* AddSamples(const In* in, size_t n, Acc* acc) {
    using U = std::make_unsigned_t<Acc>;
    for (size_t i = 0; i < n; ++i)
        acc[i] = static_cast<Acc>(static_cast<U>(static_cast<U>(acc[i]) + static_cast<U>(in[i])));
    return acc + n;
}

// out = s / c in the narrow type of T, truncated toward zero.
template <SampleType T>
NarrowType<T>* DivideSamples(const T* in, size_t n, uint8_t count, NarrowType<T>* out) {
    return kernel_detail::WithCount(count, [=](auto c) { return kernel_detail::DivideRun(in, n, c, out); });
}

// out = ((s / c) - offset) >> shift, limited to 0..255, for shifts 0 to 15; the division
// is skipped for c = 1.
// Frames also write the 8-bit values into 16- and 32-bit outputs.
template <SampleType T, typename Out = uint8_t>
Out* ShiftTo8Bit(const T* in, size_t n, uint8_t count, uint16_t offset, int shift, Out* out) {
    return kernel_detail::WithCount(count,
                                    [=](auto c) { return kernel_detail::ShiftRun(in, n, c, offset, shift, out); });
}

// out = table[s / c], indexed by the quotient's low 16 bits (two's complement for negatives).
template <SampleType T>
uint8_t* LookupTo8Bit(const T* in, size_t n, uint8_t count, const LookupTable& table, uint8_t* out) {
    return kernel_detail::WithCount(count,
                                    [=, &table](auto c) { return kernel_detail::LookupRun(in, n, c, table, out); });
}

namespace kernel_detail {

// Samples of up to 16 bits are summed in 32-bit partial sums over blocks short enough that
// no partial sum can leave its type, even at the extremes of T; wider sums would halve the
// lanes of every vector add. The totals of the blocks are then added in the caller's type.
constexpr size_t kPartialSumBlock = 65536;

template <SampleType T>
using PartialSum = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;

template <SampleType T>
constexpr bool kBlockFitsPartialSum =
    int64_t{std::numeric_limits<T>::max()} * int64_t{kPartialSumBlock} <=
        int64_t{std::numeric_limits<PartialSum<T>>::max()} &&
    int64_t{std::numeric_limits<T>::min()} * int64_t{kPartialSumBlock} >=
        int64_t{std::numeric_limits<PartialSum<T>>::min()};

#if defined(__SSE2__)
// 16-bit samples: without SSE4.1 the compiler's widening of signed ones takes several
// instructions per vector; a multiply-add against ones adds them in pairs into 32-bit lanes.
// Unsigned samples are first moved into the signed range (less 32,768 each, given back at
// the end). A lane takes two samples per step, so a block keeps it within 2^29.
template <SampleType T>
    requires(sizeof(T) == 2)
int64_t SumBlock16Sse2(const T* in, size_t n) {
    constexpr bool kBiased = std::is_unsigned_v<T>;
    const __m128i bias = _mm_set1_epi16(kBiased ? static_cast<short>(0x8000) : 0);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i lanes = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), bias);
        lanes = _mm_add_epi32(lanes, _mm_madd_epi16(x, ones));
    }
    alignas(16) int32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), lanes);
    int64_t sum = int64_t{lane[0]} + lane[1] + lane[2] + lane[3];
    if constexpr (kBiased) sum += static_cast<int64_t>(i) * 32768;
    for (; i < n; ++i) sum += in[i];
    return sum;
}
#endif

// The sum of a block of at most kPartialSumBlock samples.
template <SampleType T>
int64_t SumBlock(const T* in, size_t n) {
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 2) return SumBlock16Sse2(in, n);
#endif
    PartialSum<T> sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<PartialSum<T>>(sum + in[i]);
    return sum;
}

}  // namespace kernel_detail

// The sum of a run, formed in Sum and wrapping at its width. Exact for samples of up to 32
// bits in a 64-bit Sum, however long the run.
template <typename Sum, SampleType T>
Sum SumSamples(const T* in, size_t n) {
    using U = std::make_unsigned_t<Sum>;
    U sum = 0;
    if constexpr (sizeof(T) <= 2 && sizeof(Sum) >= 8) {
        static_assert(kernel_detail::kBlockFitsPartialSum<T>);
        while (n > 0) {
            const size_t m = std::min(n, kernel_detail::kPartialSumBlock);
            sum = static_cast<U>(sum + static_cast<U>(static_cast<Sum>(kernel_detail::SumBlock(in, m))));
            in += m;
            n -= m;
        }
    } else {
        for (size_t i = 0; i < n; ++i) sum = static_cast<U>(sum + static_cast<U>(static_cast<Sum>(in[i])));
    }
    return static_cast<Sum>(sum);
}

// Asks for the cache lines of `bytes` bytes from `from` on, for a run read soon. The hardware
// prefetchers stop at page boundaries; a loop over short runs spaced across pages (an
// A-scan's range in each of many A-scans) would otherwise wait for memory at every page.
inline void PrefetchRun(const void* from, size_t bytes) {
    constexpr size_t kLine = 64;
    const auto* bytes_from = static_cast<const char*>(from);
    for (size_t k = 0; k < bytes; k += kLine) __builtin_prefetch(bytes_from + k);
}

// Runs kernel(samples, count, out) -> end of output over a run of n samples in blocks on the
// stack: samples stored big-endian are turned to host order first (`swap_in`), and the
// elements the kernel wrote are turned big-endian afterwards (`swap_out`), so that the kernel
// sees and writes host-order values whatever order the memory holds. Without either it is
// one call over the whole run.
template <SampleType T, typename Out, typename Kernel>
Out* InHostOrder(const T* in, size_t n, bool swap_in, bool swap_out, Out* out, Kernel& kernel) {
    if (!swap_in && !swap_out) return kernel(in, n, out);
    constexpr size_t kBlock = 256;
    T host[kBlock];
    while (n > 0) {
        const size_t m = std::min(n, kBlock);
        const T* samples = in;
        if (swap_in) {
            for (size_t j = 0; j < m; ++j) host[j] = ByteSwapped(in[j]);
            samples = host;
        }
        Out* next = kernel(samples, m, out);
        if (swap_out)
            for (Out* element = out; element != next; ++element) *element = ByteSwapped(*element);
        out = next;
        in += m;
        n -= m;
    }
    return out;
}

}  // namespace zolvo
