// The LabVIEW adapters against the LabVIEW run-time stand-in, which records every event with
// a deep copy of its data: what each kind posts, how registration fails, that the refnum is
// copied when registered, the flash adapter's string handles, and where the run time is
// looked up. Also the flash callback's own registration, which the adapter forwards to.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/LastError.h"
#include "engine/buffer/HostCallbacks.h"
#include "sim/lvrt/LvRuntimeControl.h"
#include "tests/engine/api/SessionFeed.h"
#include "tests/engine/api/TestCaptureInterface.h"

namespace zolvo::exports_test {
namespace {

// The one wait that takes this limit returns as soon as its events are there, so the length only
// matters when a test is failing.
constexpr uint32_t kWait = 30000;  // ms; events normally arrive at once

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A missing event is
// reported with its index, and the caller goes on with the zeroed record.
LvrtEvent EventOf(uint32_t refnum, size_t index) {
    LvrtEvent event{};
    EXPECT_EQ(lvrt_get_event(refnum, index, &event), 1) << "event " << index;
    return event;
}

// Copies the bytes out with memcpy, so nothing is assumed about the alignment or type of the
// recorded data.
uint32_t U32Of(const LvrtEvent& event) {
    uint32_t value = 0;
    EXPECT_EQ(event.data_bytes, 4u);
    std::memcpy(&value, event.data, sizeof(value));
    return value;
}

// The named module outlives a single test, so it is cleared on both sides of each one. The
// clearing in TearDown also runs when a test stops at a failed ASSERT, so a module named there
// does not carry over to later tests.
class LabVIEWAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvrt_reset();
        SetLVRTModule(nullptr);
    }
    void TearDown() override { SetLVRTModule(nullptr); }

    // The image buffer's callback thread has run everything posted so far.
    void DrainCallbacks() {
        // Relies on the buffer running its tasks in the order they were pushed: once this one has
        // run, whatever was queued before it has run too. Events posted after the push are not
        // covered.
        struct Marker : ZoTask {
            std::promise<void> done;
            void Execute(TaskContext&) override { done.set_value(); }
        };
        auto marker = std::make_unique<Marker>();
        // The future has to be taken before the push, because the marker is moved away with its
        // promise.
        std::future<void> done = marker->done.get_future();
        fed.Buffer().PushTask(std::move(marker));
        done.wait();
    }

    // Being a member, the session starts before SetUp and ends after TearDown.
    FedSession fed{1.0f};
};

// One row per adapter: how to tell whether its slot holds a registration.
struct AdapterKind {
    const char* name;
    ::ZoErr (*adapter)(SessionHandle, const uint32_t*);
    // The registration test creates its user event with this type, so each adapter gets a refnum
    // of the kind it posts to.
    LvrtEventType type;
    std::function<bool(ZoLogger&)> registered;
};

// Needs an attached capture interface, since the pointer is followed unchecked. A device that is
// not a PCIeDevice makes the cast null and counts as not registered.
bool FlashRegistered(ZoLogger& session) {
    auto* device = dynamic_cast<PCIeDevice*>(&session.GetCaptureInterface()->GetDevice());
    return device && device->flash_callback.IsSet();
}

// The first three slots live in the session's image buffer, but the flash slot lives on the
// device. That is why the tests that ask every row whether it is registered attach an
// IdlePCIeDevice first.
const AdapterKind kAdapters[] = {
    {"DAQ", &zoRegisterDAQLabVIEWCallback, LVRT_EVENT_U32,
     [](ZoLogger& s) { return s.GetImageBuffer().daq_callback.IsSet(); }},
    {"export", &zoRegisterExportLabVIEWCallback, LVRT_EVENT_U32,
     [](ZoLogger& s) { return s.GetImageBuffer().export_callback.IsSet(); }},
    {"new image", &zoRegisterNewImageLabVIEWCallback, LVRT_EVENT_NEW_IMAGE,
     [](ZoLogger& s) { return s.GetImageBuffer().new_image_callback.IsSet(); }},
    {"flash", &zoRegisterFlashLabVIEWCallback, LVRT_EVENT_FLASH, &FlashRegistered},
};

// The refusal must return its code without storing anything, so an earlier error stays readable.
// With both the handle and the pointer null the result is still INVALID_ARGUMENTS, which shows
// that the pointer is checked before the session.
TEST_F(LabVIEWAdapterTest, ANullRefnumPointerIsRefusedAndLeavesTheLastError) {
    AttachIdleInterface<IdlePCIeDevice>(fed.Session());
    for (const AdapterKind& kind : kAdapters) {
        SCOPED_TRACE(kind.name);
        // Plants a known error with a detail in each round, so a row that overwrote or cleared it
        // would be seen below.
        ASSERT_EQ(zoResizeBuffer(fed.handle, std::numeric_limits<float>::quiet_NaN()), INVALID_ARGUMENTS);
        const ZoErrorMessage before = LastError().Snapshot();
        EXPECT_EQ(kind.adapter(fed.handle, nullptr), INVALID_ARGUMENTS);
        EXPECT_EQ(kind.adapter(nullptr, nullptr), INVALID_ARGUMENTS);
        const ZoErrorMessage after = LastError().Snapshot();
        EXPECT_EQ(after.code, before.code);
        EXPECT_EQ(after.detail, "Argument cannot be NaN.");
        EXPECT_FALSE(kind.registered(fed.Session()));
    }
}

// The pointer itself is valid in both calls; only the value behind it decides. Zero empties the
// slot and still returns NO_ERROR.
TEST_F(LabVIEWAdapterTest, ARefnumRegistersAndARefnumOfZeroUnregisters) {
    AttachIdleInterface<IdlePCIeDevice>(fed.Session());
    for (const AdapterKind& kind : kAdapters) {
        SCOPED_TRACE(kind.name);
        const uint32_t refnum = lvrt_create_user_event(kind.type);
        const uint32_t none = 0;
        EXPECT_EQ(kind.adapter(fed.handle, &refnum), NO_ERROR);
        EXPECT_TRUE(kind.registered(fed.Session()));
        EXPECT_EQ(kind.adapter(fed.handle, &none), NO_ERROR);
        EXPECT_FALSE(kind.registered(fed.Session()));
    }
}

// With a usable refnum pointer the session is checked next, so a null handle is refused for
// registering and unregistering alike. The flash adapter then also needs a device, and its code
// tells a missing interface from a device of the wrong kind.
TEST_F(LabVIEWAdapterTest, RegistrationFailsAsTheExportOfItsKindDoes) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_U32);
    const uint32_t none = 0;
    for (const AdapterKind& kind : kAdapters) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.adapter(nullptr, &refnum), SESSION_HANDLE_INVALID);
        EXPECT_EQ(kind.adapter(nullptr, &none), SESSION_HANDLE_INVALID);
    }
    // No interface is attached yet. The code comes back without a detail, unlike the refusal for
    // the wrong device below.
    EXPECT_EQ(zoRegisterFlashLabVIEWCallback(fed.handle, &refnum), PCIE_NOT_SETUP);
    EXPECT_EQ(LastDetail(), "");
    AttachIdleInterface<PlainDevice>(fed.Session());
    EXPECT_EQ(zoRegisterFlashLabVIEWCallback(fed.handle, &refnum), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(LastDetail(), "PCIe DAQ is not an Zolvo device.");
    // Unregistering with zero goes through the same device check, so it fails too instead of
    // passing as a request with nothing to do.
    EXPECT_EQ(zoRegisterFlashLabVIEWCallback(fed.handle, &none), CAPABILITY_NOT_SUPPORTED);
}

// The first event answers zoReportImagingState while nothing is being captured, hence STOPPED. The
// next two come from the capture that starts with the packets and ends once they cease.
TEST_F(LabVIEWAdapterTest, DaqEventsArePostedAsTheirNumber) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_U32);
    ASSERT_EQ(zoRegisterDAQLabVIEWCallback(fed.handle, &refnum), NO_ERROR);
    ASSERT_EQ(zoReportImagingState(fed.handle), NO_ERROR);
    DrainCallbacks();  // before live capture's events, which would overtake it
    sim::DaqStream stream(SmallStream(256));
    fed.DeliverPackets(stream, 10);  // live capture starts
    fed.WaitUntilIdle();             // and stops
    // The wait guarantees at least three events; the drain after it lets anything still queued
    // arrive, so the exact count below would show a surplus one.
    ASSERT_EQ(lvrt_wait_for_events(refnum, 3, kWait), 1);
    DrainCallbacks();
    ASSERT_EQ(lvrt_event_count(refnum), 3u);
    EXPECT_EQ(U32Of(EventOf(refnum, 0)), uint32_t{LIVE_CAPTURE_STOPPED});
    EXPECT_EQ(U32Of(EventOf(refnum, 1)), uint32_t{LIVE_CAPTURE_STARTED});
    EXPECT_EQ(U32Of(EventOf(refnum, 2)), uint32_t{LIVE_CAPTURE_STOPPED});
    EXPECT_EQ(EventOf(refnum, 0).type, uint32_t{LVRT_EVENT_U32});
}

// The tasks are pushed straight into the buffer, so no export has to run. One channel carries both
// meanings: 12 arrives as 12, while the failure code -5044 arrives as its unsigned bit pattern,
// 4294962252.
TEST_F(LabVIEWAdapterTest, ExportCallbacksArePostedAsTheNumberOrFailureCode) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_U32);
    ASSERT_EQ(zoRegisterExportLabVIEWCallback(fed.handle, &refnum), NO_ERROR);
    fed.Buffer().PushTask(std::make_unique<ExecuteExportingCallbackTask>(12));
    fed.Buffer().PushTask(std::make_unique<ExecuteExportingCallbackTask>(static_cast<uint32_t>(FILE_WRITE_ERROR)));
    DrainCallbacks();
    ASSERT_EQ(lvrt_event_count(refnum), 2u);
    EXPECT_EQ(U32Of(EventOf(refnum, 0)), 12u);
    EXPECT_EQ(U32Of(EventOf(refnum, 1)), static_cast<uint32_t>(-5044));
}

// Three images, numbered 0 to 2, give only two events: the first image posts nothing, so event n -
// 1 belongs to image n.
TEST_F(LabVIEWAdapterTest, NewImagesArePostedAsTheirRecord) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_NEW_IMAGE);
    ASSERT_EQ(zoRegisterNewImageLabVIEWCallback(fed.handle, &refnum), NO_ERROR);
    sim::DaqStream stream(SmallStream(300));
    for (int i = 0; i < 3; ++i) fed.DeliverImage(stream);
    ASSERT_EQ(fed.NewestImage(), 2u);
    DrainCallbacks();
    ASSERT_EQ(lvrt_event_count(refnum), 2u);
    for (uint32_t n = 1; n <= 2; ++n) {
        const LvrtEvent event = EventOf(refnum, n - 1);
        // The size is checked before the copy, so a record of another layout ends the test instead
        // of being read as a NewImageInfo.
        ASSERT_EQ(event.data_bytes, sizeof(NewImageInfo));
        NewImageInfo info{};
        std::memcpy(&info, event.data, sizeof(info));
        EXPECT_EQ(info.session, fed.handle);
        EXPECT_EQ(info.image_number, n);
        // 2 * 512 * 300 = 307200 bytes, where 300 is the value the stream was made with.
        EXPECT_EQ(info.data_bytes, 2u * 512 * 300);
    }
}

// Each report needs a string handle of its own, which is disposed of once the event is posted. The
// text is therefore compared through the copy in the event and not through the handle inside the
// posted record.
TEST_F(LabVIEWAdapterTest, FlashProgressIsPostedWithAStringHandleThatIsThenReleased) {
    IdlePCIeDevice& board = AttachIdleInterface<IdlePCIeDevice>(fed.Session());
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_FLASH);
    ASSERT_EQ(zoRegisterFlashLabVIEWCallback(fed.handle, &refnum), NO_ERROR);
    // Taken after registration and before the first report, so the comparison further down covers
    // just the handles the reports make.
    const int64_t live_before = lvrt_stats().handles_live;

    board.flash_callback.Report(3, 10, "Erasing flash...");
    board.flash_callback.Report(10, 10, "");
    ASSERT_EQ(lvrt_event_count(refnum), 2u);  // on this thread, inside the call
    struct Expected {
        uint32_t progress, total;
        std::string text;
    } expected[] = {{3, 10, "Erasing flash..."}, {10, 10, ""}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const LvrtEvent event = EventOf(refnum, i);
        ASSERT_EQ(event.data_bytes, sizeof(LVFlashEvent));
        LVFlashEvent posted{};
        std::memcpy(&posted, event.data, sizeof(posted));
        EXPECT_EQ(posted.progress, expected[i].progress);
        EXPECT_EQ(posted.total, expected[i].total);
        EXPECT_EQ(posted.reserved, 0u);
        // An empty message still gets a handle, with length 0 and a terminator, so the receiver
        // never has to deal with a missing string.
        EXPECT_EQ(event.string_length, static_cast<int32_t>(expected[i].text.size()));
        EXPECT_EQ(event.string, expected[i].text);
        EXPECT_EQ(event.string_terminated, 1);
    }
    // One handle for each report, both given back, so the number of live ones returns to where it
    // began.
    EXPECT_EQ(lvrt_stats().handles_created, 2u);
    EXPECT_EQ(lvrt_stats().handles_disposed, 2u);
    EXPECT_EQ(lvrt_stats().handles_live, live_before);

    // Without a handle there is nothing to post.
    lvrt_fail_new_handles(1);
    // The only handle allocation made to fail is this one. The 4 of 10 report is dropped whole and
    // the count stays at 2; the next report gets its handle and becomes the event at index 2.
    board.flash_callback.Report(4, 10, "Programming...");
    EXPECT_EQ(lvrt_event_count(refnum), 2u);
    board.flash_callback.Report(5, 10, "Programming...");
    ASSERT_EQ(lvrt_event_count(refnum), 3u);
    EXPECT_STREQ(EventOf(refnum, 2).string, "Programming...");
}

// The adapter keeps the refnum's value: the host's variable may change or go.
TEST_F(LabVIEWAdapterTest, TheRefnumIsCopiedWhenRegistered) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_U32);
    const uint32_t other = lvrt_create_user_event(LVRT_EVENT_U32);
    // On the heap, so that the variable can be overwritten and then destroyed while the
    // registration is still in force.
    auto variable = std::make_unique<uint32_t>(refnum);
    ASSERT_EQ(zoRegisterDAQLabVIEWCallback(fed.handle, variable.get()), NO_ERROR);
    *variable = other;
    variable.reset();  // a read through the pointer now would be caught by the address sanitizer
    ASSERT_EQ(zoReportImagingState(fed.handle), NO_ERROR);
    DrainCallbacks();
    // The event goes to the refnum held at registration, although the variable was changed to the
    // other one before the report.
    EXPECT_EQ(lvrt_event_count(refnum), 1u);
    EXPECT_EQ(lvrt_event_count(other), 0u);
}

// The adapter is registered once, before any module is named, and the steps still change where its
// events go. The module in force when an event is posted is what counts, not the one at
// registration.
TEST_F(LabVIEWAdapterTest, TheRunTimeIsLookedUpInTheModuleTheHostNames) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_U32);
    ASSERT_EQ(zoRegisterDAQLabVIEWCallback(fed.handle, &refnum), NO_ERROR);
    void* without = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    // Loading a library that the process already has yields the same instance, so events posted
    // through this handle are counted against the refnum created above.
    void* runtime = dlopen(ZOLVO_TEST_LVRT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(without, nullptr);
    ASSERT_NE(runtime, nullptr);
    struct Step {
        const char* name;
        void* module;
        // A running total, not the events of one step: 0, then 1, then 2.
        size_t events_after;
    } steps[] = {
        {"a module without the run time", without, 0},
        {"the run time's module", runtime, 1},
        {"none named: the process's own", nullptr, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SetLVRTModule(step.module);
        // The report succeeds even in the step where the run time cannot be found; the event is
        // simply not posted.
        ASSERT_EQ(zoReportImagingState(fed.handle), NO_ERROR);
        DrainCallbacks();
        EXPECT_EQ(lvrt_event_count(refnum), step.events_after);
    }
    // Closed only after the last step has set the module back to null, so the adapter no longer
    // holds either handle.
    dlclose(runtime);
    dlclose(without);
}

// ---- The flash callback's own registration ----

struct FlashCall {
    uint32_t progress, total, reserved;
    std::string message;
    void* user;
};

// Builds a std::string from the message, so it must never be handed a null pointer. The test below
// reports a null message on purpose and expects it to arrive as empty text.
void RecordFlash(uint32_t progress, uint32_t total, uint32_t reserved, const char* message, void* user) {
    static_cast<std::vector<FlashCall>*>(user)->push_back({progress, total, reserved, message, user});
}

// The slot belongs to the device, not to the session. Registration therefore needs a suitable
// device, and changing the interface loses it without any call to unregister.
TEST(FlashCallbackRegistration, TheCallbackLivesAndDiesWithTheBoard) {
    FedSession fed(1.0f);
    std::vector<FlashCall> calls;
    EXPECT_EQ(zoRegisterFlashCallback(nullptr, &RecordFlash, &calls), SESSION_HANDLE_INVALID);
    EXPECT_EQ(zoRegisterFlashCallback(fed.handle, &RecordFlash, &calls), PCIE_NOT_SETUP);
    EXPECT_EQ(LastDetail(), "");

    IdlePCIeDevice& board = AttachIdleInterface<IdlePCIeDevice>(fed.Session());
    // A report with no callback set does nothing, which the count of two below confirms.
    board.flash_callback.Report(1, 2, "not registered yet");
    ASSERT_EQ(zoRegisterFlashCallback(fed.handle, &RecordFlash, &calls), NO_ERROR);
    board.flash_callback.Report(1, 2, "Erasing");
    board.flash_callback.Report(2, 2, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].progress, 1u);
    EXPECT_EQ(calls[0].total, 2u);
    EXPECT_EQ(calls[0].reserved, 0u);
    EXPECT_EQ(calls[0].message, "Erasing");
    EXPECT_EQ(calls[0].user, &calls);
    EXPECT_EQ(calls[1].message, "");
    // The null function alone unregisters; the user pointer passed with it makes no difference.
    ASSERT_EQ(zoRegisterFlashCallback(fed.handle, nullptr, &calls), NO_ERROR);
    board.flash_callback.Report(2, 2, "unregistered");
    EXPECT_EQ(calls.size(), 2u);

    // A new interface brings a new board without a callback.
    ASSERT_EQ(zoRegisterFlashCallback(fed.handle, &RecordFlash, &calls), NO_ERROR);
    IdlePCIeDevice& next = AttachIdleInterface<IdlePCIeDevice>(fed.Session());
    EXPECT_FALSE(next.flash_callback.IsSet());
    AttachIdleInterface<PlainDevice>(fed.Session());
    EXPECT_EQ(zoRegisterFlashCallback(fed.handle, &RecordFlash, &calls), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(LastDetail(), "PCIe DAQ is not an Zolvo device.");
    // With the interface gone the answer returns to the one from before any was attached, not the
    // one for an unsuitable device.
    ASSERT_EQ(zoSelectInterface(fed.handle, ZO_INTERFACE_NONE), NO_ERROR);
    EXPECT_EQ(zoRegisterFlashCallback(fed.handle, &RecordFlash, &calls), PCIE_NOT_SETUP);
}

}  // namespace
}  // namespace zolvo::exports_test
