/*
 * Drives sessions through the C exports and checks the returned codes, the stored last error, the
 * status text and the selected interface. Where an export can't show enough, a test takes the
 * ZoLogger behind the handle from SessionRegistry and pushes its own tasks into the session's
 * buffer, to run on or hold up the callback thread. Promises and bounded polls order the test
 * thread against that thread. The last error and the active JPEG codec are shared by the whole
 * process, so tests set or save them before comparing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>
#include <future>
#include <string>
#include <thread>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "core/TurboJpegCodec.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ImageBuffer.h"
#include "tests/engine/api/SessionQueries.h"
#include "tests/support/NetnsTest.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo {
namespace {

// The start of the status text, not always all of it: a JPEG note may follow, so tests either
// append the note or match this as a prefix.
const std::string kNoInterface =
    "No capture interfaces are setup. Session supports only loading of previously saved data.";

using test::ErrorString;
using test::Message;
using test::Selected;

using test::ThreadCount;
using test::ThreadCountSettledAt;

// Gives each test a fresh session of its own and stops it afterwards, so a failing stop also fails
// the test.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zoStartSession(&handle, 1.0f), NO_ERROR); }
    void TearDown() override {
        // TearDown runs even when SetUp failed, and then the handle is still null. A test that
        // stops the session itself must null `handle`, or this second stop gets
        // SESSION_HANDLE_INVALID.
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
    }
    // The pointer from Find is dropped on return, so the reference holds only as long as the
    // session stays registered; don't keep it across a stop.
    ZoLogger& Session() { return *static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get()); }

    SessionHandle handle = nullptr;
};

TEST(SessionExports, NullOutputPointersAreRefusedWithoutTouchingTheLastError) {
    SessionHandle handle = nullptr;
    ASSERT_EQ(zoStartSession(&handle, 1.0f), NO_ERROR);
    // A value no call here would produce. It is stored anew before each call, so any write to the
    // last error shows as a difference.
    const ZoErrorMessage sentinel(FILE_OPEN_FAILED, "sentinel", 3);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"zoStartSession", [] { return zoStartSession(nullptr, 1.0f); }},
        {"aqStartSession", [] { return aqStartSession(nullptr, 1.0f); }},
        {"zoGetSelectedInterface", [&] { return zoGetSelectedInterface(handle, nullptr); }},
        {"zoGetMessage", [&] { return zoGetMessage(handle, nullptr); }},
    };
    for (auto& c : cases) {
        LastError().Store(sentinel);
        EXPECT_EQ(c.call(), INVALID_ARGUMENTS) << c.name;
        EXPECT_EQ(LastError().Snapshot(), sentinel) << c.name;
    }
    EXPECT_EQ(zoStopSession(handle), NO_ERROR);
}

TEST(SessionExports, NullStaleAndForeignHandlesAreRefused) {
    SessionHandle stopped = nullptr;
    ASSERT_EQ(zoStartSession(&stopped, 1.0f), NO_ERROR);
    ASSERT_EQ(zoStopSession(stopped), NO_ERROR);
    // Its address is a valid pointer that the registry never gave out as a handle.
    int foreign_object = 0;
    char text[255];
    int32_t selected = 0;
    PcapStats stats{};
    for (SessionHandle handle : {SessionHandle{nullptr}, stopped, SessionHandle{&foreign_object}}) {
        EXPECT_EQ(zoSelectInterface(handle, 0), SESSION_HANDLE_INVALID);
        EXPECT_EQ(zoGetSelectedInterface(handle, &selected), SESSION_HANDLE_INVALID);
        EXPECT_EQ(zoGetMessage(handle, text), SESSION_HANDLE_INVALID);
        EXPECT_EQ(zoGetPcapStats(handle, &stats), SESSION_HANDLE_INVALID);
        EXPECT_EQ(zoStopSession(handle), SESSION_HANDLE_INVALID);
        // Only the last call, the stop, is seen here. Its empty detail is why the text below has
        // no part in parentheses.
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(SESSION_HANDLE_INVALID, "", 0));
        EXPECT_EQ(ErrorString(SESSION_HANDLE_INVALID), "Session handle invalid.");
    }
}

TEST(SessionExports, AFailedStartLeavesTheHandleZero) {
    // Starts non-null, pointing at itself, so the null check proves that the failed start wrote
    // the handle.
    SessionHandle handle = &handle;
    EXPECT_EQ(zoStartSession(&handle, std::nanf("")), INVALID_ARGUMENTS);
    EXPECT_EQ(handle, nullptr);
    // The stored detail is added in parentheses after the fixed text of the code.
    EXPECT_EQ(ErrorString(INVALID_ARGUMENTS),
              "Invalid argument(s). Refer to documentation for this function. (Argument cannot be NaN.)");
    handle = &handle;
    EXPECT_EQ(aqStartSession(&handle, std::nanf("")), INVALID_ARGUMENTS);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(SessionTest, ANewSessionHasNoInterface) {
    // The note depends on whether a codec is active in the process, so the test passes with or
    // without the library.
    const std::string note = ActiveJpegCodec() ? "" : " JPEG decompression disabled.";
    EXPECT_EQ(Message(handle), kNoInterface + note);
    EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE);
    // With no interface there are no counters to copy: the call succeeds and leaves the host's
    // record as it was, so 77 survives.
    PcapStats untouched{};
    untouched.received = 77;
    EXPECT_EQ(zoGetPcapStats(handle, &untouched), NO_ERROR);
    EXPECT_EQ(untouched.received, 77u);
}

TEST_F(SessionTest, SelectingAnInterface) {
    // Numbers that name no interface, such as 5 and -1, are not errors: they select none, just as
    // ZO_INTERFACE_NONE does.
    struct Case {
        int32_t number;
        ZoErr returned;
        std::string detail;
    } cases[] = {
        {5, NO_ERROR, ""},
        {-1, NO_ERROR, ""},
        {ZO_INTERFACE_NONE, NO_ERROR, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zoSelectInterface(handle, c.number), c.returned) << c.number;
        if (c.returned != NO_ERROR) {
            EXPECT_EQ(LastError().Snapshot().detail, c.detail) << c.number;
        }
        EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE) << c.number;
        EXPECT_EQ(Message(handle).rfind(kNoInterface, 0), 0u) << c.number;
    }
}

TEST_F(SessionTest, StopFromTheSessionsOwnCallbackIsRefused) {
    // Runs on the callback thread. A stop waits for the running callback to return, so one made
    // from here would wait for itself; it has to be refused instead.
    struct StopFromCallback : ZoTask {
        SessionHandle handle;
        std::promise<int32_t> result;
        explicit StopFromCallback(SessionHandle h) : handle(h) {}
        void Execute(TaskContext&) override { result.set_value(zoStopSession(handle)); }
    };
    auto task = std::make_unique<StopFromCallback>(handle);
    // Taken before the push, because moving the task away leaves `task` null.
    auto result = task->result.get_future();
    Session().GetImageBuffer().PushTask(std::move(task));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), INVALID_ARGUMENTS);
    EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE);  // still alive
}

// Collects events on the callback thread while the test thread reads copies under the same mutex.
// The session holds only a raw pointer to it, so it must outlive its registration.
struct DaqEvents {
    std::mutex mutex;
    std::vector<uint32_t> events;
    static void Record(uint32_t event, void* user) {
        auto* self = static_cast<DaqEvents*>(user);
        std::lock_guard lock(self->mutex);
        self->events.push_back(event);
    }
    std::vector<uint32_t> Seen() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Holds the callback thread inside a task until released.
struct HoldTask : ZoTask {
    std::promise<void> entered;
    std::shared_future<void> release;
    explicit HoldTask(std::shared_future<void> r) : release(std::move(r)) {}
    void Execute(TaskContext&) override {
        entered.set_value();
        release.wait();
    }
};

TEST_F(SessionTest, ReportImagingStateNeedsADaqCallback) {
    EXPECT_EQ(zoReportImagingState(handle), CALLBACK_NOT_REGISTERED);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(CALLBACK_NOT_REGISTERED, "", 0));
    DaqEvents seen;
    ASSERT_EQ(zoRegisterDAQCallback(handle, &DaqEvents::Record, &seen), NO_ERROR);
    ASSERT_EQ(zoReportImagingState(handle), NO_ERROR);
    std::promise<void> done;
    // A marker queued behind the report: once it has run, the report's callback has run too, and
    // the events can be compared without a sleep.
    struct Mark : ZoTask {
        std::promise<void>& done;
        explicit Mark(std::promise<void>& d) : done(d) {}
        void Execute(TaskContext&) override { done.set_value(); }
    };
    Session().GetImageBuffer().PushTask(std::make_unique<Mark>(done));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Nothing was fed to this session, so the one report says that capture is stopped.
    EXPECT_EQ(seen.Seen(), std::vector<uint32_t>{LIVE_CAPTURE_STOPPED});
    // A null callback unregisters. It also matters for lifetime: `seen` dies with the test body,
    // before TearDown stops the session.
    EXPECT_EQ(zoRegisterDAQCallback(handle, nullptr, nullptr), NO_ERROR);
    EXPECT_EQ(zoReportImagingState(handle), CALLBACK_NOT_REGISTERED);
}

TEST(SessionLifetime, StopDropsCallbacksStillQueued) {
    SessionHandle handle = nullptr;
    ASSERT_EQ(zoStartSession(&handle, 0.5f), NO_ERROR);
    DaqEvents seen;
    ASSERT_EQ(zoRegisterDAQCallback(handle, &DaqEvents::Record, &seen), NO_ERROR);
    // Keeps the session object alive while another thread stops it. `buffer` is used only before
    // the release below, while the held task keeps the stop from finishing.
    auto object = SessionRegistry::Instance().Find(handle);
    ImageBuffer& buffer = static_cast<ZoLogger*>(object.get())->GetImageBuffer();
    std::promise<void> release;
    auto hold = std::make_unique<HoldTask>(release.get_future().share());
    auto entered = hold->entered.get_future();
    buffer.PushTask(std::move(hold));
    entered.wait();
    // The callback thread is held, so all three reports stay queued: 3 reports and the exit task
    // make the 4 awaited below.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(zoReportImagingState(handle), NO_ERROR);
    std::thread stopper([&] { EXPECT_EQ(zoStopSession(handle), NO_ERROR); });
    // The stop's exit task lands ahead of the three reports.
    for (int round = 0; round < 30000 && buffer.QueuedTasks() != 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(buffer.QueuedTasks(), 4u);
    // Lets the callback thread go on to the exit task, which ends it before it reaches the
    // reports; hence no event is seen.
    release.set_value();
    stopper.join();
    EXPECT_TRUE(seen.Seen().empty());
}

TEST(SessionLifetime, StartAndStopInALoopLeaveNoThreadBehind) {
    // Counted before the first start, so threads that already exist are part of the baseline.
    const size_t before = ThreadCount();
    for (int round = 0; round < 20; ++round) {
        SessionHandle handle = nullptr;
        ASSERT_EQ(zoStartSession(&handle, 0.5f), NO_ERROR);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(zoStopSession(handle), NO_ERROR);
    }
    EXPECT_EQ(ThreadCountSettledAt(before), before);
}

TEST(SessionJpegCodec, OnlyAStopOfTheActiveSessionEndsDecoding) {
    SessionHandle first = nullptr, second = nullptr;
    ASSERT_EQ(zoStartSession(&first, 0.5f), NO_ERROR);
    auto first_codec = ActiveJpegCodec();
    ASSERT_NE(first_codec, nullptr) << "TurboJPEG is installed by the setup script";
    ASSERT_EQ(zoStartSession(&second, 0.5f), NO_ERROR);
    auto second_codec = ActiveJpegCodec();
    EXPECT_NE(second_codec, first_codec);
    // Stopping the older session leaves the newer one decoding.
    ASSERT_EQ(zoStopSession(first), NO_ERROR);
    EXPECT_EQ(ActiveJpegCodec(), second_codec);
    // The test gives up its own references first, so the null result below can't depend on a copy
    // held here.
    second_codec.reset();
    first_codec.reset();
    // Stopping the active session ends decoding until a new session with a codec starts.
    ASSERT_EQ(zoStopSession(second), NO_ERROR);
    EXPECT_EQ(ActiveJpegCodec(), nullptr);
}

TEST(SessionJpegCodec, WithoutTheLibraryTheMessageSaysSo) {
    auto before = ActiveJpegCodec();
    // Built directly, without the exports or a handle, because only the constructor takes a
    // library path. This path doesn't exist, so no codec loads.
    ZoLogger session(0.5, SESSION_MAIN_DAQ, "/nonexistent/libturbojpeg.so.0");
    EXPECT_EQ(session.Message(), kNoInterface + " JPEG decompression disabled.");
    // Asked twice on purpose: reading the text must not append the note again.
    EXPECT_EQ(session.Message(), kNoInterface + " JPEG decompression disabled.");
    // A session without a codec leaves the active one alone, whichever it was.
    EXPECT_EQ(ActiveJpegCodec(), before);
}

TEST(SessionEthernet, WithoutADaqSubnetAdapterSelectionFailsWithTheBareCode) {
    std::unique_ptr<test::TestNamespace> bare;
    // Where the system doesn't permit network namespaces the test is skipped, not failed.
    try {
        bare = std::make_unique<test::TestNamespace>("bare");
    } catch (const test::NetnsUnavailable& why) {
        GTEST_SKIP() << "no test namespace: " << why.what();
    }
    // The session starts inside the child, so its adapter search sees the bare namespace and not
    // the machine's own adapters.
    EXPECT_TRUE(test::RunTestInChild(*bare, [] {
        SessionHandle handle = nullptr;
        ASSERT_EQ(zoStartSession(&handle, 1.0f), NO_ERROR);
        EXPECT_EQ(zoSelectInterface(handle, ZO_INTERFACE_ETHERNET), NETWORK_ADAPTER_NOT_DETECTED);
        EXPECT_EQ(ErrorString(NETWORK_ADAPTER_NOT_DETECTED),
                  "Network adapter not detected. Configure adapter with IP address of 192.168.10.1.");
        // A failed selection leaves the session without an interface but usable, and it still
        // stops normally.
        EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE);
        EXPECT_EQ(zoStopSession(handle), NO_ERROR);
    }));
}

}  // namespace
}  // namespace zolvo
