/*
 * Checks images that view sample memory they do not own, laid out as consecutive A-scans, by
 * cropping, averaging, converting, slicing and reducing them to en-face means. Most tests run once
 * per integer sample type on a 5 by 12 fixture image with a filled header; the tests after them
 * use fixed types for sums, type codes and factories. An averaged request runs in a set order:
 * Crop resolves the request, BeginAverage writes the first sums into the caller's memory, earlier
 * images are added, and Convert divides the sums back. Output buffers often carry guard elements,
 * so a write past the window shows up, and refused calls are checked to leave memory as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/ContiguousImage.h"
#include "core/LookupTableList.h"
#include "core/SampleKernels.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

// Runs `call` and checks that it throws `code`, bare or with `detail`.
void ExpectBare(const std::function<void()>& call, ZoErr code) {
    try {
        call();
        // Records a failure without leaving the helper, so a test that lists several calls still
        // runs the rest of them.
        ADD_FAILURE() << "no throw, expected " << code;
    } catch (ZoErr e) {
        // Only an exception of type ZoErr is caught here. One that carries a detail text has
        // another type, passes through and fails the test, which keeps the two ways of reporting
        // an error apart.
        EXPECT_EQ(e, code);
    }
}

// Compares the detail for exact equality, so an empty string demands an error with no text rather
// than accepting whatever text comes with the code.
void ExpectMessage(const std::function<void()>& call, ZoErr code, const std::string& detail) {
    try {
        call();
        ADD_FAILURE() << "no throw, expected " << code << " " << detail;
    } catch (const ZoErrorMessage& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.detail, detail);
    }
}

// Compares what an operation has to carry over unchanged. Width, A-scan length, sample pointer and
// byte order are left out, because cropping, averaging and conversion may change them; each test
// checks those itself.
void ExpectSameHeader(const BaseImage& a, const BaseImage& b) {
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_EQ(a.microseconds, b.microseconds);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.pipeline_mode, b.pipeline_mode);
    // Compares the packet header as raw bytes, so a field added to it later is covered without a
    // change here.
    EXPECT_EQ(std::memcmp(&a.last_packet_header, &b.last_packet_header, sizeof(PacketHeader)), 0);
    EXPECT_EQ(a.forced_trigger_frame, b.forced_trigger_frame);
    EXPECT_EQ(a.trigger_too_fast, b.trigger_too_fast);
    EXPECT_EQ(a.burst_record, b.burst_record);
    EXPECT_EQ(a.contiguous, b.contiguous);
}

RequestPrefs Request(int32_t first_row, int32_t row_count, int32_t first_column, int32_t column_count) {
    // Value initialisation zeroes the preferences that are not parameters, so a request starts
    // with to8bit_shift 0, to8bit_offset 0 and no alternate shift until a test sets them.
    RequestPrefs request{};
    request.first_row = first_row;
    request.row_count = row_count;
    request.first_column = first_column;
    request.column_count = column_count;
    return request;
}

// Tables that tell entries and the two tables apart.
void LoadDistinctTables(LookupTableList& list) {
    for (size_t t = 0; t < 2; ++t) {
        auto table = std::make_shared<LookupTable>();
        // Cut to a byte, i * 7 alone repeats after 256 entries; i >> 9 moves the pattern on by one
        // for every further 512. Entry 1 holds 7 in table 0 and 107 in table 1, so reading the
        // wrong table gives a different byte.
        for (size_t i = 0; i < table->size(); ++i) (*table)[i] = static_cast<uint8_t>(i * 7 + t * 100 + (i >> 9));
        list.Replace(t, table);
    }
}

template <typename T>
using Image = TypedContiguousImage<T>;

// A small image with a header worth copying and samples that differ everywhere.
template <typename T>
class ContiguousImageTest : public ::testing::Test {
protected:
    // W counts the A-scans and L the samples in each. They differ so that code which mixes up the
    // two strides reads the wrong samples.
    static constexpr int32_t W = 5;
    static constexpr int32_t L = 12;

    // The image starts without samples and is then pointed at the vector of the fixture. It
    // borrows that memory, so a test sees writes made through the image in `samples` and can swap
    // the pointer without freeing anything.
    ContiguousImageTest() : samples(W * L), image(nullptr, 1) {
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < L; ++j) samples[i * L + j] = Value(i, j);
        image.data = samples.data();
        image.width = W;
        image.ascan_length = L;
        // The header values from here on are non-zero or true, so a field that an operation
        // forgets to copy differs from a zeroed one.
        image.number = 42;
        image.seconds = 1700000000;
        image.microseconds = 123456;
        image.channel = 2;
        image.pipeline_mode = 3;
        image.last_packet_header.frame_number = 99;
        image.last_packet_header.trailer = 0xBEEF;
        image.forced_trigger_frame = 17;
        image.trigger_too_fast = true;
        image.burst_record = true;
        image.contiguous = true;
    }

    // -50..49 for signed types, 100..199 for unsigned ones: every type holds them.
    static T Value(int i, int j) {
        // Sample j of A-scan i. Only two sums exceed 99, and they wrap to 2 and 7, which no other
        // position yields: Value(4, 11) starts from 107, becomes 7 and ends as -43 in signed types
        // and 107 in unsigned ones.
        const int v = (i * 13 + j * 5) % 100;
        return static_cast<T>(std::is_signed_v<T> ? v - 50 : v + 100);
    }

    std::vector<T> samples;
    Image<T> image;
};

using SampleTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;
TYPED_TEST_SUITE(ContiguousImageTest, SampleTypes);

// Crop narrows rows only: the column window of the request is left for later steps, so the A-scan
// length stays at L even in the case that asks for columns 3 to 6.
TYPED_TEST(ContiguousImageTest, CropMovesTheStartAndKeepsTheStride) {
    using T = TypeParam;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    // Each case pairs a request with the rows it must resolve to. A row_count of 0 takes the
    // remaining rows, a start beyond the image is pulled back to the last row, and a count of 100
    // from row 1 is cut to 4. The last case takes half of 5 rows, cut from 2.5 to 2.
    struct Case {
        RequestPrefs request;
        int32_t first_row, row_count;
    } cases[] = {
        {Request(0, 0, 0, 0), 0, W},       {Request(2, 2, 3, 4), 2, 2},     {Request(W + 5, 0, 0, 0), W - 1, 1},
        {Request(1, 100, 0, 0), 1, W - 1}, {Request(0, -5000, 0, 0), 0, 2},  // (1 - 0.5) x 5 = 2.5
    };
    // Taken by value because Crop writes the resolved rows back into the request it is given; the
    // checks below read them from there.
    for (auto c : cases) {
        const auto cropped = this->image.Crop(c.request);
        const auto* typed = dynamic_cast<const Image<T>*>(cropped.get());
        ASSERT_NE(typed, nullptr);
        // The crop shares the memory of the source. For first_row 2 it starts 2 x 12 = 24 samples
        // in, with nothing copied.
        EXPECT_EQ(typed->data, this->samples.data() + c.first_row * L);
        EXPECT_EQ(typed->width, c.row_count);
        EXPECT_EQ(typed->ascan_length, L);
        EXPECT_EQ(typed->little_endian, 1);
        EXPECT_EQ(c.request.first_row, c.first_row);
        EXPECT_EQ(c.request.row_count, c.row_count);
        ExpectSameHeader(*typed, this->image);
    }
}

TYPED_TEST(ContiguousImageTest, AnImageWithoutSamplesCropsAndClonesWithoutSamples) {
    this->image.data = nullptr;
    // Row 3 matters here: adding its offset to a null pointer would give a non-null address, and
    // later checks for missing samples would then let it through.
    RequestPrefs request = Request(3, 1, 0, 0);
    const auto cropped = this->image.Crop(request);
    EXPECT_EQ(static_cast<const Image<TypeParam>&>(*cropped).data, nullptr);
    EXPECT_EQ(cropped->width, 1);
    ExpectBare([&] { cropped->GetData(); }, DATA_INCOMPLETE);
}

// Memory, sizes and window are valid in each call, so the missing samples are the only reason to
// fail. Operations report DATA_NOT_IN_BUFFER, while asking for the pointer itself reports
// DATA_INCOMPLETE.
TYPED_TEST(ContiguousImageTest, OperationsOnAnImageWithoutSamplesFailBeforeTouchingMemory) {
    this->image.data = nullptr;
    // 1,024 elements of 8 bytes give the 8,192 bytes passed below, more than the 60 samples of the
    // window need even as 64-bit sums.
    std::vector<uint64_t> memory(1024);
    const RequestPrefs whole = Request(0, TestFixture::W, 0, TestFixture::L);
    const LookupTableList luts;
    ExpectBare([&] { this->image.BeginAverage(memory.data(), 8192, whole); }, DATA_NOT_IN_BUFFER);
    ExpectBare([&] { this->image.Accumulate(memory.data(), 8192, whole); }, DATA_NOT_IN_BUFFER);
    ExpectBare([&] { this->image.Convert(memory.data(), 8192, whole, luts, 1); }, DATA_NOT_IN_BUFFER);
    ExpectBare([&] { this->image.CopyAScan(memory.data(), 0, 1, 0); }, DATA_NOT_IN_BUFFER);
    ExpectBare([&] { this->image.ExtractCutPlane(memory.data(), 0, 1, 0); }, DATA_NOT_IN_BUFFER);
    ExpectBare([&] { this->image.ComputeEnfaceMean(0, 4); }, DATA_NOT_IN_BUFFER);
    ExpectBare([&] { this->image.GetData(); }, DATA_INCOMPLETE);
    // The buffer started as zeros and still holds them, so no call wrote before it failed.
    EXPECT_EQ(memory, std::vector<uint64_t>(1024));
}

// The window is columns 3 to 7. The sums are packed, so their A-scans lie 5 elements apart, not
// the 12 of the source.
TYPED_TEST(ContiguousImageTest, BeginAverageAndAccumulateFillThePackedWindow) {
    using T = TypeParam;
    using A = AccumulatorType<T>;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    RequestPrefs request = Request(0, 0, 3, 5);
    const auto cropped = this->image.Crop(request);
    // The odd start value shows that BeginAverage overwrites rather than adds. The one extra
    // element is a guard; the byte size passed below leaves it out.
    std::vector<A> acc(W * 5 + 1, A{123});
    const auto sums = cropped->BeginAverage(acc.data(), (acc.size() - 1) * sizeof(A), request);
    const auto* typed = dynamic_cast<const Image<A>*>(sums.get());
    ASSERT_NE(typed, nullptr);
    // The returned image is a view of the caller's accumulator, so `acc` has to outlive it.
    EXPECT_EQ(typed->data, acc.data());
    EXPECT_EQ(typed->width, W);
    EXPECT_EQ(typed->ascan_length, 5);
    EXPECT_EQ(typed->little_endian, 1);
    ExpectSameHeader(*typed, this->image);

    cropped->Accumulate(acc.data(), (acc.size() - 1) * sizeof(A), request);
    // BeginAverage stores each sample and Accumulate adds the same one again, so each sum is twice
    // the sample. Source index i * L + 3 + j maps to packed index i * 5 + j: sample 3 of A-scan 1
    // goes from 15 to 5.
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < 5; ++j) ASSERT_EQ(acc[i * 5 + j], A(2 * A(this->samples[i * L + 3 + j]))) << i << "," << j;
    EXPECT_EQ(acc.back(), A{123});
}

TYPED_TEST(ContiguousImageTest, AnAccumulatorOneByteShortIsRefusedAndUntouched) {
    using A = AccumulatorType<TypeParam>;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    const RequestPrefs whole = Request(0, W, 0, L);
    std::vector<A> acc(W * L, A{9});
    // The limit is a byte count, not an element count: 60 sums of 2 bytes need 120, and 119 must
    // be refused.
    const uint64_t short_by_one = acc.size() * sizeof(A) - 1;
    ExpectMessage([&] { this->image.BeginAverage(acc.data(), short_by_one, whole); }, INSUFFICIENT_ALLOCATION, "");
    ExpectMessage([&] { this->image.Accumulate(acc.data(), short_by_one, whole); }, INSUFFICIENT_ALLOCATION, "");
    // A null accumulator is refused with the same code as one that is too small, even though the
    // stated size would do.
    ExpectMessage([&] { this->image.BeginAverage(nullptr, acc.size() * sizeof(A), whole); }, INSUFFICIENT_ALLOCATION,
                  "");
    EXPECT_EQ(acc, std::vector<A>(W * L, A{9}));
}

// to8bit_shift and the count together pick the form. Shift 0 with count 1 copies the samples as
// they are, shift 0 with a larger count divides into the narrower type, a positive shift gives 8
// bits through shift and offset, and -1 and -2 give 8 bits through table 0 and table 1.
TYPED_TEST(ContiguousImageTest, ConvertWritesEachFormIntoThePackedWindow) {
    using T = TypeParam;
    using N = NarrowType<T>;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    LookupTableList luts;
    LoadDistinctTables(luts);
    // out_bytes is the size of one output sample, which the form decides. Several windows start
    // past column 0 or stop before the last column, so a conversion that ignores the window fails.
    struct Case {
        int16_t shift;
        uint16_t offset;
        int32_t count;
        int32_t first_column, column_count;
        size_t out_bytes;
    } cases[] = {
        {0, 0, 1, 0, L, sizeof(T)}, {0, 0, 1, 2, 7, sizeof(T)}, {0, 0, 2, 1, 9, sizeof(N)}, {0, 0, 10, 0, L, sizeof(N)},
        {1, 0, 1, 0, L, 1},         {3, 120, 1, 4, 3, 1},       {15, 0, 1, 0, L, 1},        {2, 65535, 3, 0, L, 1},
        {-1, 0, 1, 5, 7, 1},        {-2, 0, 1, 0, L, 1},        {-1, 0, 4, 0, L, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " offset " << c.offset << " count " << c.count
                                        << " columns " << c.first_column << "+" << c.column_count);
        RequestPrefs request = Request(0, 0, c.first_column, c.column_count);
        request.to8bit_shift = c.shift;
        request.to8bit_offset = c.offset;
        // Sized to the packed window plus 8 guard bytes: columns 4 to 6 in 8 bits take 5 x 3 = 15
        // bytes, so the buffer has 23. Convert is told about 15 only.
        std::vector<uint8_t> out(W * c.column_count * c.out_bytes + 8, 0xAA);
        const auto output = this->image.Convert(out.data(), out.size() - 8, request, luts, c.count);
        EXPECT_EQ(output->GetData(), out.data());
        EXPECT_EQ(output->GetBytesPerSample(), c.out_bytes);
        EXPECT_EQ(output->width, W);
        EXPECT_EQ(output->ascan_length, c.column_count);
        ExpectSameHeader(*output, this->image);
        const auto cnt = static_cast<uint8_t>(c.count);
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < c.column_count; ++j) {
                // The expected value comes from the same kernels, run on one sample at a time.
                // This checks the choice of form, the window and that a run over many samples
                // agrees with single ones; it does not check the arithmetic of the kernels.
                const T s = this->samples[i * L + c.first_column + j];
                const size_t at = static_cast<size_t>(i * c.column_count + j);
                if (c.shift == 0 && c.count == 1) {
                    ASSERT_EQ(reinterpret_cast<const T*>(out.data())[at], s);
                } else if (c.shift == 0) {
                    N expected{};
                    DivideSamples(&s, 1, cnt, &expected);
                    ASSERT_EQ(reinterpret_cast<const N*>(out.data())[at], expected);
                } else {
                    uint8_t expected = 0;
                    if (c.shift > 0)
                        ShiftTo8Bit(&s, 1, cnt, c.offset, c.shift, &expected);
                    else
                        LookupTo8Bit(&s, 1, cnt, *luts.Table(c.shift == -1 ? 0 : 1), &expected);
                    ASSERT_EQ(out[at], expected) << i << "," << j;
                }
            }
        // The 8 guard bytes still hold their fill, so nothing was written behind the last packed
        // A-scan.
        EXPECT_EQ(std::vector<uint8_t>(out.end() - 8, out.end()), std::vector<uint8_t>(8, 0xAA));
    }
}

// A big-endian image (the bytes of the same values in the other order) converts, averages
// and sums the device's values exactly as the host-order image does; an unconverted copy
// keeps its stored bytes and says they are big-endian.
TYPED_TEST(ContiguousImageTest, BigEndianImagesWorkOnTheDevicesValues) {
    using T = TypeParam;
    if (sizeof(T) == 1) GTEST_SKIP() << "8-bit samples have no byte order";
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    std::vector<T> stored(this->samples.size());
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = ByteSwapped(this->samples[i]);
    // The copy takes the header and the data pointer, so both have to be redirected below: the
    // pointer to the swapped samples and the flag to big-endian.
    Image<T> big = this->image;
    big.data = stored.data();
    big.little_endian = 0;
    LookupTableList luts;
    LoadDistinctTables(luts);

    // Shift 0 with count 1 is missing on purpose: that form keeps the stored byte order and would
    // differ between the two images. It is checked on its own after the loop.
    struct Case {
        int16_t shift;
        int32_t count;
    } cases[] = {{0, 2}, {0, 10}, {1, 1}, {3, 1}, {2, 3}, {-1, 1}, {-2, 1}, {-1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " count " << c.count);
        RequestPrefs request = Request(0, 0, 1, L - 2);
        request.to8bit_shift = c.shift;
        request.to8bit_offset = 120;
        // The two buffers start with different fills, so a part that both conversions skip shows
        // up as a difference.
        std::vector<uint8_t> from_host(W * L * 8, 0), from_big(W * L * 8, 0xEE);
        const auto a = this->image.Convert(from_host.data(), from_host.size(), request, luts, c.count);
        const auto b = big.Convert(from_big.data(), from_big.size(), request, luts, c.count);
        // Only the bytes of the packed window are compared; behind them the fills differ. With
        // 8-bit output that is 5 x 10 x 1 = 50 bytes of the 480.
        const size_t written = size_t{W} * static_cast<size_t>(L - 2) * a->GetBytesPerSample();
        EXPECT_TRUE(std::equal(from_host.begin(), from_host.begin() + written, from_big.begin()));
        EXPECT_EQ(b->GetBytesPerSample(), a->GetBytesPerSample());
    }

    RequestPrefs whole = Request(0, 0, 0, L);
    std::vector<T> copy(W * L);
    const auto raw = big.Convert(copy.data(), copy.size() * sizeof(T), whole, luts, 1);
    EXPECT_EQ(copy, stored);
    EXPECT_EQ(dynamic_cast<const Image<T>&>(*raw).little_endian, 0);

    using A = AccumulatorType<T>;
    std::vector<A> from_host(W * L), from_big(W * L);
    this->image.BeginAverage(from_host.data(), from_host.size() * sizeof(A), whole);
    this->image.Accumulate(from_host.data(), from_host.size() * sizeof(A), whole);
    big.BeginAverage(from_big.data(), from_big.size() * sizeof(A), whole);
    big.Accumulate(from_big.data(), from_big.size() * sizeof(A), whole);
    // The sums come out in host order for both images, which is why the accumulators can be
    // compared directly although their sources are stored differently.
    EXPECT_EQ(from_big, from_host);

    // Comes last because it overwrites sample 0 of each A-scan in both images. The mean has to be
    // written back in the byte order of its image, so swapping the big-endian samples must again
    // give the host-order ones.
    this->image.ComputeEnfaceMean(2, 9);
    big.ComputeEnfaceMean(2, 9);
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(ByteSwapped(stored[i]), this->samples[i]) << i;
}

TYPED_TEST(ContiguousImageTest, ConvertRefusesBadShiftsCountsWindowsAndRoom) {
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    const LookupTableList luts;
    std::vector<uint8_t> out(W * L * 8, 0x5A);
    // Builds a call for the Expect helpers to run. The numbers are captured by value, since they
    // are gone when the lambda returns; the buffer and the tables are captured by reference, so
    // writes would reach `out`.
    auto convert = [&](int16_t shift, int32_t count, int32_t first_column, int32_t column_count, uint64_t bytes) {
        return [=, this, &out, &luts] {
            RequestPrefs request = Request(0, 0, first_column, column_count);
            request.to8bit_shift = shift;
            this->image.Convert(out.data(), bytes, request, luts, count);
        };
    };
    // The nearest values outside the accepted range of -2 to 15, and the two ends of the type.
    for (int16_t shift : {16, -3, INT16_MIN, INT16_MAX})
        ExpectMessage(convert(shift, 1, 0, L, out.size()), INVALID_ARGUMENTS,
                      "request preference to8bit_shift is invalid");
    // Counts from 1 to 10 are accepted. 256 is tried because it would become 0 if it were cut to a
    // byte before the check.
    for (int32_t count : {0, -1, 11, 256})
        ExpectMessage(convert(0, count, 0, L, out.size()), INVALID_ARGUMENTS, "averaging count is invalid");
    // In order: a start before the A-scan, one column too many, a start just past the end, a
    // negative count, and a pair whose 32-bit sum would overflow, so that first + count could look
    // small.
    for (auto [first, count] : {std::pair{-1, 4}, {0, L + 1}, {L, 1}, {3, -1}, {INT32_MAX, INT32_MAX}})
        ExpectMessage(convert(4, 1, first, count, out.size()), INVALID_ARGUMENTS,
                      "request columns lie outside the image");
    // The room needed follows the output form: 60 x sizeof(T) bytes for a raw copy, 60 bytes for
    // 8-bit output. Each call offers one byte less.
    ExpectMessage(convert(0, 1, 0, L, uint64_t{W} * L * sizeof(TypeParam) - 1), INSUFFICIENT_ALLOCATION, "");
    ExpectMessage(convert(4, 1, 0, L, uint64_t{W} * L - 1), INSUFFICIENT_ALLOCATION, "");
    EXPECT_EQ(out, std::vector<uint8_t>(W * L * 8, 0x5A));

    // The shift is checked before the samples are.
    this->image.data = nullptr;
    ExpectMessage(convert(16, 1, 0, L, out.size()), INVALID_ARGUMENTS, "request preference to8bit_shift is invalid");
}

// The buffer's averaged request: crop of the newest image, BeginAverage, the earlier images
// accumulated in turn, then the sums divided back.
template <typename T>
std::vector<NarrowType<AccumulatorType<T>>> Average(const std::vector<std::vector<T>>& images, int32_t w, int32_t l,
                                                    std::vector<AccumulatorType<T>>& acc, bool alternate_shift) {
    using A = AccumulatorType<T>;
    using Out = NarrowType<A>;
    std::vector<Image<T>> views;
    for (const auto& samples : images) {
        // The image takes a pointer to mutable samples, hence the cast. The images are only read
        // here: results go to `acc` and `out`.
        Image<T> view(const_cast<T*>(samples.data()), 1);
        view.width = w;
        view.ascan_length = l;
        views.push_back(view);
    }
    RequestPrefs request = Request(0, 0, 0, 0);
    request.alternate_ascan_shift = alternate_shift ? 1 : 0;
    // Crop also resolves the row fields of `request`, and the calls below rely on that.
    const auto newest = views.back().Crop(request);
    acc.assign(size_t(w) * l, A{});
    auto sums = newest->BeginAverage(acc.data(), acc.size() * sizeof(A), request);
    // Walks back from the second newest image to the oldest. k counts the distance from the
    // newest, so the odd distances 1, 3 and so on take the shift when alternate shifting is
    // requested.
    for (size_t k = 1; k < views.size(); ++k) {
        // Each image gets a fresh copy, because AccumulateCropped writes the rows it used back
        // into its request; reusing one copy would carry the limits of one image over to the next.
        RequestPrefs earlier = request;
        sums->AccumulateCropped(views[views.size() - 1 - k], earlier, k % 2 == 1);
    }
    // The sums are packed from column 0 on, so the column window of the original request no longer
    // applies to them. The new window covers the whole A-scan of the sums.
    RequestPrefs whole = request;
    whole.first_column = 0;
    whole.column_count = sums->ascan_length;
    std::vector<Out> out(acc.size());
    const LookupTableList luts;
    // The divisor is the number of images added, the newest included.
    sums->Convert(out.data(), out.size() * sizeof(Out), whole, luts, static_cast<int32_t>(views.size()));
    // A narrower earlier image reduces the width of the sums. The means of the A-scans dropped
    // that way are cut off here.
    out.resize(size_t(sums->width) * l);
    return out;
}

TYPED_TEST(ContiguousImageTest, AveragingThreeImagesGivesTheTruncatedMean) {
    using T = TypeParam;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    std::vector<std::vector<T>> images(3, this->samples);
    // The three images hold s + 1, s + 4 and s + 7, so the sum is 3s + 12 and the mean s + 4. The
    // largest signed value, 49 + 7 = 56, and the largest unsigned one, 199 + 7 = 206, still fit in
    // 8 bits.
    for (size_t k = 0; k < images.size(); ++k)
        for (auto& s : images[k]) s = static_cast<T>(s + T(k * 3 + 1));
    std::vector<AccumulatorType<T>> acc;
    const auto mean = Average(images, W, L, acc, false);
    ASSERT_EQ(mean.size(), size_t(W * L));
    for (size_t i = 0; i < mean.size(); ++i) {
        const int64_t sum = int64_t(images[0][i]) + int64_t(images[1][i]) + int64_t(images[2][i]);
        ASSERT_EQ(int64_t(mean[i]), sum / 3) << i;
    }
}

TYPED_TEST(ContiguousImageTest, TenImagesAtTheExtremesDoNotWrapTheAccumulator) {
    using T = TypeParam;
    if constexpr (sizeof(T) == 8) {
        GTEST_SKIP() << "64-bit samples are averaged in their own type";
    } else {
        // Ten samples of 255 add up to 2,550 and ten of -128 to -1,280, both outside 8 bits. The
        // accumulator has to be wider than the sample for the mean to come back as the extreme
        // itself.
        for (T extreme : {std::numeric_limits<T>::max(), std::numeric_limits<T>::min()}) {
            const std::vector<std::vector<T>> images(10, std::vector<T>(6, extreme));
            std::vector<AccumulatorType<T>> acc;
            const auto mean = Average(images, 2, 3, acc, false);
            // The result can be compared with a vector of T because narrowing the accumulator type
            // leads back to the sample type.
            EXPECT_EQ(mean, std::vector<T>(6, extreme));
        }
    }
}

TYPED_TEST(ContiguousImageTest, TheAlternateShiftTakesEverySecondEarlierImageOneAScanOn) {
    using T = TypeParam;
    constexpr int32_t W = 4, L = 3;
    // Image k holds k + 1 in every sample of A-scan 0 and 10 (k + 1) elsewhere.
    std::vector<std::vector<T>> images;
    for (int k = 0; k < 2; ++k) {
        std::vector<T> samples(W * L, T((k + 1) * 10));
        for (int j = 0; j < L; ++j) samples[j] = T(k + 1);
        images.push_back(samples);
    }
    std::vector<AccumulatorType<T>> acc;
    // The sums in `acc` are checked rather than the returned means. Without the shift they would
    // be 2 + 1 = 3 in A-scan 0 and 20 + 10 = 30 in the other three.
    Average(images, W, L, acc, true);
    // Newest (k = 1) from A-scan 0, the earlier one from A-scan 1 on: the last A-scan gets
    // nothing from it.
    const std::vector<AccumulatorType<T>> expected = {2 + 10,  2 + 10,  2 + 10,  20 + 10, 20 + 10, 20 + 10,
                                                      20 + 10, 20 + 10, 20 + 10, 20,      20,      20};
    EXPECT_EQ(acc, expected);
}

TYPED_TEST(ContiguousImageTest, ANarrowerEarlierImageNarrowsTheAverage) {
    using T = TypeParam;
    std::vector<std::vector<T>> images = {std::vector<T>(3 * 4, T(6)), std::vector<T>(5 * 4, T(3))};
    Image<T> older(images[0].data(), 1), newest(images[1].data(), 1);
    older.width = 3, older.ascan_length = 4;
    newest.width = 5, newest.ascan_length = 4;
    RequestPrefs request = Request(0, 0, 0, 0);
    // Crop turns the row_count of 0 into 5, so the earlier image is asked for 5 A-scans and has
    // only 3.
    const auto cropped = newest.Crop(request);
    std::vector<AccumulatorType<T>> acc(5 * 4);
    auto sums = cropped->BeginAverage(acc.data(), acc.size() * sizeof(acc[0]), request);
    RequestPrefs earlier = request;
    sums->AccumulateCropped(older, earlier, false);
    // The average shrinks to the A-scans both images have, and the caller learns the new count
    // from its request. The sums of A-scans 0 to 2 are 3 + 6 = 9; those behind them no longer
    // belong to the image.
    EXPECT_EQ(sums->width, 3);
    EXPECT_EQ(earlier.row_count, 3);
    for (int i = 0; i < 3 * 4; ++i) EXPECT_EQ(acc[i], 9);
}

TYPED_TEST(ContiguousImageTest, CutPlaneCopiesAreExact) {
    using T = TypeParam;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    // `index` names the fixed coordinate and `first` the start along the other one. For CopyAScan
    // that is an A-scan and a sample, for ExtractCutPlane a sample position and an A-scan. Case
    // {false, L - 1, 2, 3} reads sample 11 of A-scans 3 and 4, the last ones there are.
    struct Case {
        bool ascan;  // CopyAScan, else ExtractCutPlane
        uint32_t index, count, first;
    } cases[] = {{true, 0, L, 0},  {true, W - 1, 4, 8},  {true, 2, 1, L - 1},
                 {false, 0, W, 0}, {false, L - 1, 2, 3}, {false, 5, 1, W - 1}};
    for (const auto& c : cases) {
        // One element more than is copied serves as a guard; its 7 must survive.
        std::vector<T> out(c.count + 1, T{7});
        if (c.ascan)
            this->image.CopyAScan(out.data(), c.index, c.count, c.first);
        else
            this->image.ExtractCutPlane(out.data(), c.index, c.count, c.first);
        for (uint32_t n = 0; n < c.count; ++n) {
            const T expected =
                c.ascan ? TestFixture::Value(c.index, c.first + n) : TestFixture::Value(c.first + n, c.index);
            ASSERT_EQ(out[n], expected) << c.ascan << " " << c.index << " " << n;
        }
        EXPECT_EQ(out.back(), T{7});
    }
}

// The limits are exclusive: an index equal to W or L is already outside. Start and count are
// checked together, so 10 samples from sample 3 are refused, as they would end at 13 of 12.
TYPED_TEST(ContiguousImageTest, CutPlanesOutsideTheImageAreRefused) {
    using T = TypeParam;
    constexpr uint32_t W = TestFixture::W, L = TestFixture::L;
    std::vector<T> out(64, T{7});
    const char* ascan = "A-scan range lies outside the image";
    const char* plane = "cut plane lies outside the image";
    ExpectMessage([&] { this->image.CopyAScan(out.data(), W, 1, 0); }, INVALID_ARGUMENTS, ascan);
    ExpectMessage([&] { this->image.CopyAScan(out.data(), 0, L - 2, 3); }, INVALID_ARGUMENTS, ascan);
    // In 32 bits UINT32_MAX + 2 wraps to 1 and would pass a plain comparison with L. The call for
    // A-scan UINT32_MAX below does the same: with a count of 1 its end wraps to 0.
    ExpectMessage([&] { this->image.CopyAScan(out.data(), 0, UINT32_MAX, 2); }, INVALID_ARGUMENTS, ascan);
    ExpectMessage([&] { this->image.ExtractCutPlane(out.data(), L, 1, 0); }, INVALID_ARGUMENTS, plane);
    ExpectMessage([&] { this->image.ExtractCutPlane(out.data(), 0, 2, W - 1); }, INVALID_ARGUMENTS, plane);
    ExpectMessage([&] { this->image.ExtractCutPlane(out.data(), 0, 1, UINT32_MAX); }, INVALID_ARGUMENTS, plane);
    // A count of 0 copies nothing, wherever it points.
    this->image.CopyAScan(out.data(), UINT32_MAX, 0, UINT32_MAX);
    this->image.ExtractCutPlane(out.data(), UINT32_MAX, 0, UINT32_MAX);
    EXPECT_EQ(out, std::vector<T>(64, T{7}));
}

TYPED_TEST(ContiguousImageTest, CloneKeepsHeaderAndByteOrderOverOtherMemory) {
    using T = TypeParam;
    this->image.little_endian = 0;
    // Holds 4 samples while the header describes 60, so the clone may only take over the pointer;
    // copying the samples would run past this memory.
    std::vector<T> other(4);
    const auto clone = this->image.CloneWithData(other.data());
    const auto* typed = dynamic_cast<const Image<T>*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->data, other.data());
    EXPECT_EQ(typed->little_endian, 0);
    EXPECT_EQ(typed->width, TestFixture::W);
    EXPECT_EQ(typed->ascan_length, TestFixture::L);
    ExpectSameHeader(*typed, this->image);
    // The source still views its own samples: cloning does not redirect it.
    EXPECT_EQ(this->image.data, this->samples.data());
    EXPECT_EQ(clone->GetBytesPerSample(), sizeof(T));
    EXPECT_FALSE(clone->IsCompressed());
}

// The divisor is the end of the range, not its length. For 8 to 760 that is 752 x 100 / 760 =
// 98.9, stored as 98. An empty range such as 100 to 100 stores 0.
TYPED_TEST(ContiguousImageTest, EnfaceMeanDividesTheRangeSumByItsEnd) {
    using T = TypeParam;
    constexpr int32_t W = 3, L = 1024;
    std::vector<T> samples(W * L, T{100});
    Image<T> image(samples.data(), 1);
    image.width = W;
    image.ascan_length = L;
    struct Case {
        int32_t first, end;
        T mean;
    } cases[] = {{8, 760, T{98}}, {0, L, T{100}}, {100, 100, T{0}}, {0, 1, T{100}},
                 // Ends beyond the A-scan end with it: (1,024 - 8) x 100 / 1,024 and 24 x 100 / 1,024.
                 {8, 2000, T{99}}, {1000, INT32_MAX, T{2}}};
    for (const auto& c : cases) {
        // Refilled for each case, because the mean replaces sample 0 of each A-scan and would
        // otherwise enter the next sum that starts at 0.
        std::fill(samples.begin(), samples.end(), T{100});
        image.ComputeEnfaceMean(c.first, c.end);
        for (int i = 0; i < W; ++i) {
            EXPECT_EQ(samples[i * L], c.mean) << c.first << ".." << c.end;
            // Counts the remaining samples of the A-scan that still hold 100; L - 1 of them means
            // that only sample 0 was written.
            EXPECT_EQ(std::count(samples.begin() + i * L + 1, samples.begin() + (i + 1) * L, T{100}), L - 1);
        }
    }
    // An end of 0 or less makes the call do nothing, and no error is raised even for a start of
    // INT32_MIN. This also keeps a zero divisor out.
    for (int32_t end : {0, -5, INT32_MIN}) {
        std::fill(samples.begin(), samples.end(), T{100});
        image.ComputeEnfaceMean(INT32_MIN, end);
        EXPECT_EQ(samples, std::vector<T>(W * L, T{100}));
    }
}

TYPED_TEST(ContiguousImageTest, EnfaceRangesOutsideTheAScanAreRefused) {
    constexpr int32_t L = TestFixture::L;
    // Refused are a negative start, a start behind the end and starts at or past the A-scan
    // length. {L, L + 1} would look like the empty range 12 to 12 if only the shortened end were
    // compared, yet it must fail.
    for (auto [first, end] :
         {std::pair{-1, 10}, {11, 10}, {INT32_MIN, INT32_MAX}, {L, L + 1}, {L + 5, 760}, {INT32_MAX - 1, INT32_MAX}})
        ExpectMessage([&] { this->image.ComputeEnfaceMean(first, end); }, INVALID_ARGUMENTS,
                      "en-face range lies outside the A-scan");
    for (int i = 0; i < TestFixture::W; ++i) EXPECT_EQ(this->image.data[i * L], TestFixture::Value(i, 0));
}

// The default range 8..760 on A-scans of 12 samples: samples 8 to 11 of each, divided by 12.
TYPED_TEST(ContiguousImageTest, EnfaceRangesEndingBeyondTheAScanEndWithIt) {
    using T = TypeParam;
    constexpr int32_t W = TestFixture::W, L = TestFixture::L;
    // Copied first, because the call replaces sample 0 in the memory that the expected sums and
    // the comparison below are taken from.
    const std::vector<T> before = this->samples;
    this->image.ComputeEnfaceMean(8, 760);
    for (int i = 0; i < W; ++i) {
        int64_t sum = 0;
        // For A-scan 0 of an unsigned type this is 140 + 145 + 150 + 155 = 590, and 590 / 12 gives
        // 49. Signed types have -10 - 5 + 0 + 5 = -10, which truncates to 0.
        for (int j = 8; j < L; ++j) sum += static_cast<int64_t>(before[i * L + j]);
        EXPECT_EQ(this->samples[i * L], static_cast<T>(sum / L)) << "A-scan " << i;
        EXPECT_TRUE(
            std::equal(before.begin() + i * L + 1, before.begin() + (i + 1) * L, this->samples.begin() + i * L + 1));
    }
}

// Sample types whose en-face sums are formed in partial sums narrower than the total.
using Wide = __int128;
template <typename T>
class EnfaceExtremesTest : public ::testing::Test {};
using PartialSumTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(EnfaceExtremesTest, PartialSumTypes);

// Means of A-scans of 70,000 samples at the extremes of the type (a 32-bit sum of 16-bit ones
// would overflow), stored in either byte order, and of many short A-scans, each its own
// value: only sample 0 of each A-scan changes, to the mean computed in 128 bits.
TYPED_TEST(EnfaceExtremesTest, MeansAreExactForLongAndManyAScans) {
    using T = TypeParam;
    using Lim = std::numeric_limits<T>;
    // `value` gives a sample as a host-order number. In "long, both" the minimum falls on every
    // third sample, at a different offset in each of the three A-scans. In "many short" the odd
    // samples hold a * 977 cut to the type and the even ones an extreme chosen by whether the
    // A-scan number is odd, so neighbouring A-scans have different sums.
    const struct Case {
        const char* name;
        int32_t ascans, length, first;
        std::function<T(int32_t ascan, int32_t sample)> value;
    } cases[] = {
        {"long, maximum", 3, 70000, 8, [](int32_t, int32_t) { return Lim::max(); }},
        {"long, minimum", 3, 70000, 8, [](int32_t, int32_t) { return Lim::min(); }},
        {"long, both", 3, 70000, 0, [](int32_t a, int32_t j) { return (a + j) % 3 ? Lim::max() : Lim::min(); }},
        {"many short", 400, 12, 1,
         [](int32_t a, int32_t j) { return j % 2 ? static_cast<T>(a * 977) : (a % 2 ? Lim::max() : Lim::min()); }},
    };
    for (const Case& c : cases)
        for (int32_t little_endian : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (little_endian ? ", little-endian" : ", big-endian"));
            // Turns a value into the form it has in memory; used both to fill the image and to
            // state the expected mean.
            const auto stored = [&](T v) { return little_endian ? v : ByteSwapped(v); };
            std::vector<T> samples(static_cast<size_t>(c.ascans) * static_cast<size_t>(c.length));
            for (int32_t a = 0; a < c.ascans; ++a)
                for (int32_t j = 0; j < c.length; ++j)
                    samples[static_cast<size_t>(a) * c.length + j] = stored(c.value(a, j));
            const std::vector<T> before = samples;
            Image<T> image(samples.data(), little_endian);
            image.width = c.ascans;
            image.ascan_length = c.length;
            image.ComputeEnfaceMean(c.first, c.length);
            // Wrong means are counted in full but only the first four are printed, so a general
            // failure does not flood the log with 400 A-scans.
            int wrong = 0;
            for (int32_t a = 0; a < c.ascans; ++a) {
                Wide sum = 0;
                // Sums the generated values, not the buffer: the buffer may be byte-swapped, and
                // its sample 0 has already been replaced by the mean.
                for (int32_t j = c.first; j < c.length; ++j) sum += c.value(a, j);
                const size_t at = static_cast<size_t>(a) * c.length;
                if (samples[at] != stored(static_cast<T>(sum / c.length)) && ++wrong < 5)
                    ADD_FAILURE() << "A-scan " << a;
                if (!std::equal(samples.begin() + at + 1, samples.begin() + at + c.length, before.begin() + at + 1))
                    ADD_FAILURE() << "A-scan " << a << " changed beyond sample 0";
            }
            EXPECT_EQ(wrong, 0);
        }
}

TEST(ContiguousImageEdges, EnfaceSumsOf8BitSamplesDoNotWrap) {
    std::vector<uint8_t> samples(1000, 255);
    Image<uint8_t> image(samples.data(), 1);
    image.width = 1;
    image.ascan_length = 1000;
    // The sum is 1,000 x 255 = 255,000. Kept in 16 bits it would wrap to 58,392 and give a mean of
    // 58.
    image.ComputeEnfaceMean(0, 1000);
    EXPECT_EQ(samples[0], 255);
}

TEST(ContiguousImageEdges, ConvertCasesOfTheRequestPath) {
    const LookupTableList luts;
    std::vector<uint16_t> samples(4 * 200);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i);
    Image<uint16_t> image(samples.data(), 1);
    image.width = 4;
    image.ascan_length = 200;

    // Raw 16 bits of columns [10, 110).
    RequestPrefs request = Request(0, 0, 10, 100);
    // Room for 4 A-scans of 100 columns. The crop keeps the full 200-sample A-scans, and Convert
    // then takes the column window from the same request.
    std::vector<uint16_t> raw(400);
    const auto cropped = image.Crop(request);
    const auto copy = cropped->Convert(raw.data(), raw.size() * 2, request, luts, 1);
    EXPECT_EQ(copy->GetDataType(), DATA_U16_LE);
    EXPECT_EQ(copy->width, 4);
    EXPECT_EQ(copy->ascan_length, 100);
    // Each source sample holds its own index. Element 100 is the first of A-scan 1, so 200 + 10 =
    // 210; element 399 is the last of A-scan 3, so 600 + 109 = 709.
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[100], 210);
    EXPECT_EQ(raw[399], 709);

    // A uint16 accumulator of three 8-bit images divides back into 8 bits.
    uint16_t sum = 600;
    Image<uint16_t> acc(&sum, 1);
    acc.width = acc.ascan_length = 1;
    uint8_t mean = 0;
    const auto narrowed = acc.Convert(&mean, 1, Request(0, 0, 0, 1), luts, 3);
    EXPECT_EQ(mean, 200);
    EXPECT_EQ(narrowed->GetDataType(), DATA_U8);

    // An int32 accumulator divides back into int16 data, reported as such.
    int32_t sums[2] = {-7, 9};
    Image<int32_t> wide(sums, 1);
    wide.width = 1;
    wide.ascan_length = 2;
    int16_t halves[2] = {};
    EXPECT_EQ(wide.Convert(halves, 4, Request(0, 0, 0, 2), luts, 2)->GetDataType(), DATA_I16_LE);
    // Division truncates toward zero: -7 / 2 gives -3, not -4, and 9 / 2 gives 4.
    EXPECT_EQ(halves[0], -3);
    EXPECT_EQ(halves[1], 4);
}

// The en-face plane converts its own memory: the output starts where the input does.
TEST(ContiguousImageEdges, ConvertInPlace) {
    const LookupTableList luts;
    for (int16_t shift : {0, 2, -1}) {
        std::vector<uint16_t> samples(3 * 37);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 401);
        // The expected values need a copy, because the conversion overwrites its own input.
        const std::vector<uint16_t> original = samples;
        Image<uint16_t> image(samples.data(), 1);
        image.width = 3;
        image.ascan_length = 37;
        RequestPrefs request = Request(0, 0, 0, 37);
        request.to8bit_shift = shift;
        // With 8-bit output, sample i is read at byte 2i and written at byte i, so working from
        // front to back does not overwrite input that is still needed. The order inside the
        // conversion matters for this test.
        image.Convert(samples.data(), samples.size() * 2, request, luts, 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
        for (size_t i = 0; i < original.size(); ++i) {
            // Sample 1 is 401: shift 0 keeps it, shift 2 gives 100 and table 0 gives its high
            // byte, 1. The last sample, 44,110, gives 11,027 after the shift and is capped at 255.
            // `luts` was not loaded here, so the table must map to the high byte by default.
            if (shift == 0)
                ASSERT_EQ(samples[i], original[i]);
            else if (shift == 2)
                ASSERT_EQ(bytes[i], std::min(original[i] >> 2, 255)) << i;
            else
                ASSERT_EQ(bytes[i], original[i] >> 8) << i;
        }
    }
}

TEST(ContiguousImageEdges, AveragedImagesMustShareSampleWidthAndAScanLength) {
    // Both shapes hold 24 samples, 4 by 6 and 6 by 4, so comparing only the total size would not
    // tell them apart.
    std::vector<uint8_t> a(4 * 6, 1), b(4 * 6, 2);
    std::vector<uint32_t> wide(4 * 6, 3);
    std::vector<uint16_t> acc(4 * 6);
    Image<uint8_t> newest(a.data(), 1);
    newest.width = 4, newest.ascan_length = 6;
    Image<uint8_t> shorter(b.data(), 1);
    shorter.width = 6, shorter.ascan_length = 4, shorter.number = 5;
    Image<uint32_t> other_type(wide.data(), 1);
    other_type.width = 4, other_type.ascan_length = 6, other_type.number = 6;

    RequestPrefs request = Request(0, 0, 0, 0);
    // The crop is a temporary that is gone after this statement. The sums stay usable because they
    // view `acc`, not the crop.
    auto sums = newest.Crop(request)->BeginAverage(acc.data(), acc.size() * 2, request);
    RequestPrefs earlier = request;
    ExpectMessage([&] { sums->AccumulateCropped(shorter, earlier, false); }, DATA_FORMAT_CHANGED,
                  "image 5 differs from the average in sample type or A-scan length");
    earlier = request;
    ExpectMessage([&] { sums->AccumulateCropped(other_type, earlier, false); }, DATA_FORMAT_CHANGED,
                  "image 6 differs from the average in sample type or A-scan length");
    // The sums still hold the samples of the newest image, so the shape and type checks come
    // before anything is added.
    EXPECT_EQ(acc, std::vector<uint16_t>(4 * 6, 1));
}

TEST(ContiguousImageEdges, AccumulatorTypesAndTheirCodes) {
    const RequestPrefs one = Request(0, 0, 0, 1);
    uint8_t u8 = 1;
    uint32_t u32 = 1;
    int8_t i8 = 1;
    uint16_t acc16 = 0;
    uint64_t acc64 = 0;
    int16_t acci16 = 0;
    Image<uint8_t> a(&u8, 1);
    Image<uint32_t> b(&u32, 1);
    Image<int8_t> c(&i8, 1);
    // Width and A-scan length belong to the base class, so images of different sample types can be
    // set up in one loop.
    for (BaseImage* image : std::initializer_list<BaseImage*>{&a, &b, &c}) image->width = image->ascan_length = 1;
    // 8-bit samples are summed in 16 bits with the sign kept, and 32-bit unsigned ones in 64 bits.
    // The sizes passed, 2 and 8 bytes, are exactly one sum.
    EXPECT_EQ(a.BeginAverage(&acc16, 2, one)->GetDataType(), DATA_U16_LE);
    EXPECT_EQ(c.BeginAverage(&acci16, 2, one)->GetDataType(), DATA_I16_LE);
    const auto sums64 = b.BeginAverage(&acc64, 8, one);
    EXPECT_EQ(sums64->GetBytesPerSample(), 8u);
    // There is no type code for 64-bit sums or for signed 8-bit samples, so asking for one throws.
    // Such images still work for averaging and report their sample size.
    ExpectBare([&] { sums64->GetDataType(); }, UNKNOWN_ERROR);
    ExpectBare([&] { c.GetDataType(); }, UNKNOWN_ERROR);
}

TEST(ContiguousImageEdges, FactoriesFollowTheCode) {
    // Codes that are not known, here 12 and 0xFFFFFFFF, fall back to unsigned 8-bit. Two codes may
    // lead to one type: 7 and 9 both report DATA_I32_LE.
    struct Case {
        uint32_t code;
        uint32_t reported;
        uint32_t bytes;
        int32_t little_endian;
    } cases[] = {{0, DATA_U8, 1, 1},     {1, DATA_U16_BE, 2, 0}, {2, DATA_U32_BE, 4, 0}, {3, DATA_I32_BE, 4, 0},
                 {4, DATA_I16_BE, 2, 0}, {5, DATA_U16_LE, 2, 1}, {6, DATA_U32_LE, 4, 1}, {7, DATA_I32_LE, 4, 1},
                 {8, DATA_I16_LE, 2, 1}, {9, DATA_I32_LE, 4, 1}, {12, DATA_U8, 1, 1},    {0xFFFFFFFF, DATA_U8, 1, 1}};
    uint64_t memory[4] = {};
    // Serves only as a header to copy from and has no samples. Its A-scan length of 9 differs from
    // the 77 requested below, so it is clear which of the two is used.
    Image<uint16_t> header(nullptr, 1);
    header.number = 8;
    header.width = 3;
    header.ascan_length = 9;
    header.channel = 1;
    header.burst_record = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A plain image gets an empty header apart from pipeline_mode, which is 6. The caller has
        // to set width and A-scan length before the image describes any samples.
        const auto plain = MakeContiguousImage(memory, c.code);
        EXPECT_EQ(plain->GetDataType(), c.reported);
        EXPECT_EQ(plain->GetBytesPerSample(), c.bytes);
        EXPECT_EQ(plain->GetData(), memory);
        EXPECT_EQ(plain->pipeline_mode, 6);
        EXPECT_EQ(plain->number, 0);
        EXPECT_EQ(plain->width, 0);
        EXPECT_EQ(plain->ascan_length, 0);
        EXPECT_FALSE(plain->burst_record);

        // Takes header and width from the given image, but sample type and A-scan length from the
        // arguments. 3 A-scans of 77 samples would not fit in the 32 bytes of `memory`; that does
        // no harm, because the factory only wraps the pointer.
        const auto like = MakeContiguousImageLike(memory, header, c.code, 77);
        EXPECT_EQ(like->GetDataType(), c.reported);
        EXPECT_EQ(like->GetBytesPerSample(), c.bytes);
        EXPECT_EQ(like->ascan_length, 77);
        EXPECT_EQ(like->width, 3);
        ExpectSameHeader(*like, header);
    }
}

}  // namespace
}  // namespace zolvo
