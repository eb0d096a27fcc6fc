// The digitizer worker after its start-up: the device operations and their tasks, imaging,
// bursts, the fetch loop and its failures, and the teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/auxdaq/AqRig.h"

namespace zolvo::aqtest {
namespace {

// Events of the DAQ callback and images of the new-image callback, as the callback thread
// delivers them.
struct Delivered {
    // Guards both lists, which the callback thread appends to while a test polls them from its own
    // thread.
    std::mutex mutex;
    std::vector<uint32_t> events;
    std::vector<uint32_t> images;
    // Static because the callback is a plain function with a user pointer; that pointer must be
    // the Delivered object registered with it.
    static void Event(uint32_t event, void* user) {
        auto* self = static_cast<Delivered*>(user);
        std::lock_guard lock(self->mutex);
        self->events.push_back(event);
    }
    static void Image(NewImageInfo info, void* user) {
        auto* self = static_cast<Delivered*>(user);
        std::lock_guard lock(self->mutex);
        self->images.push_back(info.image_number);
    }
    std::vector<uint32_t> Events() {
        // Returns a copy made under the lock, so the caller can go through it while more events
        // arrive.
        std::lock_guard lock(mutex);
        return events;
    }
    size_t Images() {
        std::lock_guard lock(mutex);
        return images.size();
    }
};

class AqWorkerTest : public AqSimTest {
protected:
    // An assertion that fails here keeps the test body from running, so each test can rely on a
    // worker that has finished its start-up. The geometry is then 64 A-scans of 256 samples, with
    // records of 1,024.
    void SetUp() override {
        AqSimTest::SetUp();
        ASSERT_EQ(rig.Select(), ZoErrorMessage());
    }

    // Number of the newest image filed, 0 when there is none since imaging was last started.
    uint32_t Newest() { return rig.buffer.image_table.Newest(); }

    // The image's samples as the buffer holds them.
    std::vector<int16_t> Samples(uint32_t number) {
        // Held until the samples are copied out, so that the worker cannot reuse the image's slot
        // in the middle of the copy.
        const auto lock = rig.buffer.ReadLock();
        const std::shared_ptr<BaseImage> image = rig.buffer.GetImage(number);
        const auto* data = static_cast<const int16_t*>(image->GetData());
        return {data, data + static_cast<size_t>(image->width) * static_cast<size_t>(image->ascan_length)};
    }

    // Declared before the rig, so that it outlives the callback thread: events such as the end
    // of live capture still arrive after a test's last check.
    Delivered delivered;
    AqRig rig;
};

TEST_F(AqWorkerTest, DeviceOperationsReturnWhileTheDriverIsStillBusy) {
    // The start call blocks inside the simulated driver until it is released. Both operations
    // below must return all the same, because they only queue work for the worker.
    AqSim_HoldCalls("AqSsoct_AScanStart");
    rig.Device().ImagingControl(-1);
    rig.Device().ConfigTrigDelays(1, 2, 3, 4);
    // The worker is inside the driver's start, which has not finished.
    ASSERT_TRUE(WaitForCall("AqSsoct_AScanStart"));
    EXPECT_EQ(AqSim_IsAcquiring(), 0);
    // Without the release the worker would stay in the call and the drain below would not end.
    AqSim_ReleaseCalls("AqSsoct_AScanStart");
    rig.Drain();
    EXPECT_EQ(AqSim_IsAcquiring(), 1);
    EXPECT_TRUE(rig.buffer.Acquiring());
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_AScanConfigureTrigger"), 2);  // the start-up's and this one
}

// What each device operation makes the worker tell the driver. A reconfiguration keeps the
// settings it does not change.
TEST_F(AqWorkerTest, EachOperationsVendorCalls) {
    // The cases run in order on one rig, and settings carry over: the edge (1, 0) and the 6 set by
    // pipeline mode 9 still appear in the image width case. Delays (1, 2, 3, 4) give the trigger
    // (3, 4) and the sums 1 + 3 = 4 and 2 + 4 = 6. In the overflow case 2147483647 + 1 wraps to
    // -2147483648, and -2 - 2147483647 wraps to 2147483647.
    struct Case {
        const char* name;
        std::function<void(PCIeDevice&)> operation;
        std::vector<std::string> calls;
    } cases[] = {
        {"trigger delays", [](PCIeDevice& d) { d.ConfigTrigDelays(1, 2, 3, 4); },
         {"AqSsoct_AScanConfigureTrigger(0.5, 3, 4)", "AqSsoct_SetAttributeViInt32(\"\", 1150002, 4)",
          "AqSsoct_SetAttributeViInt32(\"\", 1150003, 6)"}},
        {"trigger delays that overflow wrap", [](PCIeDevice& d) { d.ConfigTrigDelays(2147483647, -2, 1, -2147483647); },
         {"AqSsoct_AScanConfigureTrigger(0.5, 1, -2147483647)", "AqSsoct_SetAttributeViInt32(\"\", 1150002, -2147483648)",
          "AqSsoct_SetAttributeViInt32(\"\", 1150003, 2147483647)"}},
        {"windows off", [](PCIeDevice& d) { d.WriteWindowFunction(-1, {}, {}); },
         {"AqSsoct_SetAttributeViInt32(\"\", 1150029, 1)"}},
        {"window of the A-scan's length", [](PCIeDevice& d) { d.WriteWindowFunction(5, Ramp(256, 1), Ramp(256, 9)); },
         {"AqSsoct_ProcessingLoadFftWindow(1, 512)", "AqSsoct_SetAttributeViInt32(\"\", 1150029, 2)"}},
        {"window of another length fails unseen",
         [](PCIeDevice& d) { d.WriteWindowFunction(4, Ramp(10, 1), Ramp(10, 1)); }, {}},
        {"imaging off", [](PCIeDevice& d) { d.ImagingControl(0); }, {"AqSsoct_AScanAbort()"}},
        {"first trigger edge", [](PCIeDevice& d) { d.SelectTriggerEdge(1); },
         {"AqSsoct_AScanAbort()", "AqSsoct_AScanConfigure(1024, 1, 1, 0)",
          "AqSsoct_ImageConfigure(8, 256, 64, 0, 1, 10, 0, 2)", "AqSsoct_QueryMinDataMemory(8, 16, 64)"}},
        {"pipeline mode 1", [](PCIeDevice& d) { d.ChangeDataMode(1, 0); },
         {"AqSsoct_AScanAbort()", "AqSsoct_AScanConfigure(1024, 1, 1, 0)",
          "AqSsoct_ImageConfigure(0, 256, 64, 0, 1, 10, 0, 2)", "AqSsoct_QueryMinDataMemory(0, 16, 64)"}},
        {"pipeline mode 9", [](PCIeDevice& d) { d.ChangeDataMode(9, 0); },
         {"AqSsoct_AScanAbort()", "AqSsoct_AScanConfigure(1024, 1, 1, 0)",
          "AqSsoct_ImageConfigure(6, 256, 64, 0, 1, 10, 0, 2)", "AqSsoct_QueryMinDataMemory(6, 16, 64)"}},
        {"image width: odd counts lose bit 0", [](PCIeDevice& d) { d.SetImageWidth(3, 33, 512, 128); },
         {"AqSsoct_AScanAbort()", "AqSsoct_AScanConfigure(512, 1, 1, 0)",
          "AqSsoct_ImageConfigure(6, 128, 32, 3, 1, 10, 0, 2)", "AqSsoct_QueryMinDataMemory(6, 16, 32)"}},
    };
    for (auto& c : cases) {
        // Marks where this case's calls begin; the drain below makes sure they are all logged
        // before they are compared.
        const int64_t from = AqSimLog_Count();
        c.operation(rig.Device());
        rig.Drain();
        EXPECT_EQ(CallTexts(from), c.calls) << c.name;
    }
    // The last window loaded went in interleaved, into window 5 & 1.
    std::vector<int16_t> window(512);
    // The window loaded for 256-sample A-scans is still there, although the last case changed the
    // A-scan length to 128.
    ASSERT_EQ(AqSim_FftWindow(1, window.data(), 512), 512);
    EXPECT_EQ((std::vector<int16_t>(window.begin(), window.begin() + 4)), (std::vector<int16_t>{1, 9, 2, 10}));
}

TEST_F(AqWorkerTest, FreeRunningImagesEqualTheDriversSamples) {
    rig.buffer.enface_end.store(0);  // no en-face mean: every sample as fetched
    AqSim_SetFreeRunning(2000);
    rig.Device().ImagingControl(12);
    // Both conditions are needed: before the worker has started the burst the driver is not
    // acquiring either. The 12 images fit the 128 slots, so none has been overwritten when they
    // are read.
    ASSERT_TRUE(Eventually([&] { return AqSim_IsAcquiring() == 0 && Newest() == 12; }));
    for (uint32_t n = 1; n <= 12; ++n) {
        const std::vector<int16_t> samples = Samples(n);
        ASSERT_EQ(samples.size(), size_t{kAscans} * kAscanLength);
        // Mismatches are counted and reported once per image. The expected sample depends on
        // image, A-scan and position, so a swap of any of them shows: image 1, A-scan 2, sample 3
        // is 31 + 14 + 3 = 48.
        size_t differing = 0;
        for (int32_t a = 0; a < kAscans; ++a)
            for (int32_t j = 0; j < kAscanLength; ++j)
                differing += samples[size_t(a) * kAscanLength + size_t(j)] != static_cast<int16_t>((n * 31 + a * 7 + j) & 0x7FFF);
        EXPECT_EQ(differing, 0u) << "image " << n;
    }
}

TEST_F(AqWorkerTest, TheEnfaceMeanReplacesSampleZeroOfEveryAscan) {
    rig.buffer.enface_start.store(8);
    rig.buffer.enface_end.store(200);
    AqSim_SetFreeRunning(0);
    rig.Device().ImagingControl(3);
    // Waits for the post-processing count and not for the newest image number, because it is that
    // step which puts the mean into sample 0.
    ASSERT_TRUE(Eventually([&] { return rig.buffer.ImagesPostProcessed() == 3; }));
    for (uint32_t n = 1; n <= 3; ++n) {
        const std::vector<int16_t> samples = Samples(n);
        for (int32_t a = 0; a < kAscans; ++a) {
            int64_t sum = 0;
            // For image 1, A-scan 0 the 192 samples 39 to 230 add up to 25,824; divided by 200
            // that is 129, whereas dividing by the range's length would give 134.
            for (int32_t j = 8; j < 200; ++j) sum += (n * 31 + a * 7 + j) & 0x7FFF;
            // The divisor is the end of the range, not its length.
            ASSERT_EQ(samples[size_t(a) * kAscanLength], static_cast<int16_t>(sum / 200)) << n << ", " << a;
            // The neighbouring sample must be untouched, so the mean takes up one sample only.
            ASSERT_EQ(samples[size_t(a) * kAscanLength + 1], static_cast<int16_t>((n * 31 + a * 7 + 1) & 0x7FFF));
        }
    }
}

TEST_F(AqWorkerTest, ABurstRecordsItsImagesAndStops) {
    // The callbacks are registered before imaging starts, so the first burst's start event is not
    // missed.
    rig.buffer.daq_callback.Set(&Delivered::Event, &delivered);
    rig.buffer.new_image_callback.Set(&Delivered::Image, &delivered);
    AqSim_SetFreeRunning(0);
    for (int round = 0; round < 2; ++round) {
        // The abort that ends a burst is what shows it is over; not acquiring would also be true
        // before the burst began. Each round therefore compares with the count at its own start.
        const int64_t aborts = AqSimLog_CountOf("AqSsoct_AScanAbort");
        rig.Device().ImagingControl(5);
        ASSERT_TRUE(Eventually([&] { return AqSim_IsAcquiring() == 0 && AqSimLog_CountOf("AqSsoct_AScanAbort") > aborts; }));
        rig.Drain();
        EXPECT_EQ(Newest(), 5u) << "a second burst numbers from 1 again";
        EXPECT_EQ(AqSim_ImagesDelivered(), 5);
        // Exactly one more, so after the drain the worker has not stopped the same burst twice.
        EXPECT_EQ(AqSimLog_CountOf("AqSsoct_AScanAbort"), aborts + 1);
        EXPECT_FALSE(rig.buffer.Acquiring());
        for (uint32_t n = 1; n <= 5; ++n) {
            const auto lock = rig.buffer.ReadLock();
            EXPECT_TRUE(rig.buffer.GetImage(n)->burst_record) << n;
        }
    }
    // Callbacks arrive on their own thread, later than the worker's filing, hence the wait for all
    // 2 x 5 images.
    ASSERT_TRUE(Eventually([&] { return delivered.Images() == 10; }));
    const std::vector<uint32_t> events = delivered.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), BURST_RECORD_STARTED), 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), BURST_RECORD_FINISHED), 2);
    EXPECT_EQ(rig.buffer.GetBufferState(), STATE_NORMAL);
}

TEST_F(AqWorkerTest, ImagingOffQueuedDuringABurstStopsIt) {
    // In manual mode images become ready only when the test says so. After three of 1,000 the
    // burst cannot end by itself, so the stop below must come from the queued task.
    AqSim_SetManual();
    rig.Device().ImagingControl(1000);
    ASSERT_TRUE(Eventually([] { return AqSim_IsAcquiring() == 1; }));
    AqSim_MakeImagesReady(3);
    ASSERT_TRUE(Eventually([&] { return Newest() == 3; }));
    rig.Device().ImagingControl(0);
    rig.Drain();
    EXPECT_EQ(AqSim_IsAcquiring(), 0);
    EXPECT_FALSE(rig.buffer.Acquiring());
}

// With an image always ready, a task still runs by the 100th image.
TEST_F(AqWorkerTest, ATaskRunsByTheHundredthImage) {
    // The worker never finds itself without an image, the case in which queued tasks could be
    // starved.
    AqSim_SetFreeRunning(0);
    rig.Device().ImagingControl(-1);
    ASSERT_TRUE(Eventually([&] { return Newest() >= 3; }));
    const int64_t from = AqSimLog_Count();
    const int64_t starts = AqSimLog_CountOf("AqSsoct_AScanStart");
    // The width 33 loses bit 0, which is why the images below are 32 wide.
    rig.Device().SetImageWidth(0, 33, 1024, kAscanLength);
    ASSERT_TRUE(WaitForCall("AqSsoct_AScanStart", starts + 1)) << "imaging restarts after the change";
    const std::vector<AqSimCall> calls = Calls(from);
    // Counts the fetches logged up to the task's own ImageConfigure, which marks the moment the
    // task got its turn.
    int64_t fetches_before = 0;
    for (const AqSimCall& call : calls) {
        if (std::string(call.function) == "AqSsoct_ImageConfigure") break;
        fetches_before += std::string(call.function) == "AqSsoct_FetchImageInt16";
    }
    EXPECT_LE(fetches_before, 100);
    // Imaging went on with the new width.
    ASSERT_TRUE(Eventually([&] { return Newest() >= 2; }));
    const auto lock = rig.buffer.ReadLock();
    EXPECT_EQ(rig.buffer.GetImage(0)->width, 32);
}

TEST_F(AqWorkerTest, TheCalibrationRequiredStatusRecalibratesAndTheLoopGoesOn) {
    rig.buffer.daq_callback.Set(&Delivered::Event, &delivered);
    // The trigger configuration reports once that a calibration is required. This status must lead
    // to a calibration and not end the worker, as an error during start-up does.
    AqSim_SetCalibrationRequired(1);
    AqSim_InjectStatus("AqSsoct_AScanConfigureTrigger", AQSIM_ERROR_CALIBRATION_REQUIRED, 1);
    const int64_t calibrations = AqSimLog_CountOf("AqSsoct_SelfCalibrate");
    rig.Device().ConfigTrigDelays(1, 2, 3, 4);
    // The second task shows that the loop survived: its last value is 6 + 8 = 14, where the first
    // task's would be 2 + 4 = 6.
    rig.Device().ConfigTrigDelays(5, 6, 7, 8);
    rig.Drain();
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_SelfCalibrate"), calibrations + 1);
    const std::vector<std::string> calls = CallTexts();
    EXPECT_EQ(calls.back(), "AqSsoct_SetAttributeViInt32(\"\", 1150003, 14)") << "the next task ran";
    // Exactly one start and one finish are expected, delivered on the callback thread and
    // therefore waited for.
    ASSERT_TRUE(Eventually([&] { return delivered.Events().size() == 2; }));
    EXPECT_EQ(delivered.Events(), (std::vector<uint32_t>{CALIBRATION_STARTED, CALIBRATION_FINISHED}));
}

// A fetch that keeps failing must not keep tasks from running, nor file images it never got.
TEST_F(AqWorkerTest, PersistentFetchFailures) {
    // In the first two cases the driver hands back an A-scan count or length that does not fit; in
    // the third the call itself fails and writes no outputs, with a repeat count so large that it
    // does not run out.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"A-scan count mismatch", [] { AqSim_SetFetchMismatch(-1); }},
        {"A-scans longer than the slot allows", [] { AqSim_SetFetchAscanLength(kAscanLength + 1); }},
        {"failure without outputs", [] { AqSim_InjectStatus("AqSsoct_FetchImageInt16", AQSIM_ERROR_NO_DATA, 1 << 30); }},
    };
    AqSim_SetFreeRunning(0);
    for (const auto& c : cases) {
        // One good image first, so a fetch that writes nothing would find the last outputs.
        rig.Device().ImagingControl(-1);
        ASSERT_TRUE(Eventually([&] { return Newest() >= 1; })) << c.name;
        rig.Device().ImagingControl(0);
        rig.Drain();
        // Arranged only after imaging is off and the queue is empty, so every fetch after the
        // restart is affected and none before it.
        c.arrange();
        rig.Device().ImagingControl(-1);
        // Fifty more fetches show that the worker keeps trying after failures; the stop that
        // follows must then be served between two of them.
        const int64_t fetches = AqSimLog_CountOf("AqSsoct_FetchImageInt16");
        ASSERT_TRUE(WaitForCall("AqSsoct_FetchImageInt16", fetches + 50)) << c.name;
        rig.Device().ImagingControl(0);
        rig.Drain();
        EXPECT_EQ(AqSim_IsAcquiring(), 0) << c.name << ": the stop was served";
        // The restart began numbering afresh, so the good image from before does not count and 0
        // means no failed fetch was taken for an image.
        EXPECT_EQ(Newest(), 0u) << c.name << ": nothing was filed";
        // All three settings are undone whichever case ran, as the next one needs a good image
        // first; a repeat count of 0 removes the injected fault.
        AqSim_SetFetchMismatch(0);
        AqSim_SetFetchAscanLength(0);
        AqSim_InjectStatus("AqSsoct_FetchImageInt16", 0, 0);
    }
}

// A geometry the area cannot hold leaves no slot; nothing is started or fetched until one fits.
TEST_F(AqWorkerTest, AnImageLargerThanTheAreaIsNeverFetched) {
    rig.Device().SetImageWidth(0, 4096, 1024, 4096);  // 32 MiB against a 4 MiB area
    rig.Drain();
    EXPECT_EQ(rig.buffer.image_slots.load(), 0u);
    // The drain after switching imaging on proves the request was handled, so an unchanged start
    // count means it was turned down and not merely still waiting.
    const int64_t starts = AqSimLog_CountOf("AqSsoct_AScanStart");
    rig.Device().ImagingControl(-1);
    rig.Drain();
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_AScanStart"), starts);
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_FetchImageInt16"), 0);
    // A geometry with a slot makes imaging possible again.
    rig.Device().SetImageWidth(0, kAscans, 1024, kAscanLength);
    rig.Device().ImagingControl(-1);
    rig.Drain();
    EXPECT_EQ(AqSim_IsAcquiring(), 1);
}

TEST_F(AqWorkerTest, AMemorySizeOutsideTheSlotsIsRefusedAndTheOldGeometryKept) {
    // The first two are far too small for 32 x 256 samples, the last is far larger than the whole
    // area.
    const int64_t memories[] = {1, 16, int64_t{1} << 40};
    for (int64_t memory : memories) {
        AqSim_SetMemoryQuery(0, memory);
        // The request differs from the present 64 A-scans, so a geometry wrongly taken over would
        // show as 32 below.
        rig.Device().SetImageWidth(0, 32, 1024, kAscanLength);
        rig.Drain();
        EXPECT_EQ(rig.buffer.AscansPerImage(), kAscans) << memory;
        EXPECT_EQ(rig.buffer.SamplesPerImage(), kAscans * kAscanLength) << memory;
        // The old layout: 64 x 256 samples of 2 bytes are 32,768 bytes, and 4 MiB holds 128 of
        // them.
        EXPECT_EQ(rig.buffer.image_slots.load(), 128u) << memory;
    }
}

// The tasks queued before the stop still run; acquisition ends with the session's close.
TEST_F(AqWorkerTest, TeardownWhileImagingRunsTheQueuedTasksAndCloses) {
    AqSim_SetFreeRunning(0);
    rig.Device().ImagingControl(-1);
    ASSERT_TRUE(Eventually([&] { return Newest() >= 2; }));
    // Taken while images are still being fetched, so the list below starts with what the two
    // queued tasks cause.
    const int64_t from = AqSimLog_Count();
    rig.Device().ConfigTrigDelays(1, 1, 1, 1);
    rig.Device().ConfigTrigDelays(2, 2, 2, 2);
    rig.daq.reset();
    // Fetches go on between the tasks in numbers that depend on timing, so they are left out. The
    // rest must match exactly, with no abort before the close.
    const std::vector<std::string> calls = CallTextsWithout({"AqSsoct_FetchImageInt16"}, from);
    const std::vector<std::string> expected = {
        "AqSsoct_AScanConfigureTrigger(0.5, 1, 1)", "AqSsoct_SetAttributeViInt32(\"\", 1150002, 2)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150003, 2)", "AqSsoct_AScanConfigureTrigger(0.5, 2, 2)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150002, 4)", "AqSsoct_SetAttributeViInt32(\"\", 1150003, 4)",
        "AqSsoct_close()"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(AqSim_SessionOpen(), 0);
    EXPECT_FALSE(rig.buffer.Acquiring());
}

}  // namespace
}  // namespace zolvo::aqtest
