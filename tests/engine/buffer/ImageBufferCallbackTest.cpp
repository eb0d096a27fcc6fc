// The callback thread of the image buffer: which state changes post events, where events
// and new-image callbacks go in the queue, what a callback sees, and how the thread copes
// with callbacks that throw, unregistering and its exit task. The thread is held inside a
// callback on a latch so that queue positions can be observed; nothing waits on time.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/buffer/TestImageBuffer.h"

namespace zolvo::testing {
namespace {

// A gate that a test opens once; waiting on an open gate returns at once.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kDrainMarker = 0xD0D0;
const std::string kDrained = "export " + std::to_string(kDrainMarker);

// A host: records every callback; the new-image callback of `hold_image` opens `held` and
// waits for `release`; the one of `throw_image` throws after being recorded.
//
// Callbacks run one at a time on the callback thread; the test reads what they recorded
// only after the drain marker (or the thread's end), so the records need no lock.
struct Host {
    std::vector<std::string> log;  // everything delivered, in order: "event N", "image N", "export N"
    std::vector<uint32_t> pending;  // callbacks_pending seen by each new-image callback
    std::vector<NewImageInfo> infos;
    uint32_t hold_image = kNone;
    uint32_t throw_image = kNone;
    Gate held;
    Gate release;
    std::promise<void> drained;

    static void OnEvent(uint32_t event, void* user) {
        static_cast<Host*>(user)->log.push_back("event " + std::to_string(event));
    }
    static void OnImage(NewImageInfo info, void* user) {
        auto* host = static_cast<Host*>(user);
        host->log.push_back("image " + std::to_string(info.image_number));
        host->pending.push_back(info.callbacks_pending);
        host->infos.push_back(info);
        if (info.image_number == host->throw_image) throw std::runtime_error("host failure");
        if (info.image_number == host->hold_image) {
            host->held.Open();
            host->release.Wait();
        }
    }
    static void OnExport(uint32_t number, void* user) {
        auto* host = static_cast<Host*>(user);
        host->log.push_back("export " + std::to_string(number));
        if (number == kDrainMarker) host->drained.set_value();
    }
};

class CallbackThreadTest : public ::testing::Test {
protected:
    CallbackThreadTest() {
        image.width = 3;
        image.ascan_length = 4;
    }
    ~CallbackThreadTest() override { host.release.Open(); }

    void RegisterAll() {
        buffer.daq_callback.Set(&Host::OnEvent, &host);
        buffer.new_image_callback.Set(&Host::OnImage, &host);
        buffer.export_callback.Set(&Host::OnExport, &host);
    }

    void PostImage(uint32_t number) {
        image.number = static_cast<int32_t>(number);
        buffer.PostNewImage(image);
    }

    // Holds the callback thread inside the new-image callback of image 100.
    void HoldThread() {
        host.hold_image = 100;
        PostImage(100);
        host.held.Wait();
    }

    // Queues the drain marker behind everything; Drain releases the thread and waits for the
    // marker.
    void QueueMarker() { buffer.PushTask(std::make_unique<ExecuteExportingCallbackTask>(kDrainMarker)); }
    std::vector<std::string> Drain() {
        host.release.Open();
        host.drained.get_future().wait();
        return host.log;
    }

    Host host;
    TestImageBuffer buffer;
    TypedContiguousImage<uint16_t> image{nullptr, 1};  // only its header is posted
};

TEST_F(CallbackThreadTest, EventsPostedAheadKeepTheirOrderAndOvertakeWaitingImages) {
    RegisterAll();
    HoldThread();
    PostImage(2);
    buffer.SetBufferState(STATE_BURST_RECORD);
    buffer.SetBufferState(STATE_NORMAL);  // a burst record followed at once by its end
    buffer.SetLiveCapture(true);
    buffer.PostCalibrationEvent(1);
    PostImage(3);
    buffer.SetLiveCapture(false);
    QueueMarker();
    EXPECT_EQ(Drain(), (std::vector<std::string>{"image 100", "event 3", "event 2", "event 1", "event 5", "event 0",
                                                 "image 2", "image 3", kDrained}));
}

struct StateCase {
    const char* name;
    int32_t from;
    int32_t to;
    std::vector<std::string> delivered;
};

class BufferStateEventTest : public CallbackThreadTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(BufferStateEventTest, ChangePostsItsEvent) {
    const StateCase& c = GetParam();
    buffer.SetBufferState(c.from);  // recorded without a callback
    RegisterAll();
    buffer.SetBufferState(c.to);
    EXPECT_EQ(buffer.GetBufferState(), c.to);
    QueueMarker();
    std::vector<std::string> expected = c.delivered;
    expected.push_back(kDrained);
    EXPECT_EQ(Drain(), expected);
}

INSTANTIATE_TEST_SUITE_P(Transitions, BufferStateEventTest,
                         ::testing::Values(StateCase{"burst_starts", STATE_NORMAL, STATE_BURST_RECORD, {"event 3"}},
                                           StateCase{"burst_ends", STATE_BURST_RECORD, STATE_NORMAL, {"event 2"}},
                                           StateCase{"load_starts", STATE_NORMAL, STATE_FILE_LOAD, {"event 7"}},
                                           StateCase{"load_ends", STATE_FILE_LOAD, STATE_NORMAL, {"event 6"}},
                                           StateCase{"burst_to_load", STATE_BURST_RECORD, STATE_FILE_LOAD, {"event 7"}},
                                           StateCase{"load_to_burst", STATE_FILE_LOAD, STATE_BURST_RECORD, {"event 3"}},
                                           StateCase{"unchanged_normal", STATE_NORMAL, STATE_NORMAL, {}},
                                           StateCase{"unchanged_burst", STATE_BURST_RECORD, STATE_BURST_RECORD, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallbackThreadTest, LiveCaptureAndCalibrationEvents) {
    RegisterAll();
    buffer.SetLiveCapture(true);
    buffer.SetLiveCapture(true);  // no change, no event
    buffer.SetLiveCapture(false);
    buffer.PostCalibrationEvent(1);
    buffer.PostCalibrationEvent(1);  // calibration has no change test
    buffer.PostCalibrationEvent(0);
    QueueMarker();
    EXPECT_EQ(Drain(), (std::vector<std::string>{"event 1", "event 0", "event 5", "event 5", "event 4", kDrained}));
}

TEST_F(CallbackThreadTest, WithoutCallbacksChangesAreRecordedAndNothingIsPosted) {
    buffer.new_image_callback.Set(&Host::OnImage, &host);
    HoldThread();
    buffer.new_image_callback.Set(nullptr, nullptr);
    buffer.SetLiveCapture(true);
    buffer.SetBufferState(STATE_FILE_LOAD);
    buffer.PostCalibrationEvent(1);
    PostImage(2);
    buffer.PostNewFrame(2, 512);
    EXPECT_EQ(buffer.QueuedTasks(), 0u);
    EXPECT_TRUE(buffer.IsLiveCapture());
    EXPECT_EQ(buffer.GetBufferState(), STATE_FILE_LOAD);
    RegisterAll();
    QueueMarker();
    EXPECT_EQ(Drain(), (std::vector<std::string>{"image 100", kDrained}));
}

TEST_F(CallbackThreadTest, UnregisteringDropsQueuedDeliveries) {
    RegisterAll();
    HoldThread();
    PostImage(2);
    PostImage(3);
    buffer.SetLiveCapture(true);
    buffer.new_image_callback.Set(nullptr, nullptr);
    buffer.daq_callback.Set(nullptr, nullptr);
    QueueMarker();
    EXPECT_EQ(Drain(), (std::vector<std::string>{"image 100", kDrained}));
}

TEST_F(CallbackThreadTest, CallbacksPendingCountsTasksBehindEachCallback) {
    RegisterAll();
    HoldThread();
    PostImage(2);
    PostImage(3);
    PostImage(4);
    QueueMarker();
    Drain();
    EXPECT_EQ(host.pending, (std::vector<uint32_t>{0, 3, 2, 1}));
}

TEST_F(CallbackThreadTest, ThrowingCallbackDoesNotStopLaterOnes) {
    RegisterAll();
    host.throw_image = 2;
    PostImage(2);
    PostImage(3);
    QueueMarker();
    EXPECT_EQ(Drain(), (std::vector<std::string>{"image 2", "image 3", kDrained}));
}

TEST_F(CallbackThreadTest, NewImageInfoDescribesImagesAndFrames) {
    // The host's handle of the session, which is not the session's address.
    const auto handle = reinterpret_cast<SessionHandle>(uintptr_t{0x5e55});
    TestImageBuffer own;
    own.SetSessionHandle(handle);
    own.new_image_callback.Set(&Host::OnImage, &host);
    own.export_callback.Set(&Host::OnExport, &host);
    auto big = own.AddImage(7, 500, 1024, [](int32_t, int32_t) { return uint16_t{1}; });
    own.PostNewImage(*big);
    own.PostNewFrame(2, 1024);
    own.PostNewFrame(4, 100);
    own.PushTask(std::make_unique<ExecuteExportingCallbackTask>(kDrainMarker));
    host.drained.get_future().wait();
    ASSERT_EQ(host.infos.size(), 3u);
    EXPECT_EQ(host.infos[0].session, handle);
    EXPECT_EQ(host.infos[1].session, handle);
    EXPECT_EQ(host.infos[0].image_number, 7u);
    EXPECT_EQ(host.infos[0].data_bytes, 2u * 1024 * 500);
    EXPECT_EQ(host.infos[1].image_number, 0u);
    EXPECT_EQ(host.infos[1].data_bytes, 2u * 1024 * 256);
    EXPECT_EQ(host.infos[2].data_bytes, 4u * 100 * 256);
}

TEST_F(CallbackThreadTest, ExportCallbackGetsNumberOrFailureCode) {
    RegisterAll();
    buffer.PushTask(std::make_unique<ExecuteExportingCallbackTask>(12));
    buffer.PushTask(std::make_unique<ExecuteExportingCallbackTask>(static_cast<uint32_t>(FILE_WRITE_ERROR)));
    QueueMarker();
    EXPECT_EQ(Drain(), (std::vector<std::string>{"export 12", "export " + std::to_string(uint32_t(-5044)), kDrained}));
}

TEST_F(CallbackThreadTest, StopDropsQueuedTasksUnrun) {
    RegisterAll();
    HoldThread();
    PostImage(2);
    PostImage(3);
    std::thread stopper([&] { buffer.StopCallbackThread(); });
    // The exit task goes in front of the two images.
    while (buffer.QueuedTasks() != 3) std::this_thread::yield();
    host.release.Open();
    stopper.join();
    PostImage(4);
    EXPECT_EQ(host.log, std::vector<std::string>{"image 100"});
    EXPECT_FALSE(buffer.OnCallbackThread());
}


// Two hosts take turns registering while the callback thread delivers: a function is only ever
// called with the user data registered together with it.
struct TurnHost {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> foreign{0};  // calls that came with the other host's data
};
TurnHost first_host, second_host;
std::promise<void> turns_drained;
constexpr uint32_t kLastTurn = 99;

void OnFirstHost(uint32_t event, void* user) {
    if (user != &first_host) first_host.foreign.fetch_add(1);
    first_host.calls.fetch_add(1);
    if (event == kLastTurn) turns_drained.set_value();
}
void OnSecondHost(uint32_t, void* user) {
    if (user != &second_host) second_host.foreign.fetch_add(1);
    second_host.calls.fetch_add(1);
}

TEST(CallbackRegistration, AFunctionIsNeverCalledWithAnotherRegistrationsUserData) {
    TestImageBuffer buffer;
    buffer.daq_callback.Set(&OnSecondHost, &second_host);
    std::atomic<bool> posting{true};
    std::thread registrar([&] {
        for (uint64_t turn = 0; posting.load(); ++turn) {
            if (turn % 2) {
                buffer.daq_callback.Set(&OnFirstHost, &first_host);
            } else {
                buffer.daq_callback.Set(&OnSecondHost, &second_host);
            }
        }
    });
    for (int i = 0; i < 20000; ++i) buffer.PushTask(std::make_unique<ExecuteImagingCallbackTask>(0));
    while (buffer.QueuedTasks() != 0) std::this_thread::yield();
    posting.store(false);
    registrar.join();
    buffer.daq_callback.Set(&OnFirstHost, &first_host);
    buffer.PushTask(std::make_unique<ExecuteImagingCallbackTask>(kLastTurn));
    turns_drained.get_future().wait();
    EXPECT_EQ(first_host.calls.load() + second_host.calls.load(), 20001u);
    EXPECT_EQ(first_host.foreign.load(), 0u);
    EXPECT_EQ(second_host.foreign.load(), 0u);
}

}  // namespace
}  // namespace zolvo::testing
