// Status, rates and buffer settings through the exports. Live capture and the buffer state
// are set by the test while the packet thread is paused, so that nothing changes them behind
// its back.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/buffer/BufferAllocation.h"
#include "tests/engine/api/SessionFeed.h"

namespace zolvo::exports_test {
namespace {

// Feeds a simulated stream into a session, calls the status, rate and buffer-setting exports, and
// compares their answers with the buffer's own state. An image can be read once a later delivery
// closes it, so two deliveries give one finished image, number 1. Where live capture or the packet
// queue matters, a pause is held around the calls; what the packet thread must still process has
// to be delivered before that. A resize needs an idle buffer and empties it when it succeeds, but
// must leave it as it was when it fails.
struct Status {
    // Imaging starts at 99 because 0 is a valid answer: an export that wrote nothing would not
    // pass for an idle one.
    uint32_t imaging = 99, packet = 0, frame = 0, image = 0, dropped = 0, since = 0;
};

// A failing export is recorded but does not stop the caller, which then compares the starting
// values above.
Status StatusOf(SessionHandle handle) {
    Status s;
    EXPECT_EQ(zoGetStatus(handle, &s.imaging, &s.packet, &s.frame, &s.image, &s.dropped, &s.since), NO_ERROR);
    return s;
}

TEST(StatusExports, TheImagingStatusFollowsLiveCaptureAndTheBufferState) {
    FedSession fed(1.0f);
    sim::DaqStream stream(SmallStream(300));
    fed.DeliverImage(stream);
    fed.DeliverImage(stream);
    const ZoImageBuffer::PacketThreadPause pause(fed.Buffer());
    struct Case {
        bool live;
        // Without live capture the status is 0 whatever the buffer state; with it the three states
        // give 1, 3 and 5.
        int32_t state;
        uint32_t imaging;
    } cases[] = {{false, STATE_NORMAL, 0}, {false, STATE_BURST_RECORD, 0}, {false, STATE_FILE_LOAD, 0},
                 {true, STATE_NORMAL, 1},  {true, STATE_BURST_RECORD, 3},  {true, STATE_FILE_LOAD, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.live << "/" << c.state);
        fed.Buffer().SetLiveCapture(c.live);
        fed.Buffer().SetBufferState(c.state);
        const Status s = StatusOf(fed.handle);
        EXPECT_EQ(s.imaging, c.imaging);
        EXPECT_EQ(s.packet, fed.NewestPacket());
        EXPECT_EQ(s.frame, fed.NewestFrame());
        // The second delivery closes image 1 and its own image is still open, so the newest is 1
        // and not 2.
        EXPECT_EQ(s.image, 1u);
        EXPECT_EQ(s.dropped, 0u);
        // The values expected to be 0 start at 99, so that the export has to write them.
        uint32_t imaging = 99, reserved = 99, unrecognised = 99, u[5];
        uint64_t used = 99, free = 99;
        ASSERT_EQ(zoGetStatusAdv(fed.handle, &imaging, &u[0], &u[1], &u[2], &reserved, &u[3], &u[4], &unrecognised,
                                 &used, &free),
                  NO_ERROR);
        EXPECT_EQ(imaging, c.imaging);
        EXPECT_EQ(reserved, 0u);
        EXPECT_EQ(u[2], 1u);
        EXPECT_EQ(unrecognised, 0u);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(free, 50000u);
    }
    // Put back while the pause still holds: it is destroyed after these lines and before the
    // session, so the packet thread resumes with an ordinary, idle buffer.
    fed.Buffer().SetLiveCapture(false);
    fed.Buffer().SetBufferState(STATE_NORMAL);
}

TEST(StatusExports, TheAdvancedStatusCountsQueuedAndUnrecognisedPackets) {
    FedSession fed(1.0f);
    sim::DaqStream stream(SmallStream(300));
    std::vector<uint8_t> junk(1092, 0);  // record length 0: no DAQ packet
    fed.Push(junk.data(), junk.size(), true);
    // The junk has to be dealt with before the pause to be counted as unrecognised. The three
    // packets pushed after the pause stay queued and are counted as used.
    fed.Settle();
    const ZoImageBuffer::PacketThreadPause pause(fed.Buffer());
    const std::vector<std::vector<uint8_t>> frame = stream.NextFrame();
    for (int i = 0; i < 3; ++i) fed.Push(frame[i].data(), frame[i].size(), true);
    uint32_t imaging = 0, reserved = 99, unrecognised = 0, u[5];
    uint64_t used = 0, free = 0;
    ASSERT_EQ(
        zoGetStatusAdv(fed.handle, &imaging, &u[0], &u[1], &u[2], &reserved, &u[3], &u[4], &unrecognised, &used, &free),
        NO_ERROR);
    EXPECT_EQ(unrecognised, 1u);
    EXPECT_EQ(used, 3u);
    // Used and free add up to the 50,000 seen with an empty queue: 3 waiting leave 49,997.
    EXPECT_EQ(free, 49997u);
    // Records waiting to be filed keep the buffer from being replaced.
    EXPECT_EQ(zoResizeBuffer(fed.handle, 2.0f), BUFFER_BUSY);
    EXPECT_EQ(ErrorString(BUFFER_BUSY), "Buffer background operation in progress. Try again later.");
}

TEST(BufferSettingExports, TheTriggerTimeoutIsClampedAndRefusedWhileDataArrive) {
    FedSession fed(1.0f);
    // The stored value is held to 2 to 100 frames. The largest unsigned value must end at 100;
    // read as a signed -1 it would end at 2.
    struct Case {
        uint32_t frames;
        uint32_t stored;
    } cases[] = {{1, 2}, {2, 2}, {50, 50}, {100, 100}, {101, 100}, {0, 2}, {0xFFFFFFFFu, 100}};
    for (const Case& c : cases) {
        ASSERT_EQ(zoSetTrigTimeout(fed.handle, c.frames), NO_ERROR);
        EXPECT_EQ(fed.Buffer().TriggerTimeout(), c.stored) << c.frames;
    }
    const ZoImageBuffer::PacketThreadPause pause(fed.Buffer());
    fed.Buffer().SetLiveCapture(true);
    EXPECT_EQ(zoSetTrigTimeout(fed.handle, 10), NOT_ALLOWED_DURING_CAPTURE);
    // The last case of the loop stored 100, so a refused 10 that got through would show here.
    EXPECT_EQ(fed.Buffer().TriggerTimeout(), 100u);
    EXPECT_EQ(zoResizeBuffer(fed.handle, 4.0f), NOT_ALLOWED_DURING_CAPTURE);
    EXPECT_EQ(ErrorString(NOT_ALLOWED_DURING_CAPTURE), "Not allowed during live data capture.");
    fed.Buffer().SetLiveCapture(false);
}

TEST(BufferSettingExports, BadTablesAreRefusedAndLoadedOnesSurviveAResize) {
    FedSession fed(1.0f);
    std::vector<uint8_t> table(65536);
    // Entry i depends on the low byte of i alone, whereas the table found in slot 1 below gives
    // 255 minus the high byte, so the two cannot be confused at 0x1234.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i ^ 0x5A);
    const auto before = fed.Buffer().lut_list.Table(0);
    // The export numbers tables from 1 and lut_list from 0, so number 1 is Table(0), and 0 is
    // refused instead of being taken for the first.
    for (int32_t bad : {0, 3, -1}) {
        EXPECT_EQ(zoLoad16to8LUT(fed.handle, bad, table.data()), INVALID_ARGUMENTS) << bad;
        EXPECT_EQ(LastDetail(), "");
    }
    EXPECT_EQ(zoLoad16to8LUT(fed.handle, 1, nullptr), INVALID_ARGUMENTS);
    EXPECT_EQ(fed.Buffer().lut_list.Table(0), before);

    ASSERT_EQ(zoLoad16to8LUT(fed.handle, 1, table.data()), NO_ERROR);
    table[7] = 0;  // the library keeps its own copy
    ASSERT_EQ(zoResizeBuffer(fed.handle, 2.0f), NO_ERROR);
    EXPECT_EQ(fed.Buffer().PacketSlots(), 2048u);
    const auto loaded = fed.Buffer().lut_list.Table(0);
    // 7 ^ 0x5A is 0x5D; a 0 would mean that the caller's later change had reached the library.
    EXPECT_EQ((*loaded)[7], 7 ^ 0x5A);
    EXPECT_EQ((*loaded)[0x1234], 0x34 ^ 0x5A);
    EXPECT_EQ((*fed.Buffer().lut_list.Table(1))[0x1234], 255 - 0x12);  // table 2 untouched
}

TEST(BufferSettingExports, AResizeDropsWhatWasCapturedAndWhatWasHandedOut) {
    FedSession fed(1.0f);
    sim::DaqStream stream(SmallStream(300));
    fed.DeliverImage(stream);
    fed.DeliverImage(stream);
    std::vector<uint8_t> out(300 * 512 * 2);
    ImageInfo info{};
    // Handing out an image first gives last_requested something to lose, so the -1 after the
    // resize shows a reset.
    ASSERT_EQ(zoRequestImage(fed.handle, 1, HostRequest(), static_cast<uint32_t>(out.size()), out.data(), &info),
              NO_ERROR);
    // Records still waiting to be filed would make the resize return BUFFER_BUSY.
    fed.WaitUntilIdle();
    ASSERT_EQ(zoResizeBuffer(fed.handle, 0.6f), NO_ERROR);
    // These are as many slots as a session opened with 1.0 has, so a resize drops the images even
    // when the slot count stays the same.
    EXPECT_EQ(fed.Buffer().PacketSlots(), 1024u);
    EXPECT_EQ(fed.Buffer().last_requested.load(), -1);
    EXPECT_EQ(StatusOf(fed.handle).image, 0u);
    EXPECT_EQ(zoGetImageInfo(fed.handle, 0, &info), DATA_NOT_IN_BUFFER);
    // The new ring takes a new stream.
    sim::DaqStream next(SmallStream(300));
    fed.DeliverImage(next);
    fed.DeliverImage(next);
    EXPECT_EQ(zoGetImageInfo(fed.handle, 0, &info), NO_ERROR);
    // Asking for image 0 gives the newest, and numbering has started again at 1.
    EXPECT_EQ(info.image_number, 1u);
}

TEST(BufferSettingExports, ResizeRefusesNaNAndReportsMemoryItCannotHave) {
    FedSession fed(1.0f);
    // NaN compares false with every number, so a range check or clamp cannot be relied on to catch
    // it.
    EXPECT_EQ(zoResizeBuffer(fed.handle, std::nanf("")), INVALID_ARGUMENTS);
    EXPECT_EQ(LastDetail(), "Argument cannot be NaN.");
    EXPECT_EQ(zoResizeBuffer(fed.handle, -3.0f), NO_ERROR);  // as 0: the size stays
    EXPECT_EQ(fed.Buffer().PacketSlots(), 1024u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on a 1 TiB request instead of failing it";
#else
    std::ifstream policy("/proc/sys/vm/overcommit_memory");
    int mode = -1;
    // In mode 1 Linux grants address space without checking it against memory, so the request
    // would succeed. The test is also skipped when the mode cannot be read.
    if (!(policy >> mode) || mode == 1) GTEST_SKIP() << "memory overcommit would grant 1 TiB";
    EXPECT_EQ(zoResizeBuffer(fed.handle, 1.0e6f), MEMORY_ALLOCATION_FAILED);
    // rfind from position 0 asks whether the text starts with this; the detail in the brackets is
    // left open.
    EXPECT_EQ(ErrorString(MEMORY_ALLOCATION_FAILED)
                  .rfind("Unable to allocate sufficient memory to perform this operation. (", 0),
              0u);
    // The buffer is as it was and still works.
    EXPECT_EQ(fed.Buffer().PacketSlots(), 1024u);
    sim::DaqStream stream(SmallStream(300));
    fed.DeliverImage(stream);
    fed.DeliverImage(stream);
    EXPECT_EQ(StatusOf(fed.handle).image, 1u);
#endif
}

// Each allocation of a resize fails in turn: every failure is -5021 and leaves the buffer as
// it was, its images readable and the stream still assembled into the same ring; with no
// failure left to make, the resize happens.
TEST(BufferSettingExports, AResizeFailingAtAnyAllocationLeavesTheBufferAsItWas) {
    FedSession fed(1.0f);
    sim::DaqStream stream(SmallStream(300));
    fed.DeliverImage(stream);
    fed.DeliverImage(stream);
    std::vector<uint8_t> out(300 * 512 * 2);
    uint32_t failing = 0;
    for (;; ++failing) {
        SCOPED_TRACE(failing);
        // Needed in each round, since the delivery at the end of the round before may leave
        // records to file, and BUFFER_BUSY would fail the check of the code.
        fed.WaitUntilIdle();
        allocation_faults::FailAfter(failing);
        const int32_t code = zoResizeBuffer(fed.handle, 2.0f);
        // Disarmed before anything else runs, so that the fault hits the resize and not an
        // allocation made by the checks or the next delivery.
        allocation_faults::Disarm();
        // The first success comes when the fault lies beyond the last allocation, so failing then
        // equals the number of allocations a resize makes.
        if (code == NO_ERROR) break;
        ASSERT_EQ(code, MEMORY_ALLOCATION_FAILED);
        EXPECT_EQ(LastDetail(), "std::bad_alloc");
        EXPECT_EQ(fed.Buffer().PacketSlots(), 1024u);
        const uint32_t newest = fed.NewestImage();
        ImageInfo info{};
        ASSERT_EQ(zoRequestImage(fed.handle, 0, HostRequest(), static_cast<uint32_t>(out.size()), out.data(), &info),
                  NO_ERROR);
        EXPECT_EQ(info.image_number, newest);
        // The strides of 37 and 41 take 9 A-scans by 13 samples, 117 comparisons a round, spread
        // over the image.
        for (uint32_t a = 0; a < 300; a += 37)
            for (uint32_t s = 0; s < 512; s += 41) ASSERT_EQ(U16At(out, a * 512 + s), stream.Sample(newest, a, s));
        fed.DeliverImage(stream);
        // The image that was open during the failed resize is completed by this delivery, so its
        // packets survived too.
        EXPECT_EQ(fed.NewestImage(), newest + 1);
    }
    // The packet area, the scratch, the intake's tickets and the three tables.
    EXPECT_GE(failing, 6u);
    EXPECT_EQ(fed.Buffer().PacketSlots(), 2048u);
    ImageInfo info{};
    EXPECT_EQ(zoGetImageInfo(fed.handle, 0, &info), DATA_NOT_IN_BUFFER);
    sim::DaqStream next(SmallStream(300));
    fed.DeliverImage(next);
    fed.DeliverImage(next);
    ASSERT_EQ(zoRequestImage(fed.handle, 1, HostRequest(), static_cast<uint32_t>(out.size()), out.data(), &info),
              NO_ERROR);
    // The last sample of the image, index 153,599 of 153,600, shows that it was filled to its end.
    EXPECT_EQ(U16At(out, 299 * 512 + 511), next.Sample(1, 299, 511));
}

TEST(BufferSettingExports, TheEnfaceRangeIsStoredAsGiven) {
    FedSession fed(1.0f);
    // Unlike the trigger timeout, neither value is clamped or refused, so code reading the two
    // fields can meet a negative start or an end beyond the image.
    ASSERT_EQ(zoEnfaceRange(fed.handle, -4, 100000), NO_ERROR);
    EXPECT_EQ(fed.Buffer().enface_start.load(), -4);
    EXPECT_EQ(fed.Buffer().enface_end.load(), 100000);
}

// 26 images: all stamped 0 but the newest, stamped `newest_usec`; the period is that / 25.
struct RateCase {
    const char* name;
    uint32_t images;
    uint32_t newest_usec;
    int32_t code;
    // Compared only when code is NO_ERROR; detail is compared only when it is not.
    int32_t hertz;
    const char* detail;
};

class ImageRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ImageRateTest, IsOneMillionOverThePeriodRoundedOrRefused) {
    const RateCase& c = GetParam();
    FedSession fed(8.0f);
    sim::DaqStream stream(SmallStream(256));
    const CaptureTime zero{0, 0};
    // Split into seconds and microseconds: 10,000,000 becomes {10, 0} and 13 becomes {0, 13}.
    const CaptureTime last{c.newest_usec / 1000000, c.newest_usec % 1000000};
    // Call k closes image k - 1, which takes the stamp of its last packet.
    for (uint32_t k = 0; k <= c.images; ++k) fed.DeliverImage(stream, k == c.images ? &last : &zero);
    // The first delivery closes no image, so the loop makes one more than there are images: 27 for
    // 26.
    ASSERT_EQ(fed.NewestImage(), c.images);
    int32_t hertz = -1;
    EXPECT_EQ(zoGetImageRate(fed.handle, &hertz), c.code);
    if (c.code == NO_ERROR) {
        EXPECT_EQ(hertz, c.hertz);
    } else {
        EXPECT_EQ(LastDetail(), c.detail);
    }
}

// The rate is 25,000,000 over the newest stamp: 10,000,000 gives 2.5, rounded to 3, and 13 gives
// 1,923,076.9, rounded to 1,923,077. Rounding the period to whole microseconds first would spoil
// the short ones. With 25 images the stamp is good and the count alone is refused.
INSTANTIATE_TEST_SUITE_P(Periods, ImageRateTest,
                         ::testing::Values(RateCase{"twenty_five_hertz", 26, 1'000'000, NO_ERROR, 25, ""},
                                           RateCase{"rounds_half_away_from_zero", 26, 10'000'000, NO_ERROR, 3, ""},
                                           RateCase{"shortest_period_kept", 26, 13, NO_ERROR, 1'923'077, ""},
                                           // 12 us over 25 images: 0.48 us, 2,083,333.3 Hz.
                                           RateCase{"period_under_half_a_microsecond", 26, 12, NO_ERROR, 2'083'333, ""},
                                           RateCase{"shortest_period_measurable", 26, 1, NO_ERROR, 25'000'000, ""},
                                           RateCase{"no_time_stamps", 26, 0, DATA_RATE_UNAVAILABLE, 0,
                                                    "Timestamp info unavailable."},
                                           RateCase{"too_few_images", 25, 1'000'000, DATA_RATE_UNAVAILABLE, 0,
                                                    "More images needed for accurate estimate."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RateExports, TheDataRateIsMeasuredOverTenThousandPacketsWhileDataArrive) {
    FedSession fed(16.0f);
    sim::DaqStream stream(SmallStream(300));
    double rate = -1;
    fed.DeliverPackets(stream, 10000);
    {
        // The pause has its own scope because the packet thread must run again to take packet
        // 10,001.
        const ZoImageBuffer::PacketThreadPause pause(fed.Buffer());
        fed.Buffer().SetLiveCapture(true);
        // 10,000 packets span only 9,999 intervals, one short of what the estimate needs.
        EXPECT_EQ(zoGetDataRate(fed.handle, &rate), DATA_RATE_UNAVAILABLE);
        EXPECT_EQ(LastDetail(), "Not enough packets captured for data rate estimation.");
        EXPECT_EQ(ErrorString(DATA_RATE_UNAVAILABLE),
                  "Could not calculate data rate. (Not enough packets captured for data rate estimation.)");
    }
    const CaptureTime later{0, 100000};
    fed.DeliverPackets(stream, 1, &later);  // packet 10,001, 0.1 s after packet 1
    const ZoImageBuffer::PacketThreadPause pause(fed.Buffer());
    fed.Buffer().SetLiveCapture(true);
    ASSERT_EQ(zoGetDataRate(fed.handle, &rate), NO_ERROR);
    // 10,000 intervals in 0.1 s are 100,000 packets a second, which the export reports as 840.
    EXPECT_DOUBLE_EQ(rate, 840.0);
    fed.Buffer().SetLiveCapture(false);
    ASSERT_EQ(zoGetDataRate(fed.handle, &rate), NO_ERROR);
    // With live capture off the rate is 0 and the call succeeds, although the packets measured a
    // moment ago are still there.
    EXPECT_EQ(rate, 0.0);
}

}  // namespace
}  // namespace zolvo::exports_test
