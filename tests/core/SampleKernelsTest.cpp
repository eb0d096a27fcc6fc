/*
 * Checks the sample kernels that average, convert, widen, add and sum runs of samples. The typed
 * tests feed edge and random values of eight integer types to a kernel and compare its output with
 * a reference computed in 128 bits, where neither promotion nor overflow can distort the result.
 * The edge tests then pin chosen values, outputs of other widths and conversion within the input's
 * own memory. The last test covers runs long enough to cross the block limits of the sum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "core/SampleKernels.h"

namespace zolvo {
namespace {

// The two type maps, as the system uses them.
static_assert(std::is_same_v<AccumulatorType<int8_t>, int16_t> && std::is_same_v<NarrowType<int8_t>, int8_t>);
static_assert(std::is_same_v<AccumulatorType<uint8_t>, uint16_t> && std::is_same_v<NarrowType<uint8_t>, uint8_t>);
static_assert(std::is_same_v<AccumulatorType<int16_t>, int32_t> && std::is_same_v<NarrowType<int16_t>, int8_t>);
static_assert(std::is_same_v<AccumulatorType<uint16_t>, uint32_t> && std::is_same_v<NarrowType<uint16_t>, uint8_t>);
static_assert(std::is_same_v<AccumulatorType<int32_t>, int64_t> && std::is_same_v<NarrowType<int32_t>, int16_t>);
static_assert(std::is_same_v<AccumulatorType<uint32_t>, uint64_t> && std::is_same_v<NarrowType<uint32_t>, uint16_t>);
// A 64-bit sample has no wider accumulator, so its sums can wrap, while narrowing still halves the
// width.
static_assert(std::is_same_v<AccumulatorType<int64_t>, int64_t> && std::is_same_v<NarrowType<int64_t>, int32_t>);
static_assert(std::is_same_v<AccumulatorType<uint64_t>, uint64_t> && std::is_same_v<NarrowType<uint64_t>, uint32_t>);

using Wide = __int128;

// References computed exactly, in 128 bits.
template <typename T>
Wide RefQuotient(T s, unsigned c) {
    // Integer division drops the fraction toward zero, so -3 / 2 is -1 and not -2. The 128-bit
    // type holds the extremes of both int64_t and uint64_t.
    return Wide{s} / Wide{c};
}

// Divides by the count, subtracts the offset, then shifts and limits to 255. The test for a
// negative difference comes before the shift, so such values end at 0. With count 1, offset 100
// and shift 2, 1123 gives 1023 >> 2 = 255, and 1127 gives 256, limited to 255.
template <typename T>
uint8_t RefShift(T s, unsigned c, uint16_t t, int k) {
    const Wide d = RefQuotient(s, c) - t;
    if (d < 0) return 0;
    const Wide r = d >> k;
    return r > 255 ? 255 : static_cast<uint8_t>(r);
}

// Divides first and limits afterwards: the uint16_t sample 600 becomes 255 with count 1 but 200
// with count 3.
template <typename T>
NarrowType<T> RefDivide(T s, unsigned c) {
    using N = NarrowType<T>;
    const Wide q = RefQuotient(s, c);
    return static_cast<N>(std::clamp<Wide>(q, std::numeric_limits<N>::min(), std::numeric_limits<N>::max()));
}

// Built so that a lookup at a nearby wrong index shows. Neighbouring entries differ by 37 modulo
// 256, or by 48 where the high byte changes, and entries 256 apart differ by 11.
LookupTable DistinctTable() {
    LookupTable table;
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>((i * 37 + (i >> 8) * 11) & 0xFF);
    return table;
}

template <typename T>
class SampleKernelsTest : public ::testing::Test {
protected:
    using Lim = std::numeric_limits<T>;

    // Every edge that a wrap or promotion fault trips on, then random values of the whole
    // range and near the offsets used.
    static std::vector<T> Samples() {
        // Kept in 128 bits so that one list can serve every type. The loop below drops what T
        // cannot hold: -1 for unsigned types, 70000 for 16-bit ones.
        std::vector<Wide> edges = {Lim::min(),
                                   Wide{Lim::min()} + 1,
                                   -1,
                                   0,
                                   1,
                                   99,
                                   100,
                                   101,
                                   255,
                                   256,
                                   300,
                                   1023,
                                   1024,
                                   1123,
                                   1127,
                                   32767,
                                   32768,
                                   65534,
                                   65535,
                                   65536,
                                   65537,
                                   70000,
                                   Wide{Lim::max()} - 1,
                                   Lim::max()};
        std::vector<T> samples;
        for (Wide e : edges)
            if (e >= Lim::min() && e <= Lim::max()) samples.push_back(static_cast<T>(e));
        // The fixed seed gives the same samples on every run, so a failure can be repeated.
        std::mt19937_64 random(7);
        for (int i = 0; i < 200; ++i) samples.push_back(static_cast<T>(random()));
        // Draws from -70000 to 69999, around the offsets up to 65535. Types too narrow for a value
        // keep its low bits.
        for (int i = 0; i < 200; ++i)
            samples.push_back(static_cast<T>(static_cast<int64_t>(random() % 140000) - 70000));
        return samples;
    }
};

using SampleTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;
TYPED_TEST_SUITE(SampleKernelsTest, SampleTypes);

TYPED_TEST(SampleKernelsTest, ShiftMatchesExactArithmeticForEveryCountOffsetAndShift) {
    using T = TypeParam;
    const std::vector<T> in = this->Samples();
    std::vector<uint8_t> out(in.size());
    // Ten counts, seven offsets and fifteen shifts make 1050 runs for each sample type.
    for (unsigned c = 1; c <= 10; ++c)
        for (uint16_t t : {0, 1, 100, 255, 256, 32768, 65535})
            for (int k = 1; k <= 15; ++k) {
                uint8_t* end = ShiftTo8Bit(in.data(), in.size(), static_cast<uint8_t>(c), t, k, out.data());
                // The kernel returns the position after its last output, which lets a caller
                // continue writing there.
                ASSERT_EQ(end, out.data() + out.size());
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_EQ(out[i], RefShift(in[i], c, t, k))
                        << "s=" << int64_t(in[i]) << " c=" << c << " t=" << t << " k=" << k;
            }
}

TYPED_TEST(SampleKernelsTest, LookupReadsTheLow16BitsOfTheQuotient) {
    using T = TypeParam;
    const LookupTable table = DistinctTable();
    const std::vector<T> in = this->Samples();
    std::vector<uint8_t> out(in.size());
    // The order of division and cut matters: 70000 with count 2 reads entry 35000, whereas cutting
    // to 16 bits first would give 4464 / 2 = 2232.
    for (unsigned c = 1; c <= 10; ++c) {
        LookupTo8Bit(in.data(), in.size(), static_cast<uint8_t>(c), table, out.data());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], table[static_cast<uint16_t>(RefQuotient(in[i], c))])
                << "s=" << int64_t(in[i]) << " c=" << c;
    }
}

TYPED_TEST(SampleKernelsTest, DivideTruncatesTowardZeroAndLimitsToTheNarrowType) {
    using T = TypeParam;
    const std::vector<T> in = this->Samples();
    std::vector<NarrowType<T>> out(in.size());
    for (unsigned c = 1; c <= 10; ++c) {
        // The output type must be the narrow type of T. For int16_t, -300 with count 2 is -150,
        // which is limited to -128.
        DivideSamples(in.data(), in.size(), static_cast<uint8_t>(c), out.data());
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], RefDivide(in[i], c)) << "s=" << int64_t(in[i]);
    }
}

TYPED_TEST(SampleKernelsTest, WidenKeepsValuesAndAddWrapsAtTheAccumulatorWidth) {
    using T = TypeParam;
    using A = AccumulatorType<T>;
    using UA = std::make_unsigned_t<A>;
    const std::vector<T> in = this->Samples();
    std::vector<A> acc(in.size());
    // Widening overwrites the accumulators, so it has to come before the additions below, which
    // build on their contents.
    WidenSamples(in.data(), in.size(), acc.data());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Wide{acc[i]}, Wide{in[i]});
    // Adding every sample twice more: the sum modulo the accumulator's width.
    AddSamples(in.data(), in.size(), acc.data());
    AddSamples(in.data(), in.size(), acc.data());
    // The expected sum is formed in the unsigned type because signed overflow is undefined. The
    // largest uint64_t tripled wraps to 2^64 - 3.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(acc[i], static_cast<A>(static_cast<UA>(3 * static_cast<UA>(in[i]))));
}

TYPED_TEST(SampleKernelsTest, ACountOfZeroCountsAsOne) {
    using T = TypeParam;
    const std::vector<T> in = this->Samples();
    std::vector<uint8_t> zero(in.size()), one(in.size());
    // A count of zero must not reach the division, so it has to give the same bytes as a count of
    // one.
    ShiftTo8Bit(in.data(), in.size(), 0, 0, 3, zero.data());
    ShiftTo8Bit(in.data(), in.size(), 1, 0, 3, one.data());
    EXPECT_EQ(zero, one);
}

// The values the system relies on, one named case per line.
TEST(SampleKernelsEdges, ShiftCases) {
    // The rows can be followed by hand. 600 / 3 = 200 and 200 >> 1 = 100; 300 >> 1 = 150, while
    // -100 ends at 0. In the last row 70000 - 65535 = 4465, shifted to 2232 and limited to 255,
    // and 60000 lies below the offset.
    struct Case {
        const char* name;
        std::vector<int64_t> samples;
        int type;  // 0 uint16, 1 int16, 2 uint8, 3 uint32
        uint8_t count;
        uint16_t offset;
        int shift;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"uint16 offset 100 shift 2", {1123, 1127, 99, 100, 104}, 0, 1, 100, 2, {255, 255, 0, 0, 1}},
        {"uint16 sums of three 8-bit images", {600}, 0, 3, 0, 1, {100}},
        {"int16 below zero and above", {-100, 300}, 1, 1, 0, 1, {0, 150}},
        {"uint8 under an offset above its range", {0, 255, 128}, 2, 1, 300, 1, {0, 0, 0}},
        {"uint32 offset -1 stored as 65535", {70000, 60000}, 3, 1, static_cast<uint16_t>(-1), 1, {255, 0}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.samples.size());
        // The argument is passed only for its type, which the switch below picks from the case's
        // type number. The samples are held as int64_t and converted here.
        auto run = [&](auto sample) {
            using T = decltype(sample);
            std::vector<T> in(c.samples.begin(), c.samples.end());
            ShiftTo8Bit(in.data(), in.size(), c.count, c.offset, c.shift, out.data());
        };
        switch (c.type) {
            case 0: run(uint16_t{}); break;
            case 1: run(int16_t{}); break;
            case 2: run(uint8_t{}); break;
            default: run(uint32_t{}); break;
        }
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(SampleKernelsEdges, LookupDivideAndWidenCases) {
    const LookupTable table = DistinctTable();
    uint8_t out = 0;
    const int16_t minus_one = -1;
    LookupTo8Bit(&minus_one, 1, 1, table, &out);
    EXPECT_EQ(out, table[65535]);
    // 65537 is 65536 + 1, so its low 16 bits select entry 1.
    const uint32_t above = 65537;
    LookupTo8Bit(&above, 1, 1, table, &out);
    EXPECT_EQ(out, table[1]);
    // Rounding down instead would give -2 and read entry 65534.
    const int32_t minus_three = -3;
    LookupTo8Bit(&minus_three, 1, 2, table, &out);  // -3 / 2 = -1
    EXPECT_EQ(out, table[65535]);

    const int32_t minus_seven = -7;
    int16_t half = 0;
    DivideSamples(&minus_seven, 1, 2, &half);
    EXPECT_EQ(half, -3);

    const int8_t minus_five = -5;
    int16_t widened = 0;
    WidenSamples(&minus_five, 1, &widened);
    EXPECT_EQ(widened, -5);

    uint16_t u16 = 65535;
    const uint16_t one16 = 1;
    AddSamples(&one16, 1, &u16);
    EXPECT_EQ(u16, 0);
    // Here an unsigned sample meets a signed accumulator of the same width: 32767 + 1 wraps to
    // -32768.
    int16_t i16 = 32767;
    AddSamples(&one16, 1, &i16);
    EXPECT_EQ(i16, -32768);
}

// Frames render into outputs of other widths through the same kernels.
TEST(SampleKernelsEdges, FrameOutputsOfOtherWidths) {
    const std::vector<uint8_t> u8 = {0, 7, 255};
    std::vector<uint16_t> u16(3, 1000);
    // The copy must replace the 1000s already in the output, while the addition after it builds on
    // the copied values: 255 + 255 = 510, beyond what a byte holds.
    CopySamples(u8.data(), u8.size(), u16.data());
    EXPECT_EQ(u16, (std::vector<uint16_t>{0, 7, 255}));
    AddSamples(u8.data(), u8.size(), u16.data());
    EXPECT_EQ(u16, (std::vector<uint16_t>{0, 14, 510}));

    const std::vector<uint16_t> wide = {0x1234, 0xFFFF};
    std::vector<uint8_t> low(2);
    // A copy into a narrower type keeps the low byte and does not limit: 0x1234 becomes 0x34.
    CopySamples(wide.data(), wide.size(), low.data());
    EXPECT_EQ(low, (std::vector<uint8_t>{0x34, 0xFF}));

    const std::vector<uint16_t> samples = {1123, 1127, 99};
    std::vector<uint32_t> shifted(3);
    // The limit of 255 belongs to the conversion and holds in a 32-bit output too: (1127 - 100) >>
    // 2 is 256 and comes out as 255.
    ShiftTo8Bit(samples.data(), samples.size(), 1, 100, 2, shifted.data());
    EXPECT_EQ(shifted, (std::vector<uint32_t>{255, 255, 0}));
}

// The blocked loops have a body and a tail; every run length up to a few blocks, with the
// output at the input's own memory (the en-face plane converts in place), matches the
// sample-by-sample result.
TEST(SampleKernelsEdges, RunsOfEveryLengthAlsoInPlace) {
    const LookupTable table = DistinctTable();
    std::mt19937 random(3);
    // Length 0 is included, where the vector's data pointer may be null and nothing may be
    // written.
    for (size_t n = 0; n <= 50; ++n) {
        std::vector<uint16_t> in(n);
        for (auto& s : in) s = static_cast<uint16_t>(random());
        for (int k : {1, 4, 15}) {
            // The kernel overwrites its own input, so each run works on a copy and `in` stays
            // whole for the reference. Output byte i never reaches a later sample, since sample i
            // + 1 starts at byte 2i + 2; a block must still be read before its bytes are written.
            std::vector<uint16_t> buffer = in;
            auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
            ShiftTo8Bit(buffer.data(), n, 1, 1000, k, bytes);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], RefShift(in[i], 1, 1000, k)) << n << " " << i;
        }
        std::vector<uint16_t> buffer = in;
        auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
        LookupTo8Bit(buffer.data(), n, 1, table, bytes);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], table[in[i]]) << n << " " << i;
    }
}

}  // namespace
}  // namespace zolvo

namespace zolvo {
namespace {

// Runs at the extremes of the type, long enough that a 32-bit sum of 16-bit samples would
// leave its range, across the 65,536-sample blocks of the partial sums and off the 8-sample
// steps of a vector loop, from an aligned and an unaligned start. Against the run's sum in
// 128 bits (modulo 2^64 for 64-bit samples, whose sums wrap).
TYPED_TEST(SampleKernelsTest, SumsAreExactAtTheExtremesOfLongRuns) {
    using T = TypeParam;
    using Lim = std::numeric_limits<T>;
    using Sum = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // Three full blocks and a tail of 13, which is one step of eight and five single samples. For
    // uint16_t at its maximum, 65537 samples sum to exactly 4294967295, the largest 32-bit value,
    // and the run of 65544 goes past it.
    constexpr size_t kLongest = 3 * 65536 + 13;
    const struct Pattern {
        const char* name;
        std::function<T(size_t)> value;
    } patterns[] = {
        {"maximum", [](size_t) { return Lim::max(); }},
        {"minimum", [](size_t) { return Lim::min(); }},
        {"maximum and minimum", [](size_t i) { return i % 2 ? Lim::min() : Lim::max(); }},
        {"minimum every 7th", [](size_t i) { return i % 7 ? Lim::max() : Lim::min(); }},
        {"scattered", [](size_t i) { return static_cast<T>(i * 0x9E3779B97F4A7C15ull); }},
    };
    for (const Pattern& p : patterns) {
        // The extra element keeps the longest run inside the vector when it starts at index 1.
        std::vector<T> in(kLongest + 1);
        for (size_t i = 0; i < in.size(); ++i) in[i] = p.value(i);
        for (size_t start : {0, 1})
            for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{65535}, size_t{65536},
                             size_t{65537}, size_t{65536 + 8}, kLongest}) {
                Wide exact = 0;
                for (size_t i = start; i < start + n; ++i) exact += in[i];
                // Converting the exact sum to the 64-bit type reduces it modulo 2^64, which
                // matches the wrap expected of 64-bit samples and leaves sums of narrower types
                // unchanged.
                EXPECT_EQ(SumSamples<Sum>(in.data() + start, n), static_cast<Sum>(exact))
                    << p.name << ", " << n << " samples from " << start;
            }
    }
}

}  // namespace
}  // namespace zolvo
