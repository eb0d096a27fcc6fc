// The controller's device watcher over simulated boards being plugged in and pulled out.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/scanner/Outcome.h"
#include "tests/scanner/ScannerFixture.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo::test {
namespace {

class ScannerWatcher : public ScannerFixture {};

TEST_F(ScannerWatcher, ReturnsBeforeTheFirstPollWhichListsTheBoards) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::Plug("USB-6343", "Dev2", 22);
    nicaiu::PauseCalls("DAQmxGetSysDevNames");
    StartController();
    nicaiu::PauseCalls("DAQmxGetSysDevNames");  // StartController resumed it
    // Once the watcher is known to be held inside its listing call, the checks of the empty
    // controller below cannot race with the first poll.
    ASSERT_TRUE(nicaiu::WaitForPausedCall("DAQmxGetSysDevNames", 10s));
    EXPECT_EQ(controller->DeviceCount(), 0u);
    EXPECT_EQ(controller->ActiveDevice(), nullptr);
    // Before any board is listed, looking one up by index throws, whereas ActiveDevice returns
    // null.
    EXPECT_EQ(OutcomeOf([&] { controller->FindDevice(0); }), Bare(DEVICE_NOT_FOUND));
    nicaiu::ResumeCalls("DAQmxGetSysDevNames");
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{11, 22}));
    EXPECT_EQ(controller->ActiveDevice()->SerialNumber(), 11u);
    EXPECT_EQ(controller->LastPollFailure().code, NO_ERROR);
}

// Notification counts accumulate over the whole test: 2 for the boards present at the start, then
// one more for each change. WaitForPoll after each change lets a later poll finish, so the list is
// settled before its order is read.
TEST_F(ScannerWatcher, PlugAndUnplugInOrderWithOneNotificationEach) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::Plug("USB-6343", "Dev2", 22);
    StartController();
    ASSERT_TRUE(WaitForNotifications(2));

    nicaiu::Unplug("Dev1");
    ASSERT_TRUE(WaitForNotifications(3));
    WaitForPoll();
    EXPECT_EQ(Serials(), std::vector<uint32_t>{22});  // the other board became active

    nicaiu::Plug("USB-6211", "Dev1", 11);
    ASSERT_TRUE(WaitForNotifications(4));
    WaitForPoll();
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{22, 11}));  // appended; the active board stays

    nicaiu::Plug("Simulator", "Dev3", 33);
    ASSERT_TRUE(WaitForNotifications(5));
    WaitForPoll();
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{22, 11, 33}));
    // A model name without digits yields no model number; the board is still listed but reports
    // itself unsupported.
    EXPECT_FALSE(controller->FindDevice(2)->Supported());
    EXPECT_EQ(nicaiu::Device("Dev3")->reset_count, 1u);  // found boards are reset whatever their model
    // The total is read after a further poll, so a second notification for the same change would
    // show here.
    EXPECT_EQ(Notifications(), 5);
}

TEST_F(ScannerWatcher, AnUnchangedListMakesNoQuery) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    StartController();
    ASSERT_TRUE(WaitForNotifications(1));
    WaitForPoll();
    // The log is cleared once the board is listed, so what remains comes from polls that found the
    // same names as before.
    nicaiu::ClearCalls();
    WaitForPoll();
    WaitForPoll();
    for (const nicaiu::CallRecord& call : nicaiu::Calls()) EXPECT_EQ(call.function, "DAQmxGetSysDevNames");
}

TEST_F(ScannerWatcher, ThePeriodRunsFromTheEndOfAPoll) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    // The slow reset makes the first poll last 100 ms, longer than the 50 ms period. A period
    // counted from the start of the poll would already be over, and the next poll would follow
    // without a pause.
    nicaiu::SetResetDelay(100ms);
    StartController({50ms, 10ms});
    ASSERT_TRUE(nicaiu::WaitForCalls("DAQmxGetSysDevNames", 2, 20s));
    const std::vector<nicaiu::CallRecord> calls = nicaiu::Calls();
    // The last call of the first poll (the board's construction) and the start of the next.
    auto second = std::find_if(calls.begin() + 1, calls.end(),
                               [](const auto& c) { return c.function == "DAQmxGetSysDevNames"; });
    ASSERT_NE(second, calls.end());
    // The search starts at the second record, so there is an earlier call for second - 1 to refer
    // to.
    EXPECT_GE(second->time - (second - 1)->time, 50ms);
}

// Commas and spaces both separate, in any mixture. Separators at either end add no empty name, and
// a text without names gives an empty list.
TEST(SplitDeviceNames, SeparatorRunsCountAsOne) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(ScannerController::SplitDeviceNames("Dev1, Dev2"), (Names{"Dev1", "Dev2"}));
    EXPECT_EQ(ScannerController::SplitDeviceNames("Dev1,,  Dev2"), (Names{"Dev1", "Dev2"}));
    EXPECT_EQ(ScannerController::SplitDeviceNames(" Dev1"), Names{"Dev1"});
    EXPECT_EQ(ScannerController::SplitDeviceNames("Dev1 "), Names{"Dev1"});
    EXPECT_EQ(ScannerController::SplitDeviceNames(""), Names{});
    EXPECT_EQ(ScannerController::SplitDeviceNames(", ,"), Names{});
}

struct SelectCase {
    int32_t value;
    Outcome expected;
    // The serial numbers expected after the call, active board first; the cases build on each
    // other, so each starts from the order the previous one left.
    std::vector<uint32_t> order;
};

TEST_F(ScannerWatcher, SelectingSwapsWithTheActiveBoard) {
    nicaiu::Plug("USB-6211", "DevA", 1);
    nicaiu::Plug("USB-6211", "DevB", 2);
    nicaiu::Plug("USB-6343", "DevC", 3);
    // With a period of one hour the watcher lists the boards once and then sleeps, so no poll
    // competes for the list while boards are being selected.
    StartController({1h, 10ms});
    ASSERT_TRUE(WaitForNotifications(3));
    // Zero and positive values are positions in the current list, and that board trades places
    // with the first: 2 turns 1, 2, 3 into 3, 2, 1. A negative value names a serial number, so -1
    // finds serial 1 wherever it stands, and repeating it changes nothing. INT32_MIN has no
    // positive int32_t counterpart and must still end as not found. A refused value leaves the
    // order as it was.
    const SelectCase cases[] = {
        {0, kSucceeded, {1, 2, 3}},
        {2, kSucceeded, {3, 2, 1}},
        {1, kSucceeded, {2, 3, 1}},
        {-1, kSucceeded, {1, 3, 2}},
        {-1, kSucceeded, {1, 3, 2}},  // already active
        {3, Bare(DEVICE_NOT_FOUND), {1, 3, 2}},
        {-4, Bare(DEVICE_NOT_FOUND), {1, 3, 2}},
        {INT32_MIN, Bare(DEVICE_NOT_FOUND), {1, 3, 2}},
    };
    for (const SelectCase& c : cases) {
        EXPECT_EQ(OutcomeOf([&] { controller->SelectActiveDevice(c.value); }), c.expected) << c.value;
        EXPECT_EQ(Serials(), c.order) << c.value;
    }
}

TEST_F(ScannerWatcher, SelectingWithoutBoardsFindsNothing) {
    StartController();
    WaitForPoll();
    // Value 0 asks for the board that is already first, so it succeeds even on an empty list;
    // other positions and serial numbers need a board.
    EXPECT_EQ(OutcomeOf([&] { controller->SelectActiveDevice(0); }), kSucceeded);
    EXPECT_EQ(OutcomeOf([&] { controller->SelectActiveDevice(1); }), Bare(DEVICE_NOT_FOUND));
    EXPECT_EQ(OutcomeOf([&] { controller->SelectActiveDevice(-1); }), Bare(DEVICE_NOT_FOUND));
}

TEST_F(ScannerWatcher, SelectingWhileAPollHoldsTheListTimesOut) {
    StartController();
    WaitForPoll();
    nicaiu::PauseCalls("DAQmxResetDevice");
    nicaiu::Plug("USB-6211", "Dev1", 11);
    ASSERT_TRUE(nicaiu::WaitForPausedCall("DAQmxResetDevice", 10s));
    // On a free, empty list this call would end in DEVICE_NOT_FOUND, so the timeout code shows
    // that it gave up waiting for the poll.
    EXPECT_EQ(OutcomeOf([&] { controller->SelectActiveDevice(1); }), Bare(MUTEX_TIMEOUT));
    EXPECT_EQ(controller->DeviceCount(), 0u);  // readers do not wait for the poll
    nicaiu::ResumeCalls("DAQmxResetDevice");
    ASSERT_TRUE(WaitForNotifications(1));
}

TEST_F(ScannerWatcher, AFailedQueryChangesNothingAndThePollIsRepeated) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::Plug("USB-6211", "Dev2", 22);
    // One query fails, for Dev2 alone, after Dev1 has already answered in the same poll.
    nicaiu::FailNext("DAQmxGetDevSerialNum", nicaiu::SIM_ERR_NO_DEVICE, 1, "Dev2");
    nicaiu::PauseCalls("DAQmxResetDevice");
    StartController();
    ASSERT_TRUE(nicaiu::WaitForPausedCall("DAQmxResetDevice", 10s));
    // The first poll ended at the query: the reset held now belongs to the second.
    EXPECT_EQ(controller->DeviceCount(), 0u);
    // Two names are queried in each of the two polls. Dev1 is asked again because nothing from the
    // failed poll was kept, and no board is reset until all names have their serial numbers.
    EXPECT_EQ(nicaiu::CallCount("DAQmxGetDevSerialNum"), 4u);
    nicaiu::ResumeCalls("DAQmxResetDevice");
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{11, 22}));
}

TEST_F(ScannerWatcher, ABoardThatFailsItsResetsIsRetriedWithoutReportingTheOthersAgain) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::Plug("USB-6211", "Dev2", 22);
    nicaiu::Plug("USB-6211", "Dev3", 33);
    // Ten failures use up all the tries of one poll, so Dev2 succeeds at the first try of the next
    // poll. Dev3 comes after it in the list, which shows that it was not added ahead of the
    // failing board.
    nicaiu::FailResets("Dev2", 10);
    StartController();
    ASSERT_TRUE(WaitForNotifications(3));
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{11, 22, 33}));
    EXPECT_EQ(nicaiu::Device("Dev1")->reset_count, 1u);  // listed by the first poll, not built again
    // reset_count leaves out failed tries: Dev2 shows 1 although its reset was called 11 times.
    EXPECT_EQ(nicaiu::Device("Dev2")->reset_count, 1u);
    EXPECT_EQ(nicaiu::CallCount("DAQmxResetDevice"), 13u);  // 1 + 10 failed + 1 + 1
    WaitForPoll();
    EXPECT_EQ(Notifications(), 3);
}

TEST_F(ScannerWatcher, ABoardThatNeverResetsIsNeverListed) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::FailResets("Dev1", 1000);
    // The first time is the pause between polls and the second the pause between reset tries;
    // short values let 30 tries pass quickly.
    StartController({10ms, 1ms});
    ASSERT_TRUE(nicaiu::WaitForCalls("DAQmxResetDevice", 30, 20s));  // three polls of ten tries
    EXPECT_EQ(controller->DeviceCount(), 0u);
    EXPECT_EQ(controller->LastPollFailure(), ZoErrorMessage(DEVICE_RESET_FAILED));
    EXPECT_EQ(Notifications(), 0);
}

TEST_F(ScannerWatcher, ALongDeviceListIsReadWhole) {
    // 20 names need more than the 100 characters of the usual buffer.
    std::vector<uint32_t> serials;
    // Counting from 10 gives every name the same 8 characters, so the names alone take 160
    // characters.
    for (uint32_t i = 0; i < 20; ++i) {
        nicaiu::Plug("USB-6001", "Device" + std::to_string(10 + i), 100 + i);
        serials.push_back(100 + i);
    }
    StartController();
    ASSERT_TRUE(WaitForNotifications(20));
    EXPECT_EQ(Serials(), serials);
}

TEST_F(ScannerWatcher, ASerialUnderTwoNamesIsListedOnce) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::Plug("USB-6211", "Dev2", 11);
    StartController();
    ASSERT_TRUE(WaitForNotifications(1));
    // Another full poll gives the second name the chance to be added by mistake.
    WaitForPoll();
    EXPECT_EQ(Serials(), std::vector<uint32_t>{11});
    EXPECT_EQ(controller->FindDevice(0)->DeviceName(), "Dev1");
}

TEST_F(ScannerWatcher, ShutdownEndsAResetLoopAndJoinsTheWatcher) {
    // Taken before the controller exists, so the count does not include the watcher thread.
    const size_t threads = ThreadCount();
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::FailResets("Dev1", 1000);
    StartController({2000ms, 2000ms});  // the real periods
    // After the first failed try the watcher is due to pause for two seconds; the shutdown has to
    // end that pause instead of letting another try follow it.
    ASSERT_TRUE(nicaiu::WaitForCalls("DAQmxResetDevice", 1, 10s));
    controller->Shutdown();
    EXPECT_EQ(nicaiu::CallCount("DAQmxResetDevice"), 1u);  // no second try after the stop
    EXPECT_EQ(ThreadCountSettledAt(threads), threads);
    controller->Shutdown();  // idempotent
}

TEST_F(ScannerWatcher, ShutdownWaitsForThePollUnderWay) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::PauseCalls("DAQmxCreateDOChan");
    StartController();
    ASSERT_TRUE(nicaiu::WaitForPausedCall("DAQmxCreateDOChan", 10s));
    // The shutdown blocks until the held call is released, so it runs on another thread while this
    // one releases it.
    auto shutdown = std::async(std::launch::async, [&] { controller->Shutdown(); });
    nicaiu::ResumeCalls("DAQmxCreateDOChan");
    shutdown.get();
    // The board's construction ran to its end; nothing ran after the shutdown returned.
    const size_t calls = nicaiu::Calls().size();
    EXPECT_EQ(nicaiu::Calls().back().function, "DAQmxCreateDOChan");
    // Whether the finished board still enters the list depends on when the stop arrives, so both
    // counts are accepted.
    EXPECT_LE(controller->DeviceCount(), 1u);
    EXPECT_EQ(nicaiu::Calls().size(), calls);
}

TEST_F(ScannerWatcher, ABoardPulledOutUnderACommandGivesCodes) {
    nicaiu::Plug("USB-6211", "Dev1", 11);
    nicaiu::SetClock("/Dev1/PFI0", 0);  // a raster that never ends
    StartController();
    ASSERT_TRUE(WaitForNotifications(1));
    std::shared_ptr<ZoDAQmxDevice> board = controller->ActiveDevice();
    board->MoveToRasterStart();
    board->ConfigureAndStart(1, false);
    board->ArmBurst();
    board->StartBurstRaster();
    nicaiu::PauseCalls("DAQmxWaitUntilTaskDone");
    // The raster does not end by itself, so the wait needs its own thread while this one pulls the
    // board out.
    auto waiting = std::async(std::launch::async, [&] { return OutcomeOf([&] { board->WaitUntilDone(-1); }); });
    // The result is kept and asserted after the resume and the unplug. An assertion that returned
    // here would destroy the future, whose destructor waits for its thread, while nothing could
    // end that thread's wait.
    const bool held = nicaiu::WaitForPausedCall("DAQmxWaitUntilTaskDone", 10s);
    nicaiu::ResumeCalls("DAQmxWaitUntilTaskDone");
    nicaiu::Unplug("Dev1");  // the wait ends whether it had begun or not
    ASSERT_TRUE(held);
    EXPECT_EQ(waiting.get(), WithDetail(TASK_TIMEOUT, "Device is not present or was removed.(-250100)",
                                        nicaiu::SIM_ERR_NO_DEVICE));
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(controller->DeviceCount(), 0u);
    // The command's share keeps the board alive; it refuses from now on.
    EXPECT_EQ(OutcomeOf([&] { board->SetStaticPosition(0, 0); }), Bare(DEVICE_NOT_FOUND));
}

TEST_F(ScannerWatcher, ACallbackMaySwitchNotificationOffAndOn) {
    StartController();
    WaitForPoll();
    // A null notifier stops the reports but not the polling: the board plugged in next is listed
    // while the count stays at 0.
    controller->SetConnectNotifier(nullptr);
    nicaiu::Plug("USB-6211", "Dev1", 11);
    WaitForPoll();
    EXPECT_EQ(controller->DeviceCount(), 1u);
    EXPECT_EQ(Notifications(), 0);
    struct Host {
        std::promise<void*> called;
    } host;
    // The user pointer is handed back unchanged, which lets a lambda without captures reach host.
    // A promise can be set once, so one board change may follow this registration, and host has to
    // outlive it.
    controller->SetConnectCallback([](void* user) { static_cast<Host*>(user)->called.set_value(user); }, &host);
    nicaiu::Unplug("Dev1");
    auto called = host.called.get_future();
    ASSERT_EQ(called.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(called.get(), &host);
}

}  // namespace
}  // namespace zolvo::test
