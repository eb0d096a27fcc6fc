// The auxiliary image buffer on its own: geometry and slots, filing fetched images (through a
// fetch function of the test's, so each answer of the driver can be chosen), status, lookups,
// requests, the data rate, and what it refuses while the digitizer acquires.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "auxdaq/AqImageBuffer.h"
#include "auxdaq/ImageNumberQueue.h"
#include "core/ZoErrorMessage.h"
#include "tests/auxdaq/AqSimFixture.h"
#include "tests/auxdaq/FakeFetch.h"

namespace zolvo::aqtest {
namespace {

// Exercises AqImageBuffer through a fetch function whose answers the tests choose by setting
// fields of the shared fake. A typical test builds a one-MiB buffer, sets its geometry to divide
// the area into slots, fetches images that are numbered from 1, and then reads them back by number
// under the read lock. Refusals arrive as thrown ZoErrorMessage values, which FailureOf turns into
// values to compare, while an idle driver is reported through a return code. Some results come
// from another thread, so the tests that need them poll with Eventually.
class AqBufferTest : public ::testing::Test {
protected:
    // The fake outlives a single test, so its settings and its call count are put back to their
    // defaults before the next one.
    void SetUp() override { fake = FakeFetch{}; }

    // The countdown is taken by value, so the caller never sees it change; a test that follows a
    // burst calls FetchImage itself. The default of -1 fetches an image that belongs to no burst.
    int32_t Fetch(AqImageBuffer& buffer, int32_t countdown = -1) {
        return buffer.FetchImage(&FetchFromFake, 1, countdown, 0);
    }
    // The lock covers just the lookup. The shared pointer keeps the image object alive afterwards,
    // but its samples lie in a slot that later fetches reuse.
    std::shared_ptr<BaseImage> Image(AqImageBuffer& buffer, uint32_t number) {
        const auto lock = buffer.ReadLock();
        return buffer.GetImage(number);
    }
    // The request's result; a failure fails the test with its code and detail.
    static std::unique_ptr<BaseImage> Request(AqImageBuffer& buffer, uint32_t number, void* destination,
                                              uint64_t bytes, RequestPrefs prefs) {
        std::unique_ptr<BaseImage> result;
        // The result is assigned inside the lambda, so it stays null when the request throws. No
        // lock is taken here; the calling test holds the read lock across its requests.
        const ZoErrorMessage failure = FailureOf([&] { result = buffer.RequestImage(number, destination, bytes, prefs); });
        EXPECT_EQ(failure, ZoErrorMessage()) << failure.code << " " << failure.detail;
        return result;
    }
};

TEST_F(AqBufferTest, SlotsTheAreaHolds) {
    // The slot count is the area divided by two bytes per sample, rounded down to a power of two.
    // For 2 MiB and 1,024,000 samples that is 2,097,152 / 2,048,000, so one slot. A single sample
    // would give 524,288 slots, but the count stops at 1024.
    struct Case {
        double megabytes;
        int32_t ascans;
        int32_t samples;
        uint32_t slots;
    } cases[] = {
        {1024, 1000, 1'024'000, 512},      // k = 524: the largest power of two below
        {1, 0, 0, 1},                      // an empty image: one slot
        {1, kAscans, kAscans * kAscanLength, 32},
        {2, 1000, 1'024'000, 1},
        {1, 1, 1, 1024},                   // never more slots than packet slots
    };
    for (const Case& c : cases) {
        AqImageBuffer buffer(nullptr, c.megabytes);
        buffer.SetGeometry(c.ascans, c.samples);
        EXPECT_EQ(buffer.image_slots.load(), c.slots) << c.megabytes << " MiB, " << c.samples;
        // The table has one entry per slot, so an image number stops being found once its slot has
        // been taken by a newer image.
        EXPECT_EQ(buffer.image_table.Size(), c.slots);
        EXPECT_EQ(buffer.ImageBytes(), c.samples * 2);
    }
}

TEST_F(AqBufferTest, AGeometryThatDoesNotFitLeavesNoSlotAndFetchesNothing) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    // One good image first, so that the failed geometry below has something to empty and the
    // fake's call count stands at 1.
    ASSERT_EQ(Fetch(buffer), NO_ERROR);
    // 2,048,000 bytes do not fit once into 1,048,576, which gives zero slots. This failure is not
    // harmless to the buffer: the old geometry and its images are gone afterwards.
    const ZoErrorMessage too_large = FailureOf([&] { buffer.SetGeometry(1000, 1'024'000); });
    EXPECT_EQ(too_large, ZoErrorMessage(INVALID_ARGUMENTS, "Buffer size must be a factor of 2.", 0));
    EXPECT_EQ(buffer.image_slots.load(), 0u);
    EXPECT_EQ(buffer.image_table.Newest(), 0u);
    EXPECT_EQ(FailureOf([&] { buffer.image_table.FindImage(1); }).code, DATA_NOT_IN_BUFFER) << "emptied";
    EXPECT_EQ(Fetch(buffer), NO_IMAGE_AVAILABLE);
    EXPECT_EQ(fake.calls, 1) << "the driver was not asked to fetch";

    // These arguments are rejected before anything is changed, unlike the oversized image above.
    // 1,073,741,824 samples of two bytes make 2,147,483,648 bytes, one more than a signed 32-bit
    // integer holds.
    for (auto [ascans, samples] : {std::pair{-1, 10}, std::pair{10, -1}, std::pair{1, 1'073'741'824}}) {
        // Sets the 32 slots again on each pass, since the oversized geometry above left none.
        buffer.SetGeometry(kAscans, kAscans * kAscanLength);
        EXPECT_EQ(FailureOf([&] { buffer.SetGeometry(ascans, samples); }),
                  ZoErrorMessage(INVALID_ARGUMENTS, "Image geometry out of range.", 0));
        EXPECT_EQ(buffer.image_slots.load(), 32u) << "unchanged";
    }
}

TEST_F(AqBufferTest, ImagesGoRoundTheSlotsAndTheTable) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength * 8);  // slots of 256 KiB: 4 in 1 MiB
    ASSERT_EQ(buffer.image_slots.load(), 4u);
    EXPECT_EQ(FailureOf([&] { buffer.GetImage(0); }),
              ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.", 0));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Fetch(buffer), NO_ERROR);
    // Image n lands in slot (n - 1) % 4, so image 5 overwrites image 1 and image 6 overwrites
    // image 2. Images 3 to 6 are the ones still held.
    const uint32_t slots_of[] = {0, 1, 2, 3, 0, 1};
    for (uint32_t n = 3; n <= 6; ++n) {
        const std::shared_ptr<BaseImage> image = Image(buffer, n);
        EXPECT_EQ(image->GetData(), buffer.PacketArea() + uint64_t{slots_of[n - 1]} * buffer.ImageBytes()) << n;
        // A-scans lie one after another, so this index is sample 1 of A-scan 1.
        EXPECT_EQ(static_cast<const int16_t*>(image->GetData())[kAscanLength + 1], FakeFetch::Sample(n, 1, 1));
    }
    // Both lookups give the same code, and the detail tells them apart: image 1 was held and has
    // been overwritten, while 7 lies beyond the newest number.
    EXPECT_EQ(FailureOf([&] { buffer.GetImage(1); }), ZoErrorMessage(DATA_NOT_IN_BUFFER, "image 1", 0));
    EXPECT_EQ(FailureOf([&] { buffer.GetImage(7); }),
              ZoErrorMessage(DATA_NOT_IN_BUFFER, "Requested image has not been acquired.", 0));
    // Number 0 asks for the newest image.
    EXPECT_EQ(Image(buffer, 0)->number, 6);
}

TEST_F(AqBufferTest, AFetchedImageCarriesItsHeader) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    // Formats 0 and 6 yield signed samples and pipeline mode 1; formats 8 and 3 yield unsigned
    // samples and mode 6.
    struct Case {
        int32_t format;
        int32_t channel;
        uint32_t data_type;
        int32_t pipeline_mode;
    } cases[] = {{0, 0, DATA_I16_LE, 1}, {6, 1, DATA_I16_LE, 1}, {8, 0, DATA_U16_LE, 6}, {3, 5, DATA_U16_LE, 6}};
    for (const Case& c : cases) {
        fake.format = c.format;
        int32_t countdown = -1;
        // Called directly because the Fetch helper fixes the channel at 0.
        ASSERT_EQ(buffer.FetchImage(&FetchFromFake, 1, countdown, c.channel), NO_ERROR);
        const std::shared_ptr<BaseImage> image = Image(buffer, 0);
        EXPECT_EQ(image->GetDataType(), c.data_type) << c.format;
        EXPECT_EQ(image->pipeline_mode, c.pipeline_mode) << c.format;
        // Channel 1 is kept as it is; the other values tried, 5 among them, are recorded as 0.
        EXPECT_EQ(image->channel, c.channel == 1 ? 1 : 0);
        EXPECT_EQ(image->width, kAscans);
        EXPECT_EQ(image->ascan_length, kAscanLength);
        EXPECT_TRUE(image->contiguous);
        EXPECT_FALSE(image->burst_record);
        // The time is in seconds since 1970, so a value this large shows a real clock reading and
        // not a zero or a time since start.
        EXPECT_GT(image->seconds, 1'600'000'000);
    }
    // The capacity is counted in samples, not bytes.
    EXPECT_EQ(fake.last_capacity, kAscans * kAscanLength) << "the driver is told the slot's size";
}

// What the driver reports is checked before an image is made of it.
TEST_F(AqBufferTest, FetchesThatDoNotFitAreNotFiled) {
    // An idle driver gives a return code, whereas an image of the wrong shape throws. The result
    // field is therefore compared only in cases whose failure is empty.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t result;
        ZoErrorMessage failure;
    } cases[] = {
        {"no A-scans", [] { fake.ascans = 0; }, NO_IMAGE_AVAILABLE, {}},
        {"no outputs written", [] { fake.writes_outputs = false; }, NO_IMAGE_AVAILABLE, {}},
        {"fewer A-scans", [] { fake.ascans = kAscans - 2; }, 0,
         {UNKNOWN_ERROR, "Fetched Ascan count does not match requested Ascan count.", 0}},
        {"longer A-scans than the slot holds", [] { fake.ascan_length = kAscanLength + 1; }, 0,
         {DATA_INDEXES_INVALID, "Fetched image does not fit its image slot.", 0}},
        {"A-scans of no samples", [] { fake.ascan_length = 0; }, 0,
         {DATA_INDEXES_INVALID, "Fetched image does not fit its image slot.", 0}},
    };
    for (const Case& c : cases) {
        AqImageBuffer buffer(nullptr, 1);
        buffer.SetGeometry(kAscans, kAscans * kAscanLength);
        // Clears what the previous case arranged, since the good image that follows needs the
        // defaults.
        fake = FakeFetch{};
        ASSERT_EQ(Fetch(buffer), NO_ERROR);  // a good image first: its outputs must not count again
        c.arrange();
        int32_t result = 0;
        EXPECT_EQ(FailureOf([&] { result = Fetch(buffer); }), c.failure) << c.name;
        if (c.failure.code == NO_ERROR) {
            EXPECT_EQ(result, c.result) << c.name;
        }
        // A rejected fetch uses up no number; the good image remains the newest.
        EXPECT_EQ(buffer.image_table.Newest(), 1u) << c.name;
    }
}

TEST_F(AqBufferTest, EveryHundredthImageLetsTheWorkerServeATask) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    std::atomic<uint32_t> announced{0};
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // counter through the user pointer. The counter is atomic because announcements can come from
    // another thread.
    buffer.new_image_callback.Set(
        [](NewImageInfo, void* user) { static_cast<std::atomic<uint32_t>*>(user)->fetch_add(1); }, &announced);
    // At 100 and 200 the fetch answers NO_IMAGE_AVAILABLE although it has stored an image. A
    // caller must not take that code to mean that nothing was filed.
    for (uint32_t n = 1; n <= 200; ++n)
        ASSERT_EQ(Fetch(buffer), n % 100 == 0 ? NO_IMAGE_AVAILABLE : NO_ERROR) << n;
    EXPECT_EQ(buffer.image_table.Newest(), 200u) << "the 100th and 200th were stored too";
    ASSERT_TRUE(Eventually([&] { return announced.load() == 200; }));
}

TEST_F(AqBufferTest, ABurstCountsDownAndMarksItsImages) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    // FetchImage takes the countdown by reference and lowers it per stored image: 3, 2, 1, then 0.
    // The state returns to normal with the last image of the burst, yet that image is still
    // marked.
    int32_t countdown = 3;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(buffer.FetchImage(&FetchFromFake, 1, countdown, 0), NO_ERROR);
        EXPECT_EQ(buffer.GetBufferState(), i < 2 ? STATE_BURST_RECORD : STATE_NORMAL) << i;
    }
    EXPECT_EQ(countdown, 0);
    // A fourth image with a countdown of -1 shows that the mark does not carry over.
    ASSERT_EQ(Fetch(buffer), NO_ERROR);
    for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(Image(buffer, n)->burst_record, n <= 3) << n;
}

TEST_F(AqBufferTest, Status) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    fake.report = 7;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(buffer), NO_ERROR);
    // Filled with 9 so that an output left unwritten cannot pass for a zero.
    uint32_t v[5] = {9, 9, 9, 9, 9};
    buffer.GetStatus(&v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ((std::vector<uint32_t>(v, v + 5)), (std::vector<uint32_t>{32, 0, 3, 0, 7}));
    uint32_t reserved = 9, unrecognised = 9;
    uint64_t used = 9, free = 9;
    // The used count falls to 0 on another thread's progress, so it is polled. The free count then
    // equals the 50,000 that ImageNumberQueue holds.
    ASSERT_TRUE(Eventually([&] {
        buffer.GetStatusAdv(&reserved, &unrecognised, &used, &free);
        return used == 0;
    }));
    EXPECT_EQ((std::vector<uint64_t>{reserved, unrecognised, used, free}), (std::vector<uint64_t>{0, 0, 0, 50000}));
    // Twice the area at 32 KiB per image gives 64 slots, while the image count and the driver's
    // report start again from zero.
    buffer.ResizeBuffer(2);
    buffer.GetStatus(&v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ((std::vector<uint32_t>(v, v + 5)), (std::vector<uint32_t>{64, 0, 0, 0, 0})) << "the geometry stays";
}

TEST(ImageNumberQueue, CountsWaitingAndFreeAcrossTheWrap) {
    auto queue = std::make_unique<ImageNumberQueue>();
    EXPECT_EQ(queue->Waiting(), 0u);
    EXPECT_EQ(queue->Free(), 50000u);
    int32_t out = 0;
    // Round the ring twice, three ahead: the counts never go negative.
    for (int32_t n = 1; n <= 3; ++n) ASSERT_TRUE(queue->Push(n));
    // Pushes before it pops, so three numbers always remain after a pass: at n = 4 it takes out 1.
    // The run goes past twice the capacity, so both ends of the ring wrap.
    for (int32_t n = 4; n <= 100'005; ++n) {
        ASSERT_TRUE(queue->Push(n));
        ASSERT_TRUE(queue->Pop(out));
        ASSERT_EQ(out, n - 3);
        ASSERT_EQ(queue->Waiting(), 3u);
    }
    // Takes out the three left over; Pop answers false once the queue is empty.
    while (queue->Pop(out)) {
    }
    // Filling starts from wherever the ring's ends now stand, so a full queue must be told from an
    // empty one at a position other than the start.
    for (int32_t n = 0; n < 50000; ++n) ASSERT_TRUE(queue->Push(n));
    EXPECT_FALSE(queue->Push(50000)) << "capacity 50,000";
    EXPECT_EQ(queue->Waiting(), 50000u);
    EXPECT_EQ(queue->Free(), 0u);
}

TEST_F(AqBufferTest, RequestsConvertFromTheSlot) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    // A range ending at 0 has no samples to average, so no mean replaces the fetched values
    // compared below.
    buffer.enface_end.store(0);
    fake.format = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(buffer), NO_ERROR);
    const auto lock = buffer.ReadLock();
    std::vector<int16_t> out(kAscans * kAscanLength, -1);
    const uint64_t bytes = out.size() * 2;

    RequestPrefs plain{};
    std::unique_ptr<BaseImage> result = Request(buffer, 2, out.data(), bytes, plain);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->width, kAscans);
    EXPECT_EQ(out[5 * kAscanLength + 7], FakeFetch::Sample(2, 5, 7));

    RequestPrefs cropped{};
    // Rows are A-scans and columns are samples within one.
    cropped.first_row = 10;
    cropped.row_count = 2;
    cropped.first_column = 100;
    cropped.column_count = 4;
    result = Request(buffer, 3, out.data(), bytes, cropped);
    // The cropped output is packed: row 11 begins at the fifth element, straight after the four
    // samples of row 10, and not a full A-scan further on.
    EXPECT_EQ((std::vector<int16_t>(out.begin(), out.begin() + 5)),
              (std::vector<int16_t>{FakeFetch::Sample(3, 10, 100), FakeFetch::Sample(3, 10, 101),
                                    FakeFetch::Sample(3, 10, 102), FakeFetch::Sample(3, 10, 103),
                                    FakeFetch::Sample(3, 11, 100)}));

    RequestPrefs averaged{};
    // Averaging runs backwards from the requested number, so image 3 with a count of 3 combines
    // images 1, 2 and 3. The sum is kept in 64 bits and the division truncates.
    averaged.average_count = 3;
    result = Request(buffer, 3, out.data(), bytes, averaged);
    const int64_t sum = int64_t{FakeFetch::Sample(1, 4, 4)} + FakeFetch::Sample(2, 4, 4) + FakeFetch::Sample(3, 4, 4);
    EXPECT_EQ(out[4 * kAscanLength + 4], static_cast<int16_t>(sum / 3));

    // The room asked for is that of the source's samples, also for 8-bit output.
    RequestPrefs shifted{};
    shifted.to8bit_shift = 4;
    std::vector<uint8_t> eight(kAscans * kAscanLength * 2);
    result = Request(buffer, 1, eight.data(), eight.size(), shifted);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetBytesPerSample(), 1u);
    // The sample is shifted right by four bits and its low eight bits are kept.
    EXPECT_EQ(eight[1], static_cast<uint8_t>(FakeFetch::Sample(1, 0, 1) >> 4));

    struct Refusal {
        const char* name;
        void* destination;
        uint64_t bytes;
        int32_t mode;
        ZoErrorMessage failure;
    } refusals[] = {
        {"null", nullptr, bytes, 0, {INVALID_ARGUMENTS, "(bare)", 0}},
        {"one byte short", out.data(), bytes - 1, 0, {INSUFFICIENT_ALLOCATION, "", 0}},
        {"display without a display", out.data(), bytes, 1, {DISPLAY_NOT_SETUP, "(bare)", 0}},
        {"both without a display", out.data(), bytes, 2, {DISPLAY_NOT_SETUP, "(bare)", 0}},
    };
    for (const Refusal& r : refusals) {
        RequestPrefs prefs{};
        // Modes 1 and 2 both need a display, and this buffer has none set up.
        prefs.request_mode = r.mode;
        EXPECT_EQ(FailureOf([&] { buffer.RequestImage(1, r.destination, r.bytes, prefs); }), r.failure) << r.name;
    }
    EXPECT_EQ(FailureOf([&] { buffer.RequestImagePointer(1, nullptr, nullptr); }),
              ZoErrorMessage(CAPABILITY_NOT_SUPPORTED, "(bare)", 0));
}

// After a restart of acquisition no image of the earlier one is served.
TEST_F(AqBufferTest, AQuietBufferAnswersWithCodes) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(buffer), NO_ERROR);
    buffer.RestartNumbering();
    const auto lock = buffer.ReadLock();
    EXPECT_EQ(FailureOf([&] { buffer.GetImage(0); }),
              ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.", 0));
    std::vector<int16_t> out(kAscans * kAscanLength);
    RequestPrefs prefs{};
    for (int32_t plane : {CUT_PLANE_DEPTH, CUT_PLANE_IMAGE, CUT_PLANE_ASCAN}) {
        // A fresh copy for each plane, so nothing a call might leave in its preferences reaches
        // the next.
        RequestPrefs own = prefs;
        EXPECT_EQ(FailureOf([&] { buffer.RequestCutPlane(0, plane, own, out.size() * 2, out.data()); }).code,
                  DATA_NOT_IN_BUFFER)
            << plane;
    }
    EXPECT_EQ(FailureOf([&] { buffer.ImagePeriod(); }).code, DATA_RATE_UNAVAILABLE);
}

// The rate of a live buffer. The post-processing thread clears live capture while it finds no
// images, so it is set again until a call sees it set.
ZoErrorMessage RateWhileLive(AqImageBuffer& buffer, double& rate) {
    // A rate of 0.0 means that live capture was off during the call, so the attempt is repeated. A
    // thrown failure is a real answer and ends the loop, and the limit stops a buffer that never
    // goes live from hanging the test.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        buffer.SetLiveCapture(true);
        try {
            rate = buffer.GetDataRate();
        } catch (const ZoErrorMessage& failure) {
            return failure;
        }
        if (rate != 0.0) return {};
    }
    return {UNKNOWN_ERROR, "never live", 0};
}

TEST_F(AqBufferTest, TheDataRateFollowsTheImagePeriod) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    buffer.SetLiveCapture(false);
    EXPECT_EQ(buffer.GetDataRate(), 0.0) << "no live capture";
    double rate = 0;
    // 25 images are one too few for an estimate; the next fetch brings the 26 it takes.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(Fetch(buffer), NO_ERROR);
    EXPECT_EQ(RateWhileLive(buffer, rate),
              ZoErrorMessage(DATA_RATE_UNAVAILABLE, "More images needed for accurate estimate.", 0));
    // Images 10 ms apart (their capture times set here; the fetch stamps the host clock).
    ASSERT_EQ(Fetch(buffer), NO_ERROR);
    {
        const auto lock = buffer.ReadLock();
        for (uint32_t n = 1; n <= 26; ++n) {
            // The table hands out the stored image itself, so the times written here are the ones
            // the rate is worked out from.
            const std::shared_ptr<BaseImage> image = buffer.image_table.FindImage(n);
            image->seconds = static_cast<int32_t>(n / 100);
            image->microseconds = static_cast<int32_t>((n % 100) * 10'000);
        }
    }
    ASSERT_EQ(RateWhileLive(buffer, rate), ZoErrorMessage());
    // Bits per microsecond, which is megabits per second: 32 KiB per image is 262,144 bits, and
    // over 10,000 microseconds that gives 26.2144.
    EXPECT_DOUBLE_EQ(rate, kAscans * kAscanLength * 2 * 8 / 10'000.0);
}

TEST_F(AqBufferTest, ResizeAndFilesAreRefusedWhileTheDigitizerAcquires) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    buffer.SetAcquiring(true);
    const auto path = std::filesystem::temp_directory_path() / "zolvo-aq-refused.bin";
    // Starts at a value other than 0 to show that a refused call still clears the count.
    int32_t count = 5;
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"resize", [&] { buffer.ResizeBuffer(2); }},
        {"save", [&] { buffer.SaveBufferToFile(path, true, &count); }},
        {"load", [&] { buffer.LoadBufferFromFile(path, count); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureOf(c.call), ZoErrorMessage(NOT_ALLOWED_DURING_CAPTURE, "(bare)", 0)) << c.name;
    EXPECT_EQ(count, 0);
    // The refusal comes before the file is touched: the save creates nothing, and the load reports
    // the capture rather than a missing file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(buffer.PacketSlots(), 1024u);
}

}  // namespace
}  // namespace zolvo::aqtest
