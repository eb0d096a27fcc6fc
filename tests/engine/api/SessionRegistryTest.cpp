// The registry's call protocol with plain objects as sessions: handles given once, calls that
// a stop waits for, exclusive calls, and stops that meet other stops or exclusive calls.

#include "engine/api/SessionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo {
namespace {

using testing::WaitFor;

SessionRegistry& Registry() { return SessionRegistry::Instance(); }

// A registered session of its own for each test.
struct Registered {
    Registered() : object(std::make_shared<int>(7)), handle(Registry().NewHandle()) {
        Registry().Register(handle, object);
    }
    ~Registered() {
        SessionRegistry::Lease stop = Registry().Enter(handle);
        if (stop) Registry().Retire(stop);
    }
    SessionRegistry::HandleState State() const { return Registry().StateOf(handle); }

    std::shared_ptr<int> object;
    void* const handle;
};

TEST(SessionRegistry, HandlesAreNeverGivenTwiceAndAreNotAddresses) {
    std::set<void*> seen;
    for (int i = 0; i < 1000; ++i) {
        void* handle = Registry().NewHandle();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(seen.insert(handle).second) << handle;
    }
    Registered session;
    EXPECT_FALSE(Registry().Enter(session.object.get()));
    EXPECT_FALSE(Registry().Enter(nullptr));
    SessionRegistry::Lease call = Registry().Enter(session.handle);
    ASSERT_TRUE(call);
    EXPECT_EQ(call.get(), session.object.get());
    EXPECT_EQ(session.State().calls, 1u);
    call = SessionRegistry::Lease();
    EXPECT_EQ(session.State().calls, 0u);
}

TEST(SessionRegistry, AStopRefusesNewCallsAndWaitsForTheCallsInFlight) {
    Registered session;
    SessionRegistry::Lease in_flight = Registry().Enter(session.handle);
    std::atomic<bool> retired{false};
    std::promise<std::shared_ptr<void>> taken;
    std::thread stopper([&] {
        SessionRegistry::Lease stop = Registry().Enter(session.handle);
        taken.set_value(Registry().Retire(stop));
        retired.store(true);
    });
    ASSERT_TRUE(WaitFor([&] { return session.State().stopping; }));
    EXPECT_FALSE(Registry().Enter(session.handle));
    EXPECT_FALSE(Registry().EnterExclusive(session.handle));
    EXPECT_FALSE(retired.load());  // it cannot end while the call holds its lease
    EXPECT_EQ(Registry().Find(session.handle), session.object);
    in_flight = SessionRegistry::Lease();
    stopper.join();
    EXPECT_EQ(taken.get_future().get(), session.object);
    EXPECT_FALSE(session.State().known);
    EXPECT_EQ(Registry().Find(session.handle), nullptr);
}

TEST(SessionRegistry, ASecondStopIsRefusedWithoutWaitingForTheFirst) {
    Registered session;
    SessionRegistry::Lease in_flight = Registry().Enter(session.handle);
    SessionRegistry::Lease second = Registry().Enter(session.handle);  // entered before the first stop began
    std::promise<std::shared_ptr<void>> first_taken;
    std::thread first([&] {
        SessionRegistry::Lease stop = Registry().Enter(session.handle);
        first_taken.set_value(Registry().Retire(stop));
    });
    ASSERT_TRUE(WaitFor([&] { return session.State().stopping; }));
    // The first stop still waits for `in_flight`; the second gets nothing and lets go.
    EXPECT_EQ(Registry().Retire(second), nullptr);
    EXPECT_FALSE(second);
    EXPECT_EQ(session.State().calls, 1u);
    in_flight = SessionRegistry::Lease();
    first.join();
    EXPECT_EQ(first_taken.get_future().get(), session.object);
}

TEST(SessionRegistry, AnExclusiveCallRunsAloneAndHoldsLaterCallsBack) {
    Registered session;
    SessionRegistry::Lease in_flight = Registry().Enter(session.handle);
    std::atomic<bool> exclusive_done{false};
    std::atomic<uint32_t> calls_seen_alone{0};
    std::thread exclusive([&] {
        SessionRegistry::Lease alone = Registry().EnterExclusive(session.handle);
        ASSERT_TRUE(alone);
        calls_seen_alone.store(session.State().calls);
        exclusive_done.store(true);
    });
    ASSERT_TRUE(WaitFor([&] { return session.State().exclusive; }));
    // These arrive while the exclusive call waits for `in_flight`: they queue behind it.
    std::atomic<int> entered_too_early{0};
    std::atomic<int> entered{0};
    std::vector<std::thread> later;
    for (int i = 0; i < 4; ++i) {
        later.emplace_back([&] {
            SessionRegistry::Lease call = Registry().Enter(session.handle);
            if (!call) return;
            if (!exclusive_done.load()) ++entered_too_early;
            ++entered;
        });
    }
    EXPECT_EQ(session.State().calls, 1u);
    in_flight = SessionRegistry::Lease();
    exclusive.join();
    for (std::thread& t : later) t.join();
    EXPECT_EQ(calls_seen_alone.load(), 1u);  // itself
    EXPECT_EQ(entered.load(), 4);
    EXPECT_EQ(entered_too_early.load(), 0);
    EXPECT_FALSE(session.State().exclusive);
}

TEST(SessionRegistry, AStopWhileAnExclusiveCallWaitsRefusesItAndGoesOn) {
    Registered session;
    SessionRegistry::Lease stop = Registry().Enter(session.handle);
    std::promise<bool> exclusive_got;
    // The exclusive call waits for `stop`, a call in flight until it retires.
    std::thread exclusive([&] { exclusive_got.set_value(static_cast<bool>(Registry().EnterExclusive(session.handle))); });
    ASSERT_TRUE(WaitFor([&] { return session.State().exclusive; }));
    EXPECT_EQ(Registry().Retire(stop), session.object);
    EXPECT_FALSE(exclusive_got.get_future().get());
    exclusive.join();
    EXPECT_FALSE(session.State().known);
}

TEST(SessionRegistry, AStopWaitsForAnExclusiveCallThatRuns) {
    Registered session;
    SessionRegistry::Lease alone = Registry().EnterExclusive(session.handle);
    ASSERT_TRUE(alone);
    SessionRegistry::Lease stop;
    std::promise<std::shared_ptr<void>> taken;
    std::thread stopper([&] {
        stop = Registry().Enter(session.handle);  // behind the exclusive call
        taken.set_value(Registry().Retire(stop));
    });
    EXPECT_TRUE(session.State().known);
    EXPECT_FALSE(session.State().stopping);
    alone = SessionRegistry::Lease();
    stopper.join();
    EXPECT_EQ(taken.get_future().get(), session.object);
    EXPECT_FALSE(session.State().known);
}

// A host's code can run inside a call (the flash callback inside the flash export) and call the
// session from there: that nested call is part of the outer one and must not queue behind an
// exclusive call that waits for the outer one.
TEST(SessionRegistry, ACallFromInsideACallEntersAtOnceWhileAnExclusiveCallWaits) {
    Registered session;
    std::atomic<bool> exclusive_waits{false}, nested_entered{false}, exclusive_got{false};
    std::atomic<uint32_t> calls_inside{0};
    std::thread exclusive;
    std::thread host([&] {
        SessionRegistry::Lease outer = Registry().Enter(session.handle);
        EXPECT_TRUE(Registry().InsideCall(session.handle));
        exclusive = std::thread([&] {
            EXPECT_FALSE(Registry().InsideCall(session.handle));
            exclusive_got.store(static_cast<bool>(Registry().EnterExclusive(session.handle)));
        });
        exclusive_waits.store(WaitFor([&] { return session.State().exclusive; }));
        {
            SessionRegistry::Lease nested = Registry().Enter(session.handle);
            nested_entered.store(static_cast<bool>(nested));
            calls_inside.store(session.State().calls);
        }
        EXPECT_TRUE(Registry().InsideCall(session.handle)) << "the outer call still holds its lease";
    });
    ASSERT_TRUE(WaitFor([&] { return nested_entered.load(); })) << "the nested call waits behind the exclusive one";
    host.join();
    exclusive.join();
    EXPECT_TRUE(exclusive_waits.load());
    EXPECT_EQ(calls_inside.load(), 2u);
    EXPECT_TRUE(exclusive_got.load()) << "the exclusive call runs once the outer call has ended";
    EXPECT_FALSE(Registry().InsideCall(session.handle));
    EXPECT_FALSE(session.State().exclusive);
}

}  // namespace
}  // namespace zolvo
