// A session's life seen through the exports while other threads use it: stops that race each
// other, handles of stopped sessions, and stops while host threads and the session's own
// callback thread are calling the exports. Rounds are bounded by counts and synchronised with
// latches and predicates; the sanitizer builds (ThreadSanitizer too) check every access.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/engine/api/ExportTable.h"
#include "tests/support/NetnsTest.h"

namespace zolvo::exports_test {
namespace {

constexpr uint32_t kWidth = 300;

// Codes by which a call shows it met a session half torn down: its buffer already gone, or
// an exception from a released member.
bool MetATeardown(int32_t code) { return code == BUFFER_UNINITIALIZED || code == UNKNOWN_ERROR; }

// Every session export but the resize, which each round runs on a thread of its own (it
// allocates a new scratch area each time).
std::vector<Export> CalledExports() {
    std::vector<Export> exports;
    for (Export& e : AllExports())
        if (std::string_view(e.name) != "zoResizeBuffer") exports.push_back(std::move(e));
    for (Export& e : SessionExports()) exports.push_back(std::move(e));
    return exports;
}

// A DAQ callback that blocks the callback thread until released.
struct Gate {
    std::latch entered{1};
    std::latch release{1};
    static void OnEvent(uint32_t, void* user) {
        auto* gate = static_cast<Gate*>(user);
        gate->entered.count_down();
        gate->release.wait();
    }
};

// Two or more host threads stop one session at the same moment: one stop runs, the others
// are refused, and none waits for ever.
TEST(ConcurrentStops, StopsAtOnceGiveOneStopAndRefusals) {
    const struct {
        size_t stoppers;
        int rounds;
    } cases[] = {{2, 100}, {8, 40}};
    for (const auto [stoppers, rounds] : cases) {
        for (int round = 0; round < rounds; ++round) {
            SessionHandle handle = nullptr;
            ASSERT_EQ(zoStartSession(&handle, 0.5f), NO_ERROR);
            std::latch go(static_cast<std::ptrdiff_t>(stoppers));
            std::vector<int32_t> codes(stoppers, 1);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < stoppers; ++i) {
                threads.emplace_back([&, i] {
                    go.arrive_and_wait();
                    codes[i] = zoStopSession(handle);
                });
            }
            for (std::thread& t : threads) t.join();
            std::vector<int32_t> expected(stoppers, SESSION_HANDLE_INVALID);
            expected.back() = NO_ERROR;
            std::sort(codes.begin(), codes.end());
            ASSERT_EQ(codes, expected) << stoppers << " stoppers, round " << round;
        }
    }
}

TEST(ConcurrentStops, ASecondStopIsRefusedAtOnceWhileTheFirstWaitsForACallback) {
    SessionHandle handle = nullptr;
    ASSERT_EQ(zoStartSession(&handle, 0.5f), NO_ERROR);
    Gate gate;
    ASSERT_EQ(zoRegisterDAQCallback(handle, &Gate::OnEvent, &gate), NO_ERROR);
    ASSERT_EQ(zoReportImagingState(handle), NO_ERROR);
    gate.entered.wait();
    int32_t first = 1;
    std::thread stopper([&] { first = zoStopSession(handle); });
    char text[255];
    ASSERT_TRUE(WaitFor([&] { return zoGetMessage(handle, text) == SESSION_HANDLE_INVALID; }));
    // The first stop cannot end before the callback returns; the second does not wait for it.
    EXPECT_EQ(zoStopSession(handle), SESSION_HANDLE_INVALID);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(SESSION_HANDLE_INVALID, "", 0));
    gate.release.count_down();
    stopper.join();
    EXPECT_EQ(first, NO_ERROR);
}

TEST(SessionHandles, AStoppedSessionsHandleNeverReachesALaterSession) {
    constexpr int kRounds = 100;
    std::set<SessionHandle> given;
    char text[255];
    for (int round = 0; round < kRounds; ++round) {
        SessionHandle old_handle = nullptr, later = nullptr;
        ASSERT_EQ(zoStartSession(&old_handle, 0.5f), NO_ERROR);
        ASSERT_EQ(zoStopSession(old_handle), NO_ERROR);
        // Often at the address the stopped session had.
        ASSERT_EQ(zoStartSession(&later, 0.5f), NO_ERROR);
        EXPECT_TRUE(given.insert(old_handle).second) << "round " << round;
        EXPECT_TRUE(given.insert(later).second) << "round " << round;
        EXPECT_EQ(zoGetMessage(old_handle, text), SESSION_HANDLE_INVALID);
        EXPECT_EQ(zoStopSession(old_handle), SESSION_HANDLE_INVALID);
        EXPECT_EQ(zoGetMessage(later, text), NO_ERROR) << "round " << round << ": the later session was stopped";
        ASSERT_EQ(zoStopSession(later), NO_ERROR);
    }
}

// The host recognises its session in the new-image records by the handle it was given.
TEST(SessionHandles, NewImageRecordsCarryTheHandle) {
    struct Images {
        std::mutex mutex;
        std::vector<NewImageInfo> seen;
        static void OnImage(NewImageInfo info, void* user) {
            auto* self = static_cast<Images*>(user);
            std::lock_guard lock(self->mutex);
            self->seen.push_back(info);
        }
        size_t Count() {
            std::lock_guard lock(mutex);
            return seen.size();
        }
    } images;
    FedSession fed(1.0f);
    ASSERT_EQ(zoRegisterNewImageCallback(fed.handle, &Images::OnImage, &images), NO_ERROR);
    sim::DaqStream stream(SmallStream(kWidth));
    for (int i = 0; i < 3; ++i) fed.DeliverImage(stream);  // images 1 and 2
    ASSERT_TRUE(WaitFor([&] { return images.Count() >= 2; }));
    std::lock_guard lock(images.mutex);
    for (const NewImageInfo& info : images.seen) EXPECT_EQ(info.session, fed.handle) << info.image_number;
}

TEST(StopWithCallsInFlight, TheStopRefusesNewCallsWaitsForTheCallInFlightThenTearsDown) {
    FedSession fed(1.0f);
    // What an export holds while it runs.
    SessionRegistry::Lease in_flight = SessionRegistry::Instance().Enter(fed.handle);
    ASSERT_TRUE(in_flight);
    std::atomic<int32_t> stopped{1};
    std::thread stopper([&] { stopped.store(zoStopSession(fed.handle)); });
    uint32_t u[6];
    ASSERT_TRUE(WaitFor([&] {
        return zoGetStatus(fed.handle, &u[0], &u[1], &u[2], &u[3], &u[4], &u[5]) == SESSION_HANDLE_INVALID;
    }));
    // The call in flight still finds everything it may use.
    auto& session = *static_cast<ZoLogger*>(in_flight.get());
    EXPECT_NO_THROW(session.GetImageBuffer().GetStatus(&u[0], &u[1], &u[2], &u[3], &u[4]));
    EXPECT_EQ(session.Message().rfind("No capture interfaces are setup.", 0), 0u);
    EXPECT_EQ(stopped.load(), 1);
    in_flight = SessionRegistry::Lease();
    stopper.join();
    EXPECT_EQ(stopped.load(), NO_ERROR);
    EXPECT_THROW(session.GetImageBuffer(), ZoErrorMessage);  // torn down once the call ended
    fed.handle = nullptr;
}

// What the session's callbacks do each time they run: call exports on their own session, as
// hosts do from inside a callback.
struct CallingCallback {
    explicit CallingCallback(SessionHandle handle) : handle(handle) {}
    static void OnEvent(uint32_t, void* user) { static_cast<CallingCallback*>(user)->Call(); }
    static void OnImage(NewImageInfo, void* user) { static_cast<CallingCallback*>(user)->Call(); }
    void Call() {
        ++runs;
        for (const Export& e : exports) {
            const int32_t code = e.call(handle, outputs);
            if (MetATeardown(code)) teardown_code.store(code);
        }
    }

    const SessionHandle handle;
    std::atomic<int32_t> teardown_code{NO_ERROR};
    std::atomic<uint64_t> runs{0};
    std::vector<Export> exports;  // a few of each kind
    Outputs outputs;              // the callback thread's own
};

std::vector<Export> CallbackExports() {
    std::vector<Export> chosen;
    for (Export& e : CalledExports())
        for (const char* name : {"zoGetStatus", "zoRequestImage", "zoGetMessage", "zoGetImageInfo"})
            if (std::string_view(e.name) == name) chosen.push_back(e);
    return chosen;
}

// Host threads that call every export on a session, over and over, until it has stopped. A
// call either works as on a live session or is refused with -5003; none may meet a session
// half torn down, and once the stop has returned every call must be refused.
class CallingHosts {
public:
    CallingHosts(SessionHandle handle, int count, int extra_arrivals = 0) : calling(count + extra_arrivals) {
        for (int h = 0; h < count; ++h) hosts.emplace_back([this, handle, h] { Run(handle, h); });
    }
    ~CallingHosts() {
        stop_returned.store(true);
        for (std::thread& host : hosts)
            if (host.joinable()) host.join();
    }
    // Every host has called each export once (and the extra arrivals have arrived).
    void WaitUntilCalling() { calling.wait(); }
    void Arrive() { calling.count_down(); }
    // After zoStopSession returned: each host makes one more pass, then ends.
    void StopReturned() {
        stop_returned.store(true);
        for (std::thread& host : hosts) host.join();
    }
    void Fail(const std::string& what) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(what);
    }
    std::vector<std::string> Failures() {
        std::lock_guard lock(failures_mutex);
        return failures;
    }

private:
    void Run(SessionHandle handle, int h) {
        Outputs outputs;
        bool counted = false;
        for (bool last_pass = false; !last_pass;) {
            last_pass = stop_returned.load();
            // Each host starts at another export, so that all of them meet the stop.
            for (size_t k = 0; k < exports.size(); ++k) {
                const Export& e = exports[(k + static_cast<size_t>(h) * 5) % exports.size()];
                const int32_t code = e.call(handle, outputs);
                if (MetATeardown(code)) Fail(std::string(e.name) + " met the teardown: " + std::to_string(code));
                if (last_pass && code != SESSION_HANDLE_INVALID)
                    Fail(std::string(e.name) + " after the stop: " + std::to_string(code));
            }
            if (!counted) {
                calling.count_down();
                counted = true;
            }
        }
    }

    const std::vector<Export> exports = CalledExports();
    std::latch calling;
    std::atomic<bool> stop_returned{false};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> hosts;
};

// Host threads call every export on the session, the callback thread runs DAQ callbacks that
// call exports too, another thread resizes the buffer (a call that waits for the readers),
// and then the session is stopped.
TEST(StopWithCallsInFlight, HostThreadsAndCallbacksCallEveryExportWhileTheSessionStops) {
    constexpr int kRounds = 10;
    constexpr int kHosts = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        FedSession fed(1.0f);
        sim::DaqStream stream(SmallStream(kWidth));
        for (int i = 0; i < 3; ++i) fed.DeliverImage(stream);
        CallingCallback callback(fed.handle);
        callback.exports = CallbackExports();
        ASSERT_EQ(zoRegisterDAQCallback(fed.handle, &CallingCallback::OnEvent, &callback), NO_ERROR);

        CallingHosts hosts(fed.handle, kHosts, /*extra_arrivals=*/1);
        std::thread resizer([&] {
            bool arrived = false;
            for (;;) {
                const int32_t code = zoResizeBuffer(fed.handle, round % 2 ? 1.0f : 2.0f);
                if (!arrived) {
                    hosts.Arrive();
                    arrived = true;
                }
                if (code == SESSION_HANDLE_INVALID) break;
                if (code != NO_ERROR && code != BUFFER_BUSY && code != NOT_ALLOWED_DURING_CAPTURE)
                    hosts.Fail("zoResizeBuffer: " + std::to_string(code));
            }
        });
        hosts.WaitUntilCalling();
        EXPECT_EQ(zoStopSession(fed.handle), NO_ERROR);
        hosts.StopReturned();
        resizer.join();
        fed.handle = nullptr;
        EXPECT_EQ(hosts.Failures(), std::vector<std::string>{});
        EXPECT_EQ(callback.teardown_code.load(), NO_ERROR);
        EXPECT_GT(callback.runs.load(), 0u);
    }
}

// The same while the session captures a board's stream over Ethernet: the capture and packet
// threads run and new-image callbacks call exports when the stop comes.
void StopWhileCapturing(const test::DaqLink& link) {
    constexpr int kRounds = 3;
    constexpr int kHosts = 4;
    const test::UdpSender daq(link);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        SessionHandle handle = nullptr;
        ASSERT_EQ(zoStartSession(&handle, 4.0f), NO_ERROR);
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_ETHERNET), NO_ERROR);
        CallingCallback callback(handle);
        callback.exports = CallbackExports();
        ASSERT_EQ(zoRegisterNewImageCallback(handle, &CallingCallback::OnImage, &callback), NO_ERROR);
        std::atomic<bool> sending{true};
        std::thread board([&] {
            sim::DaqStreamConfig config = SmallStream(kWidth);
            config.network_framing = false;  // the kernel frames the datagrams
            sim::DaqStream stream(config);
            while (sending.load())
                for (const auto& packet : stream.NextFrame()) daq.Send(packet.data(), packet.size());
        });
        ASSERT_TRUE(WaitFor([&] { return callback.runs.load() > 2; }));
        CallingHosts hosts(handle, kHosts);
        hosts.WaitUntilCalling();
        EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        hosts.StopReturned();
        sending.store(false);
        board.join();
        EXPECT_EQ(hosts.Failures(), std::vector<std::string>{});
        EXPECT_EQ(callback.teardown_code.load(), NO_ERROR);
    }
}

using test::DaqLinkTest;

TEST_F(DaqLinkTest, HostThreadsAndCallbacksCallExportsWhileACapturingSessionStops) {
    EXPECT_TRUE(test::RunTestInChild(link->Capture(), [this] { StopWhileCapturing(*link); }));
}

// Selections replace the capture interface and the status text while other threads read both
// and the interface's counters: with the DAQ's adapter present, Ethernet selections succeed.
void SelectWhileOtherThreadsRead() {
    SessionHandle handle = nullptr;
    ASSERT_EQ(zoStartSession(&handle, 1.0f), NO_ERROR);
    const std::string no_interface =
        "No capture interfaces are setup. Session supports only loading of previously saved data.";
    char text[255];
    ASSERT_EQ(zoGetMessage(handle, text), NO_ERROR);
    const std::string jpeg_note = std::string(text).substr(no_interface.size());
    const std::set<std::string> texts = {
        no_interface + jpeg_note,
        "Session is setup for capture from Zolvo DAQ on Ethernet network interface (192.168.10.1)." + jpeg_note};
    constexpr int kSelections = 40;
    constexpr int kReaders = 3;
    std::latch reading(kReaders);
    std::atomic<bool> selecting{true};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(what);
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            reading.count_down();
            while (selecting.load()) {
                char seen[255];
                int32_t selected = -1;
                PcapStats stats{};
                if (zoGetMessage(handle, seen) != NO_ERROR || !texts.count(seen))
                    fail(std::string("status text: ") + seen);
                if (zoGetSelectedInterface(handle, &selected) != NO_ERROR ||
                    (selected != ZO_INTERFACE_ETHERNET && selected != ZO_INTERFACE_NONE))
                    fail("selected interface " + std::to_string(selected));
                const int32_t code = zoGetPcapStats(handle, &stats);
                if (code != NO_ERROR) fail("zoGetPcapStats: " + std::to_string(code));
            }
        });
    }
    reading.wait();
    for (int i = 0; i < kSelections; ++i) {
        const int32_t chosen = i % 2 ? ZO_INTERFACE_NONE : ZO_INTERFACE_ETHERNET;
        EXPECT_EQ(zoSelectInterface(handle, chosen), NO_ERROR) << i;
    }
    selecting.store(false);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(zoStopSession(handle), NO_ERROR);
}

TEST_F(DaqLinkTest, SelectionsWhileOtherThreadsReadTheInterfaceAndTheText) {
    EXPECT_TRUE(test::RunTestInChild(link->Capture(), SelectWhileOtherThreadsRead));
}

}  // namespace
}  // namespace zolvo::exports_test
