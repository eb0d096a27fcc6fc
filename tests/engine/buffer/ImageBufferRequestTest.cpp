// Read side of the image buffer base: typed lookups, the mean image period, averaged
// retrieval and the three cut planes, including requests whose windows or sizes would
// reach past the images or the destination.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tests/engine/buffer/TestImageBuffer.h"

namespace zolvo::testing {
namespace {

// Fills a test image buffer with images whose samples are computed from their position, asks it
// for lookups, periods, averages or planes, and compares the output with values worked out by
// hand. Refusals go through ThrownBy, which turns the exception of one call into a code, a detail
// text and a `bare` flag to compare. Most groups are tables of cases run by one parameterised
// body. The cut plane tests share a fixture holding images 1 to 5, its request preferences and its
// destination, built anew for each test, so one test's changes to preferences or slot layout do
// not reach the next.
constexpr int32_t kWidth = 6;    // A-scans per image
// Ten samples keep j a single digit, so a tagged value can be read back: 3027 is image 3, A-scan
// 2, sample 7. A longer A-scan would let two positions of one image share a value.
constexpr int32_t kLength = 10;  // samples per A-scan

// Sample j of A-scan i of image k: every value tells where it came from.
uint16_t Tagged(uint32_t k, int32_t i, int32_t j) { return static_cast<uint16_t>(1000 * k + 10 * i + j); }

// The cast checks nothing, so the image must hold 16-bit samples, as those filled from Tagged do.
const uint16_t* Samples(const BaseImage& image) { return static_cast<const uint16_t*>(image.GetData()); }

// ---- Lookups ----

TEST(ImageBufferLookup, TypedLookupChecksKindAndNumber) {
    // The second argument gives a ring of four slots: images whose numbers differ by four share a
    // slot, which the tests on overwritten images rely on.
    TestImageBuffer buffer(0, 4);
    buffer.AddImages(2, kWidth, kLength, Tagged);
    EXPECT_EQ(buffer.FindContiguousImage(2)->number, 2);

    // Image 2 is present but holds 16-bit samples. A lookup for 8-bit ones fails with the same
    // code as an absent image, and only the missing detail text tells the two apart.
    const Thrown other_kind = ThrownBy([&] { buffer.FindImageAs<TypedContiguousImage<uint8_t>>(2); });
    EXPECT_EQ(other_kind.code, DATA_NOT_IN_BUFFER);
    EXPECT_TRUE(other_kind.bare);

    // The slot for image 6 is occupied, so finding something there is not enough: the lookup has
    // to compare the stored number with the requested one.
    const Thrown missing = ThrownBy([&] { buffer.FindContiguousImage(6); });  // slot of 2 holds image 2
    EXPECT_EQ(missing.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(missing.detail, "image 6");
}

// A lookup returns shared ownership. Reusing the slot drops only the buffer's share, so a caller
// can go on reading an image that can no longer be looked up.
TEST(ImageBufferLookup, HeldImageOutlivesItsSlot) {
    TestImageBuffer buffer(0, 4);
    buffer.AddImages(1, kWidth, kLength, Tagged);
    const std::shared_ptr<UntypedContiguousImage> held = buffer.FindContiguousImage(1);
    buffer.AddImages(5, kWidth, kLength, Tagged);  // image 5 takes the slot of image 1
    EXPECT_EQ(ThrownBy([&] { buffer.FindContiguousImage(1); }).detail, "image 1");
    EXPECT_EQ(held->number, 1);
    // Index 13 is A-scan 1, sample 3, so the value must still be 1013 and not the 5013 of the
    // image that took the slot.
    EXPECT_EQ(Samples(*held)[kLength + 3], Tagged(1, 1, 3));
}

// ---- Image period ----

// Images 1..count of one sample, stamped `step` microseconds apart from the first stamp.
void AddStampedImages(TestImageBuffer& buffer, uint32_t count, int32_t first_seconds, int32_t first_microseconds,
                      int64_t step) {
    // Stamps are computed in 64-bit microseconds and then split, so a step may carry into the
    // seconds. From 100 s and 999500 us in steps of 40, image 13 gets 100 s and 999980 us, image
    // 14 gets 101 s and 20 us. A count of zero adds nothing.
    for (uint32_t k = 1; k <= count; ++k) {
        const int64_t at = int64_t{first_seconds} * 1'000'000 + first_microseconds + (k - 1) * step;
        buffer.AddImage<uint16_t>(
            k, 1, 1, [](int32_t, int32_t) { return uint16_t{0}; }, static_cast<int32_t>(at / 1'000'000),
            static_cast<int32_t>(at % 1'000'000));
    }
}

struct PeriodCase {
    const char* name;
    int32_t first_seconds;
    int32_t first_microseconds;
    int64_t step_microseconds;  // between consecutive images
};

// Each case must come out as exactly the step it was built with, whatever the first stamp.
class ImagePeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(ImagePeriodTest, MeasuresTwentyFiveIntervals) {
    const PeriodCase& c = GetParam();
    TestImageBuffer buffer;
    // Twenty-six images are the fewest that give 25 intervals. At a 40 us step they span 1000 us,
    // and 1000 / 25 gives back 40.
    AddStampedImages(buffer, 26, c.first_seconds, c.first_microseconds, c.step_microseconds);
    EXPECT_DOUBLE_EQ(buffer.ImagePeriod(), static_cast<double>(c.step_microseconds));
}

// The last argument turns each case's name into the test's name. GoogleTest requires these to be
// unique within the suite and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stamps, ImagePeriodTest,
                         ::testing::Values(PeriodCase{"forty_microseconds", 100, 0, 40},
                                           PeriodCase{"across_a_second", 100, 999'500, 40},
                                           // 25 intervals of 200 s: the span overflows int32 microseconds.
                                           PeriodCase{"images_minutes_apart", 1'000, 0, 200'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoPeriodCase {
    const char* name;
    uint32_t images;
    int64_t step_microseconds;
    const char* detail;
};

// The refusals share one error code, so the detail text is what tells too few images from unusable
// stamps.
class NoImagePeriodTest : public ::testing::TestWithParam<NoPeriodCase> {};

TEST_P(NoImagePeriodTest, IsRefusedWithItsReason) {
    const NoPeriodCase& c = GetParam();
    TestImageBuffer buffer;
    AddStampedImages(buffer, c.images, 100, 0, c.step_microseconds);
    const Thrown thrown = ThrownBy([&] { buffer.ImagePeriod(); });
    EXPECT_EQ(thrown.code, DATA_RATE_UNAVAILABLE);
    EXPECT_EQ(thrown.detail, c.detail);
}

// Twenty-five images give just 24 intervals and mark the edge of the first refusal. With equal
// stamps there are enough images but the span is zero, which is reported as an error and not as a
// period of 0.
INSTANTIATE_TEST_SUITE_P(
    Refusals, NoImagePeriodTest,
    ::testing::Values(NoPeriodCase{"twenty_five_images", 25, 40, "More images needed for accurate estimate."},
                      NoPeriodCase{"no_images", 0, 40, "More images needed for accurate estimate."},
                      NoPeriodCase{"equal_stamps", 26, 0, "Timestamp info unavailable."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Averaging ----

struct AverageCase {
    // The mean runs backwards from the requested image: image 4 with count 2 gives (400 + 300) / 2
    // = 350, and image 12 with count 25 is cut to ten images, 1200 down to 300, giving 750.
    const char* name;
    uint32_t number;
    uint32_t count;
    // Limits on the count itself, at least 1 and at most 10, are written back to the request.
    // Running out of images at number 1 is not: image 3 with count 10 averages three images to 200
    // and still leaves 10.
    uint32_t count_after;  // the corrected count left in the request
    uint16_t value;        // of every output sample; image k holds 100 k
};

class AveragedImageTest : public ::testing::TestWithParam<AverageCase> {};

TEST_P(AveragedImageTest, AveragesTheRightImagesWithTheRightDivisor) {
    const AverageCase& c = GetParam();
    TestImageBuffer buffer;
    buffer.AddImages(12, kWidth, kLength, [](uint32_t k, int32_t, int32_t) { return static_cast<uint16_t>(100 * k); });
    RequestPrefs prefs = DefaultPrefs();
    prefs.average_count = c.count;
    // The newest image is handed over already cropped to the request, while the earlier ones are
    // found by the averaging itself.
    const std::unique_ptr<BaseImage> cropped = buffer.FindContiguousImage(c.number)->Crop(prefs);
    std::vector<uint16_t> out(kWidth * kLength);
    const auto result = buffer.RequestAveragedImage(*cropped, out.data(), out.size() * 2, prefs);
    // The preferences are changed in place by the call, so this must be read after it.
    EXPECT_EQ(prefs.average_count, c.count_after);
    EXPECT_EQ(result->GetDataType(), DATA_U16_LE);
    EXPECT_EQ(result->width, kWidth);
    EXPECT_EQ(result->ascan_length, kLength);
    // Each image is constant, so a wrong set of images or a wrong divisor shows in every sample.
    EXPECT_EQ(out, std::vector<uint16_t>(out.size(), c.value));
}

INSTANTIATE_TEST_SUITE_P(Counts, AveragedImageTest,
                         ::testing::Values(AverageCase{"image_one_alone", 1, 5, 5, 100},
                                           AverageCase{"count_zero_alone", 5, 0, 1, 500},
                                           AverageCase{"count_one_alone", 5, 1, 1, 500},
                                           AverageCase{"count_two", 4, 2, 2, 350},
                                           AverageCase{"count_above_ten_is_ten", 12, 25, 10, 750},
                                           AverageCase{"stops_at_image_one", 3, 10, 10, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShiftCase {
    const char* name;
    // Zero turns the shift off. With 1, A-scan i of the output takes A-scan i + 1 of each shifted
    // image.
    uint8_t alternate_ascan_shift;
    // The division truncates: 6010 / 3 is stored as 2003 and 4100 / 3 as 1366. The last A-scan is
    // still divided by three although only two images contribute to it.
    std::vector<uint16_t> first_samples;  // sample 0 of each output A-scan
};

class AlternateShiftTest : public ::testing::TestWithParam<ShiftCase> {};

// Image k holds 1000 k + 10 i at A-scan i. Averaging image 3 over three images shifts image
// 2 (the first earlier one) by one A-scan and leaves image 1 in place; the last A-scan gets
// nothing from the shifted image.
TEST_P(AlternateShiftTest, ShiftsEverySecondEarlierImage) {
    const ShiftCase& c = GetParam();
    TestImageBuffer buffer;
    // With one sample per A-scan, the index into the output is the A-scan number.
    buffer.AddImages(3, kWidth, 1,
                     [](uint32_t k, int32_t i, int32_t) { return static_cast<uint16_t>(1000 * k + 10 * i); });
    RequestPrefs prefs = DefaultPrefs();
    prefs.average_count = 3;
    prefs.alternate_ascan_shift = c.alternate_ascan_shift;
    std::vector<uint16_t> out(kWidth);
    buffer.RequestImage(3, out.data(), out.size() * 2, prefs);
    EXPECT_EQ(out, c.first_samples);
}

INSTANTIATE_TEST_SUITE_P(Shift, AlternateShiftTest,
                         ::testing::Values(ShiftCase{"without_shift", 0, {2000, 2010, 2020, 2030, 2040, 2050}},
                                           // (6010 + 30 i) / 3; the last A-scan (3050 + 1050) / 3.
                                           ShiftCase{"with_shift", 1, {2003, 2013, 2023, 2033, 2043, 1366}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The average reaches back from image 5 to image 1, whose slot image 5 now occupies. The count is
// not shortened to the images still held: the request fails and names the one it could not find.
TEST(ImageBufferAverage, OverwrittenEarlierImageEndsTheRequest) {
    TestImageBuffer buffer(0, 4);
    for (uint32_t k = 2; k <= 5; ++k)
        buffer.AddImage<uint16_t>(k, kWidth, kLength, [](int32_t, int32_t) { return uint16_t{1}; });
    RequestPrefs prefs = DefaultPrefs();
    prefs.average_count = 5;
    std::vector<uint16_t> out(kWidth * kLength);
    const Thrown thrown = ThrownBy([&] { buffer.RequestImage(5, out.data(), out.size() * 2, prefs); });
    EXPECT_EQ(thrown.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(thrown.detail, "image 1");
}

TEST(ImageBufferAverage, AverageLargerThanDestinationIsRefused) {
    TestImageBuffer buffer;
    buffer.AddImages(3, kWidth, kLength, Tagged);
    RequestPrefs prefs = DefaultPrefs();
    prefs.average_count = 3;
    std::vector<uint16_t> out(kWidth * kLength + 4, 0xABCD);
    // The limit passed is 118 bytes where the mean needs 120. The vector itself is larger, so a
    // write that ignored the limit would land in valid memory and be seen by the comparison below.
    const uint64_t short_bytes = (kWidth * kLength - 1) * 2;
    EXPECT_EQ(ThrownBy([&] { buffer.RequestImage(3, out.data(), short_bytes, prefs); }).code, INSUFFICIENT_ALLOCATION);
    EXPECT_EQ(out, std::vector<uint16_t>(out.size(), 0xABCD));
}

// Two hosts averaging at once through the one scratch: each must get its own mean.
TEST(ImageBufferAverage, ConcurrentAveragesDoNotMix) {
    // Large images and many rounds make it likely that the two requests overlap in time.
    constexpr int32_t kBigWidth = 64;
    constexpr int32_t kBigLength = 1024;
    TestImageBuffer buffer;
    buffer.AddImages(20, kBigWidth, kBigLength,
                     [](uint32_t k, int32_t, int32_t) { return static_cast<uint16_t>(100 * k); });
    // The two threads average separate sets of images, 1 to 10 with mean 550 and 11 to 20 with
    // mean 1550, so a sum that took in the other's samples would miss the expected value. Each has
    // its own destination and its own error counter, leaving the buffer as the only shared object.
    auto averager = [&](uint32_t number, uint16_t expected, int& wrong) {
        std::vector<uint16_t> out(kBigWidth * kBigLength);
        for (int round = 0; round < 40; ++round) {
            RequestPrefs prefs = DefaultPrefs();
            prefs.average_count = 10;
            buffer.RequestImage(number, out.data(), out.size() * 2, prefs);
            for (uint16_t v : out) wrong += v != expected;
        }
    };
    int wrong_a = 0;
    int wrong_b = 0;
    // std::thread copies its arguments, so std::ref is needed for the count to reach the local
    // variable, which is read only after the join.
    std::thread a(averager, 10, uint16_t{550}, std::ref(wrong_a));
    std::thread b(averager, 20, uint16_t{1550}, std::ref(wrong_b));
    a.join();
    b.join();
    EXPECT_EQ(wrong_a, 0);
    EXPECT_EQ(wrong_b, 0);
}

// ---- Cut planes ----

class CutPlaneTest : public ::testing::Test {
protected:
    CutPlaneTest() { buffer.AddImages(5, kWidth, kLength, Tagged); }

    // The plane into an exactly sized destination followed by a guard zone, which must stay.
    std::unique_ptr<BaseImage> Request(int32_t plane, int32_t index, size_t values) {
        // `values` counts 16-bit samples, while the request is told twice that in bytes and knows
        // nothing of the guard. Refilling the vector on each call also clears the results of an
        // earlier one.
        out.assign(values + kGuard, kUntouched);
        auto result = buffer.RequestCutPlane(index, plane, prefs, values * 2, out.data());
        // Reached only when the request returns. If it throws, the guard is not compared here, and
        // a test that cares has to look at `out` itself.
        EXPECT_EQ(std::vector<uint16_t>(out.end() - kGuard, out.end()), std::vector<uint16_t>(kGuard, kUntouched));
        return result;
    }

    static constexpr size_t kGuard = 16;
    static constexpr uint16_t kUntouched = 0xABCD;
    TestImageBuffer buffer;
    RequestPrefs prefs = DefaultPrefs();
    std::vector<uint16_t> out;
};

struct ImagePlaneCase {
    const char* name;
    // Counted from zero while image numbers start at 1: index 2 selects image 3, and anything
    // outside 0 to 4 goes to the nearer end.
    int32_t index;
    uint32_t image;
};

class ImagePlaneTest : public CutPlaneTest, public ::testing::WithParamInterface<ImagePlaneCase> {};

TEST_P(ImagePlaneTest, IndexIsClampedToTheImagesHeld) {
    const auto result = Request(CUT_PLANE_IMAGE, GetParam().index, kWidth * kLength);
    EXPECT_EQ(result->number, static_cast<int32_t>(GetParam().image));
    // Position 27 is A-scan 2, sample 7, so index 2 must give 3027.
    EXPECT_EQ(out[2 * kLength + 7], Tagged(GetParam().image, 2, 7));
}

INSTANTIATE_TEST_SUITE_P(Index, ImagePlaneTest,
                         ::testing::Values(ImagePlaneCase{"negative_is_first", -5, 1},
                                           ImagePlaneCase{"zero_is_first", 0, 1}, ImagePlaneCase{"third", 2, 3},
                                           ImagePlaneCase{"beyond_newest_is_newest", 100, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CutPlaneTest, AscanPlaneTakesOneAscanOfEachImage) {
    const auto plane = Request(CUT_PLANE_ASCAN, 2, 5 * kLength);
    EXPECT_EQ(plane->width, 5);
    EXPECT_EQ(plane->ascan_length, kLength);
    for (int32_t line = 0; line < 5; ++line)
        for (int32_t j = 0; j < kLength; ++j) EXPECT_EQ(out[line * kLength + j], Tagged(line + 1, 2, j));
}

TEST_F(CutPlaneTest, AscanPlaneWindowSelectsImagesAndSamples) {
    // In this plane rows select images and columns select samples within the A-scan.
    prefs.first_row = 1;     // from image 2
    prefs.row_count = 2;     // images 2 and 3
    prefs.first_column = 3;  // from sample 3
    prefs.column_count = 4;
    const auto plane = Request(CUT_PLANE_ASCAN, 99, 2 * 4);  // A-scan beyond the last: the last
    EXPECT_EQ(plane->width, 2);
    EXPECT_EQ(plane->ascan_length, 4);
    EXPECT_EQ(out[0], Tagged(2, kWidth - 1, 3));
    EXPECT_EQ(out[7], Tagged(3, kWidth - 1, 6));
}

TEST_F(CutPlaneTest, OversizedWindowFieldsAreClampedIntoTheImages) {
    // Start and count are both at the top of int32, so adding them before clamping would overflow.
    // The start is brought to the last image first, which leaves room for one row.
    prefs.first_row = std::numeric_limits<int32_t>::max();
    prefs.row_count = std::numeric_limits<int32_t>::max();
    prefs.first_column = -5;
    prefs.column_count = std::numeric_limits<int32_t>::max();
    const auto plane = Request(CUT_PLANE_ASCAN, -1, kLength);  // the newest image alone, A-scan 0
    EXPECT_EQ(plane->width, 1);
    EXPECT_EQ(out[kLength - 1], Tagged(5, 0, kLength - 1));
}

TEST_F(CutPlaneTest, AscanPlaneConvertsWholeLinesToEightBits) {
    prefs.to8bit_shift = -1;   // table 1: the high byte
    prefs.column_count = 500;  // more than a line holds
    // Sized for 16-bit values although the plane needs half of that; the eight-bit lines are then
    // read through a byte pointer.
    out.assign(5 * kLength, 0);
    const auto plane = buffer.RequestCutPlane(1, CUT_PLANE_ASCAN, prefs, out.size() * 2, out.data());
    EXPECT_EQ(plane->GetDataType(), DATA_U8);
    EXPECT_EQ(plane->ascan_length, kLength);
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
    // Converted lines lie end to end, ten bytes apart, with no padding. Image 5, A-scan 1, sample
    // 0 is 5010, whose high byte is 19.
    for (int32_t line = 0; line < 5; ++line)
        for (int32_t j = 0; j < kLength; ++j) EXPECT_EQ(bytes[line * kLength + j], Tagged(line + 1, 1, j) >> 8);
}

TEST_F(CutPlaneTest, AscanPlaneNeedsImageOne) {
    TestImageBuffer ring(0, 4);
    for (uint32_t k = 2; k <= 5; ++k)
        ring.AddImage<uint16_t>(k, kWidth, kLength, [](int32_t, int32_t) { return uint16_t{0}; });
    std::vector<uint16_t> plane(64);
    // Five lines take 100 of the 128 bytes, so the destination is large enough and the failure
    // comes from image 1 alone. The plane does not start at the oldest image still held.
    const Thrown thrown = ThrownBy([&] { ring.RequestCutPlane(0, CUT_PLANE_ASCAN, prefs, 128, plane.data()); });
    EXPECT_EQ(thrown.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(thrown.detail, "image 1");
}

TEST_F(CutPlaneTest, AscanPlaneOverOverwrittenImagesFailsForTheFirstOfThem) {
    TestImageBuffer ring(0, 4);
    // Image 5 was never added, so two of the requested images, 2 and 5, are absent, and the error
    // must name the lower one.
    for (uint32_t k : {1u, 2u, 3u, 4u, 6u})  // image 6 takes the slot of image 2
        ring.AddImage<uint16_t>(k, kWidth, kLength, [](int32_t, int32_t) { return uint16_t{0}; });
    // Starts the plane at image 2. Image 1 is still in its slot and outside the window, so it
    // cannot be the cause.
    prefs.first_row = 1;
    std::vector<uint16_t> plane(5 * kLength);
    const Thrown thrown = ThrownBy([&] { ring.RequestCutPlane(0, CUT_PLANE_ASCAN, prefs, 100, plane.data()); });
    EXPECT_EQ(thrown.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(thrown.detail, "image 2");
}

TEST_F(CutPlaneTest, LineOfAnotherSampleTypeIsRefused) {
    // The five earlier images hold 16-bit samples, so the mismatch appears only at the last line
    // of the plane.
    buffer.AddImage<uint8_t>(6, kWidth, kLength, [](int32_t, int32_t) { return uint8_t{1}; });
    const Thrown thrown = ThrownBy([&] { Request(CUT_PLANE_ASCAN, 0, 6 * kLength); });
    EXPECT_EQ(thrown.code, DATA_FORMAT_CHANGED);
    EXPECT_EQ(thrown.detail, "image 6 differs from the plane in sample type");
}

TEST_F(CutPlaneTest, DepthPlaneTakesOneSampleOfEachAscanFromStoredImages) {
    // A depth plane is refused while the buffer has no whole-image slots, even when, as here
    // without live capture, the lines come from the stored images.
    buffer.image_slots = 8;
    const auto plane = Request(CUT_PLANE_DEPTH, 4, 5 * kWidth);
    EXPECT_EQ(plane->width, 5);
    EXPECT_EQ(plane->ascan_length, kWidth);
    // Here the position along a line is the A-scan and the depth is fixed: out[8] is image 2,
    // A-scan 2, sample 4, or 2024.
    for (int32_t line = 0; line < 5; ++line)
        for (int32_t a = 0; a < kWidth; ++a) EXPECT_EQ(out[line * kWidth + a], Tagged(line + 1, a, 4));
}

// The slots lie at the buffer's spacing, which a driver's layout can make wider than an image.
TEST_F(CutPlaneTest, DepthPlaneReadsWholeImageSlotsDuringLiveCapture) {
    // At the wider spacing each slot ends in five unused samples. A reader stepping by image size
    // would start slot 1 five samples too early and fail in the second pass only.
    for (const int32_t spacing : {kWidth * kLength, kWidth * kLength + 5}) {  // samples
        SCOPED_TRACE(spacing);
        buffer.image_slots = 3;
        buffer.slot_bytes = static_cast<uint64_t>(spacing) * 2;
        auto* slots = reinterpret_cast<uint16_t*>(buffer.PacketArea());
        // The slot values start at 7000, above anything in the stored images, whose highest is
        // 5059. A plane read from the wrong source therefore cannot match.
        for (int32_t slot = 0; slot < 3; ++slot)
            for (int32_t i = 0; i < kWidth; ++i)
                for (int32_t j = 0; j < kLength; ++j)
                    slots[slot * spacing + i * kLength + j] = static_cast<uint16_t>(7000 + 100 * slot + 10 * i + j);
        // The live flag moves the source from the stored images to the slots, so it is set once
        // they are filled. In the second pass it is already on.
        buffer.SetLiveCapture(true);
        const auto plane = Request(CUT_PLANE_DEPTH, 2, 3 * kWidth);
        // Three lines for three slots, although five images are stored.
        EXPECT_EQ(plane->width, 3);
        for (int32_t line = 0; line < 3; ++line)
            for (int32_t a = 0; a < kWidth; ++a) EXPECT_EQ(out[line * kWidth + a], 7000 + 100 * line + 10 * a + 2);
    }
}

TEST_F(CutPlaneTest, AnImageWiderThanItsSlotIsNotReadLive) {
    buffer.image_slots = 3;
    // One sample less than the image needs, 118 bytes against 120. Reading at this spacing would
    // run from one slot into the next.
    buffer.slot_bytes = uint64_t{kWidth} * kLength * 2 - 2;
    buffer.SetLiveCapture(true);
    const Thrown thrown = ThrownBy([&] { Request(CUT_PLANE_DEPTH, 2, 3 * kWidth); });
    EXPECT_EQ(thrown.code, DATA_INDEXES_INVALID);
    // The text names image 5, the newest stored one, whose size is measured against the slot.
    EXPECT_EQ(thrown.detail, "image 5 does not fit a whole-image slot");
}

TEST(ImageBufferDepthPlane, LiveSlotsBeyondThePacketAreaAreNotRead) {
    TestImageBuffer buffer;  // 264 KiB of packet area; one image needs 512 KiB
    buffer.AddImage<uint16_t>(1, 256, 1024, [](int32_t, int32_t) { return uint16_t{0}; });
    buffer.image_slots = 4;
    // The spacing matches the image exactly, so the check on image size passes and the one against
    // the packet area must refuse. Slot 0 already ends beyond that area.
    buffer.slot_bytes = 256 * 1024 * 2;
    buffer.SetLiveCapture(true);
    std::vector<uint16_t> plane(256);
    RequestPrefs prefs = DefaultPrefs();
    const Thrown thrown = ThrownBy([&] { buffer.RequestCutPlane(0, CUT_PLANE_DEPTH, prefs, 512, plane.data()); });
    EXPECT_EQ(thrown.code, DATA_INDEXES_INVALID);
    EXPECT_EQ(thrown.detail, "whole-image slot 0 lies outside the packet area");
}

TEST_F(CutPlaneTest, DepthPlaneOnBufferWithoutImageSlotsIsRefused) {
    const Thrown thrown = ThrownBy([&] { Request(CUT_PLANE_DEPTH, 0, 5 * kWidth); });
    EXPECT_EQ(thrown.code, CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(thrown.detail, "En-face planes need a buffer with whole-image slots.");
    // Request filled the whole vector before the call, so this shows that the refusal came before
    // any write, guard included.
    EXPECT_EQ(out, std::vector<uint16_t>(out.size(), kUntouched));
}

TEST(ImageBufferDepthPlane, BeforeTheFirstImageFailsForImageZero) {
    TestImageBuffer buffer;
    // Slots are configured so that the request gets past the capability check and fails on the
    // absent image. With nothing stored, the newest number is 0.
    buffer.image_slots = 8;
    std::vector<uint16_t> plane(16);
    RequestPrefs prefs = DefaultPrefs();
    const Thrown thrown = ThrownBy([&] { buffer.RequestCutPlane(0, CUT_PLANE_DEPTH, prefs, 32, plane.data()); });
    EXPECT_EQ(thrown.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(thrown.detail, "image 0");
}

struct ShortCase {
    const char* name;
    int32_t plane;
    size_t values;  // of the whole plane
};

class ShortDestinationTest : public CutPlaneTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortDestinationTest, PlaneLargerThanDestinationWritesNothing) {
    // Needed by the depth case, which would otherwise be refused for its missing slots before its
    // size mattered.
    buffer.image_slots = 8;
    const ShortCase& c = GetParam();
    out.assign(c.values, kUntouched);
    // One byte short of the plane, the closest limit that must be refused. The vector has the full
    // size, so lines written before the size was checked would show up in the comparison.
    const Thrown thrown = ThrownBy([&] { buffer.RequestCutPlane(1, c.plane, prefs, c.values * 2 - 1, out.data()); });
    EXPECT_EQ(thrown.code, INSUFFICIENT_ALLOCATION);
    EXPECT_EQ(thrown.detail, "");
    EXPECT_EQ(out, std::vector<uint16_t>(out.size(), kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Planes, ShortDestinationTest,
                         ::testing::Values(ShortCase{"depth", CUT_PLANE_DEPTH, 5 * kWidth},
                                           ShortCase{"image", CUT_PLANE_IMAGE, kWidth* kLength},
                                           ShortCase{"ascan", CUT_PLANE_ASCAN, 5 * kLength}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    int32_t plane;
    int32_t request_mode;
    bool null_destination;
    ZoErr code;
    // Tested separately from the detail: an unknown plane gives an empty detail yet is not bare.
    bool bare;
};

class CutPlaneRefusalTest : public CutPlaneTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CutPlaneRefusalTest, RefusesWithItsCode) {
    const RefusalCase& c = GetParam();
    prefs.request_mode = c.request_mode;
    // Sixty samples hold a whole image plane, so the size of the destination cannot cause any of
    // these refusals.
    std::vector<uint16_t> plane(kWidth * kLength);
    void* destination = c.null_destination ? nullptr : plane.data();
    const Thrown thrown = ThrownBy([&] { buffer.RequestCutPlane(0, c.plane, prefs, plane.size() * 2, destination); });
    EXPECT_EQ(thrown.code, c.code);
    EXPECT_EQ(thrown.bare, c.bare);
    EXPECT_EQ(thrown.detail, "");
}

// Display-only with a null destination reports the missing display and not invalid arguments, so
// the null pointer is not what decides that case.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CutPlaneRefusalTest,
    ::testing::Values(RefusalCase{"plane_three", 3, REQUEST_BUFFER_ONLY, false, INVALID_ARGUMENTS, false},
                      RefusalCase{"plane_negative", -1, REQUEST_BUFFER_ONLY, false, INVALID_ARGUMENTS, false},
                      RefusalCase{"null_destination", CUT_PLANE_IMAGE, REQUEST_BUFFER_ONLY, true, INVALID_ARGUMENTS,
                                  true},
                      RefusalCase{"display_only_without_display", CUT_PLANE_IMAGE, REQUEST_DISPLAY_ONLY, true,
                                  DISPLAY_NOT_SETUP, true},
                      RefusalCase{"buffer_and_display_without_display", CUT_PLANE_IMAGE, REQUEST_BUFFER_AND_DISPLAY,
                                  false, DISPLAY_NOT_SETUP, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvo::testing
