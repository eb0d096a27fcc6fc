// The PCIe capture interface against the simulated board: bring-up, failures on the way up,
// register access, the DMA reader's faults, and taking it down while the board runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/PacketIntake.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "engine/capture/ZoPCIe.h"
#include "tests/engine/capture/IntakeWithArea.h"
#include "tests/support/LoadedLibraries.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/PCIeOpenFailures.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo {
namespace {

namespace wdapi = sim::wdapi;
using test::BoardReleased;
using test::Failing;
using test::IntakeWithArea;
using test::Joined;
using test::ManualBoard;
using test::Times;
using test::StillLoaded;
using test::Trace;
using test::WaitFor;

class ZoPCIeTest : public test::SimulatedBoardTest {
protected:
    std::unique_ptr<ZoPCIe> Open() { return std::make_unique<ZoPCIe>(nullptr, nullptr, &sink->intake); }
    // Once the reader has made its first pass (and so has told newer firmware its slot layout).
    std::unique_ptr<ZoPCIe> OpenSettled() {
        auto pcie = Open();
        EXPECT_TRUE(WaitFor([] { return wdapi::RegisterReads(1) > 0; }));
        return pcie;
    }

    // What was pushed into the intake, in order.
    std::vector<PacketRecord> Popped() {
        std::vector<PacketRecord> records;
        PacketRecord record;
        while (sink->intake.PopRecord(record)) records.push_back(record);
        return records;
    }

    std::unique_ptr<IntakeWithArea> sink = std::make_unique<IntakeWithArea>();
};

// The bring-up, step by step, as the library's register sequences give it (the indirect port
// is busy for one read of register 6 after each strobe).
std::vector<std::string> BringUp() {
    using test::IndirectReadTrace;
    return Joined({
        {"WDC_DriverClose", "WDC_DriverOpen", "WDC_PciScanDevices", "WDC_PciGetDeviceInfo", "WDC_PciDeviceOpen"},
        {"R0", "W0=1", "R0", "W0=0", "W3=32", "W4=9", "W20=80"},
        {"R6", "R6", "W6=1"},                                            // register enable set
        IndirectReadTrace(19), test::IndirectWriteTrace(19, 1),          // FPGA 19.0 := 1
        IndirectReadTrace(1), IndirectReadTrace(0),                      // the firmware version
        {"R6", "W6=0"},                                                  // register enable cleared
        Times(80, "WDC_DMAContigBufLock"),
        {"W21=0"}, Times(80, "W22"),
    });
}

TEST_F(ZoPCIeTest, BringUpFollowsTheRegisterSequenceOfItsFirmware) {
    struct Case {
        std::array<uint8_t, 4> version;
        const char* text;
        bool counter;  // newer firmware: the slot layout is written, register 28 polled
    } cases[] = {
        {{6, 71, 0, 45}, "6.71.0.45", false},
        {{6, 71, 0, 46}, "6.71.0.46", true},
        {{6, 72, 0, 0}, "6.72.0.0", true},
        {{200, 1, 2, 3}, "200.1.2.3", false},  // a negative packed version
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        wdapi::Reset(ManualBoard(c.version));
        {
            auto pcie = Open();
            EXPECT_EQ(pcie->Device().FpgaVersionText(), c.text);
            EXPECT_EQ(pcie->Device().HasCompletionCounter(), c.counter);
            EXPECT_EQ(pcie->GetDescription(), "");
            const uint32_t polled = c.counter ? 28 : 23;
            ASSERT_TRUE(WaitFor([&] { return wdapi::RegisterReads(polled) > 0 && wdapi::RegisterReads(1) > 0; }));
            std::vector<std::string> expected = BringUp();
            if (c.counter) expected.push_back("W2=" + std::to_string(0x01C70480));
            EXPECT_EQ(Trace(), expected);
            EXPECT_EQ(wdapi::RegisterReads(c.counter ? 23 : 28), 0u) << "polls the other protocol's register";
        }
        EXPECT_TRUE(BoardReleased());
    }
}

TEST_F(ZoPCIeTest, TheBuffersAreZeroedAndProgrammedInRingOrder) {
    auto pcie = OpenSettled();
    const std::vector<wdapi::LockedBuffer> locked = wdapi::LockedBuffers();
    ASSERT_EQ(locked.size(), 80u);
    std::vector<uint32_t> addresses;
    for (const wdapi::LockedBuffer& buffer : locked) {
        EXPECT_EQ(buffer.bytes, 0x80000u);
        EXPECT_LT(buffer.bus_address, uint64_t{1} << 32);
        EXPECT_TRUE(std::all_of(buffer.user_address, buffer.user_address + buffer.bytes, [](uint8_t b) { return b == 0; }))
            << "the kit fills a fresh buffer with 0xA5";
        addresses.push_back(static_cast<uint32_t>(buffer.bus_address));
    }
    EXPECT_EQ(wdapi::RingAddresses(), addresses);
    EXPECT_EQ(std::set<uint32_t>(addresses.begin(), addresses.end()).size(), 80u);
}

TEST_F(ZoPCIeTest, EveryFailureOnTheWayUpHasItsCodeAndReleasesWhatWasTaken) {
    const size_t threads = test::ThreadCountSettledAt(1);  // a thread joined before may still be listed
    for (const auto& c : test::PCIeOpenFailures()) {
        SCOPED_TRACE(c.title);
        test::PrepareBoard(c);
        try {
            Open();
            ADD_FAILURE() << "opened";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.detail, c.detail);
        } catch (ZoErr code) {
            ADD_FAILURE() << "bare " << code;
        }
        EXPECT_TRUE(BoardReleased());
        EXPECT_EQ(test::ThreadCountSettledAt(threads), threads);
    }
    wdapi::Reset(ManualBoard());
    EXPECT_NO_THROW(Open()) << "a failed open left the board claimed";
}

TEST_F(ZoPCIeTest, AKitThatCannotServeFailsAndIsReleased) {
    struct Case {
        const char* library;
        ZoErr code;
        const char* detail;
    } cases[] = {
        {"/nonexistent/libwdapi1600.so", PCIE_LIBRARY_NOT_FOUND, "/nonexistent/libwdapi1600.so"},
        {KIT_WITHOUT_SYNC_CPU, PCIE_FUNCTION_MISSING, "WDC_DMASyncCpu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        try {
            ZoPCIe pcie(nullptr, nullptr, &sink->intake, c.library);
            ADD_FAILURE() << "opened";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.detail, c.detail);
        }
        EXPECT_FALSE(StillLoaded(c.library));
    }
    EXPECT_TRUE(Trace().empty()) << "the simulated kit was called";
}

// Each indirect access against the port's busy time, with the standard 20 polls: how many
// reads of register 6 it makes, and whether it gives up.
TEST_F(ZoPCIeTest, IndirectAccessWaitsForThePortAtMostTwentyReads) {
    enum Op { WRITE, READ, BLOCK };
    struct Case {
        Op op;
        uint32_t busy;
        uint64_t reads;  // of register 6
        ZoErr code;      // NO_ERROR when it succeeds
    } cases[] = {
        {WRITE, 0, 1, NO_ERROR},  {WRITE, 1, 2, NO_ERROR},   {WRITE, 19, 20, NO_ERROR},
        {WRITE, 20, 20, PCIE_REGISTER_WRITE_FAILED},         {WRITE, wdapi::kBusyForever, 20, PCIE_REGISTER_WRITE_FAILED},
        {READ, 0, 1, NO_ERROR},   {READ, 19, 20, NO_ERROR},  {READ, 20, 20, PCIE_REGISTER_READ_FAILED},
        {READ, wdapi::kBusyForever, 20, PCIE_REGISTER_READ_FAILED},
        // Three words: a wait before each (the port is idle before the first), none after the last.
        {BLOCK, 0, 3, NO_ERROR},  {BLOCK, 1, 1 + 2 + 2, NO_ERROR}, {BLOCK, 19, 1 + 20 + 20, NO_ERROR},
        {BLOCK, 20, 1 + 20, PCIE_REGISTER_WRITE_FAILED},
    };
    auto pcie = OpenSettled();
    ZoPCIeDevice& device = pcie->Device();
    const uint16_t words[] = {0x1111, 0x2222, 0x3333};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << ", busy " << c.busy);
        wdapi::SetIndirectBusy(c.busy);
        wdapi::SetFpgaRegister(40, 0xBEEF);
        const uint64_t before = wdapi::RegisterReads(6);
        try {
            if (c.op == WRITE) device.WriteIndirect(40, 0x1234);
            if (c.op == READ) {
                EXPECT_EQ(device.ReadIndirect(40), 0xBEEF);
            }
            if (c.op == BLOCK) device.WriteIndirectBlock(41, words, ZoPCIeDevice::kStandardPolls, false);
            EXPECT_EQ(c.code, NO_ERROR);
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.detail, "PCIe DAQ not responding.");
        }
        EXPECT_EQ(wdapi::RegisterReads(6) - before, c.reads);
        wdapi::SetIndirectBusy(0);
        device.ReadIndirect(0);  // lets a stuck access go
    }
    // Three whole blocks, and the first word of the one that gave up (completed later).
    EXPECT_EQ(wdapi::FpgaWrites(41), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x1111, 0x2222, 0x3333, 0x1111,
                                                             0x2222, 0x3333, 0x1111}));
}

TEST_F(ZoPCIeTest, AnAccessWithNoPollsFailsRightAfterItsWrites) {
    auto pcie = OpenSettled();
    wdapi::SetIndirectBusy(0);
    wdapi::ClearEvents();
    try {
        pcie->Device().WriteIndirect(7, 0x55, 0, true);
        ADD_FAILURE() << "succeeded";
    } catch (const ZoErrorMessage& failure) {
        EXPECT_EQ(failure, ZoErrorMessage(PCIE_REGISTER_WRITE_FAILED, "PCIe DAQ not responding.", 0));
    }
    // Inside the register-enable guard: address and data written, then the guard ends.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"R6", "R6", "W6=1", "W24=7", "W25=85", "F7=85", "R6", "W6=0"}));
}

TEST_F(ZoPCIeTest, TheRegisterEnableGuardLeavesTheBitToWhoeverSetIt) {
    auto pcie = OpenSettled();
    ZoPCIeDevice& device = pcie->Device();
    struct Case {
        const char* title;
        uint32_t access_before;
        std::function<void()> scope;
        std::vector<std::string> trace;
    } cases[] = {
        {"bit clear", 0, [&] { RegisterEnableGuard guard(device); }, {"R6", "R6", "W6=1", "R6", "W6=0"}},
        {"bit already set", 1, [&] { RegisterEnableGuard guard(device); }, {"R6"}},
        {"nested", 0,
         [&] {
             RegisterEnableGuard outer(device);
             RegisterEnableGuard inner(device);
         },
         {"R6", "R6", "W6=1", "R6", "R6", "W6=0"}},
        {"clearing fails", 0,
         [&] {
             RegisterEnableGuard guard(device);
             wdapi::InjectFault(Failing(wdapi::Call::WRITE_ADDR32, 1, WDC_ERR_FAILED, 6));
         },
         {"R6", "R6", "W6=1", "R6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::SetBoardRegister(6, c.access_before);
        wdapi::ClearEvents();
        EXPECT_NO_THROW(c.scope());
        EXPECT_EQ(Trace(), c.trace);
    }
}

TEST_F(ZoPCIeTest, BitNumbersBeyondTheRegisterAreRefusedBeforeAnyAccess) {
    auto pcie = OpenSettled();
    ZoPCIeDevice& device = pcie->Device();
    wdapi::ClearEvents();
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { device.WriteRegBit({3, 32}, true); },
             [&] { device.WriteIndirectBit({3, 16}, true); },
         }) {
        try {
            write();
            ADD_FAILURE() << "accepted";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure, ZoErrorMessage(INVALID_ARGUMENTS, "", 0));
        }
    }
    EXPECT_TRUE(Trace().empty());
    EXPECT_NO_THROW(device.WriteRegBit({3, 31}, true));
    EXPECT_EQ(wdapi::BoardRegister(3), 0x80000020u);
}

TEST_F(ZoPCIeTest, ASecondInterfaceIsRefusedWithoutTouchingTheFirst) {
    auto first = OpenSettled();
    wdapi::ClearEvents();
    try {
        Open();
        ADD_FAILURE() << "a second interface opened the board";
    } catch (const ZoErrorMessage& failure) {
        EXPECT_EQ(failure, ZoErrorMessage(PCIE_DEVICE_OPEN_FAILED, "PCIe DAQ already in use by another session.", 0));
    }
    EXPECT_TRUE(Trace().empty()) << "the second interface called the kit: " << Trace().front();
    wdapi::CompleteBuffers(2);
    ASSERT_TRUE(WaitFor([&] { return first->Reader().Stats().total_buffers == 2; }));
    EXPECT_EQ(Popped().size(), 2u * 455);
}

// Packet numbers of the records, which must run on from `first` without gap or repeat.
::testing::AssertionResult Contiguous(const std::vector<PacketRecord>& records, uint32_t first) {
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].header.packet_number != first + i)
            return ::testing::AssertionFailure()
                   << "record " << i << " is packet " << records[i].header.packet_number << ", not " << first + i;
    return ::testing::AssertionSuccess();
}

TEST_F(ZoPCIeTest, ABufferWhoseSynchronisationFailedIsTakenByTheNextPass) {
    auto pcie = OpenSettled();
    wdapi::InjectFault(Failing(wdapi::Call::DMA_SYNC_IO, 2));
    wdapi::CompleteBuffers(3);
    ASSERT_TRUE(WaitFor([&] { return pcie->Reader().Stats().total_buffers == 3; }));
    const std::vector<PacketRecord> records = Popped();
    EXPECT_EQ(records.size(), 3u * 455);
    EXPECT_TRUE(Contiguous(records, 1));
    EXPECT_EQ(pcie->Reader().FailedPasses(), 1u);
    EXPECT_EQ(pcie->Reader().LastFailure(), ZoErrorMessage(DMA_CACHE_SYNC_FAILED, "WinDriver: The operation failed",
                                                           static_cast<int32_t>(WDC_ERR_FAILED)));
    EXPECT_EQ(wdapi::Counters().sync_io, 3u);
}

// The board does not wait for the reader: one that laps it in the middle of a pass has written
// the buffer the reader is in with packets a ring later, which must not reach the intake
// between older ones.
TEST_F(ZoPCIeTest, ABufferTheBoardOverwroteWhileItWasReadIsDropped) {
    auto pcie = OpenSettled();
    wdapi::OverrideRead(28, 0);  // the reader sees nothing while the ring is filled
    wdapi::CompleteBuffers(81, true);  // buffer 80 went where buffer 0 was
    // The pass starts from a count read just before the board completed buffer 80.
    wdapi::OverrideNextRead(28, 80);
    wdapi::OverrideRead(28, std::nullopt);
    ASSERT_TRUE(WaitFor([&] { return pcie->Reader().Stats().total_buffers == 80; }));
    // The intake holds the first few buffers' worth: they follow on from buffer 1.
    const std::vector<PacketRecord> records = Popped();
    ASSERT_GE(records.size(), 2u * 455);
    EXPECT_TRUE(Contiguous(records, 455 + 1));
    EXPECT_EQ(pcie->Reader().SkippedBuffers(), 1u);
}

// The board may start writing as soon as the interface is up, before the reader's first pass:
// it must know its slot layout by then.
TEST_F(ZoPCIeTest, SlotsReachTheIntakeWholeFromTheFirstBufferOn) {
    for (const auto& c : test::kBothProtocols) {
        SCOPED_TRACE(c.slots);
        wdapi::Reset(ManualBoard(c.version));
        auto pcie = Open();
        wdapi::CompleteBuffers(2);
        ASSERT_TRUE(WaitFor([&] { return pcie->Reader().Stats().total_buffers == 2; }));
        const std::vector<PacketRecord> records = Popped();
        ASSERT_EQ(records.size(), 2 * c.slots);
        EXPECT_TRUE(Contiguous(records, 1));
        for (size_t i = 0; i < records.size(); ++i) {
            const PacketHeader& first_of_buffer = records[i / c.slots * c.slots].header;
            ASSERT_EQ(records[i].header.timestamp_sec, first_of_buffer.timestamp_sec) << i;
            ASSERT_EQ(records[i].header.timestamp_usec, first_of_buffer.timestamp_usec) << i;
        }
        EXPECT_EQ(sink->intake.UnrecognisedPackets(), 0u);
        EXPECT_EQ(pcie->Reader().SkippedBuffers(), 0u);
    }
}

TEST_F(ZoPCIeTest, ARingIndexOutsideTheRingIsRefusedAndNeverWaitedOn) {
    wdapi::Reset(ManualBoard({6, 71, 0, 45}));
    auto pcie = OpenSettled();
    wdapi::OverrideRead(23, 0xFFFFFFFF);  // a board that has gone away reads all ones
    ASSERT_TRUE(WaitFor([&] { return pcie->Reader().FailedPasses() >= 3; }));
    EXPECT_EQ(pcie->Reader().LastFailure(),
              ZoErrorMessage(PCIE_REGISTER_READ_FAILED, "The PCIe DAQ reported ring index 4294967295, outside the ring.", 0));
    EXPECT_EQ(pcie->Reader().Stats().total_buffers, 0u);
    wdapi::OverrideRead(23, std::nullopt);
    wdapi::CompleteBuffers(2);
    ASSERT_TRUE(WaitFor([&] { return pcie->Reader().Stats().total_buffers == 2; }));
    EXPECT_TRUE(Contiguous(Popped(), 1));
}

wdapi::BoardConfig RunningBoard() {
    wdapi::BoardConfig config = ManualBoard();
    config.free_running = true;
    config.ascan_rate = 200'000;
    return config;
}

TEST_F(ZoPCIeTest, TakingItDownStopsImagingBeforeTheBuffersGo) {
    wdapi::Reset(RunningBoard());
    auto pcie = OpenSettled();
    pcie->Device().WriteRegBit(BOARD_1_0, true);
    ASSERT_TRUE(WaitFor([&] { return pcie->Reader().Stats().total_buffers >= 10; }));
    wdapi::ClearEvents();
    pcie.reset();
    const std::vector<std::string> trace = Trace();
    const auto imaging_off = std::find(trace.begin(), trace.end(), "W1=0");
    const auto first_unlock = std::find(trace.begin(), trace.end(), "WDC_DMABufUnlock");
    ASSERT_NE(imaging_off, trace.end());
    EXPECT_LT(imaging_off, first_unlock);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "WDC_DMABufUnlock"), 80);
    EXPECT_EQ(trace.back(), "WDC_DriverClose");
    EXPECT_TRUE(BoardReleased());
}

TEST_F(ZoPCIeTest, StoppingWhileTheBoardRunsLeavesNothingBehind) {
    wdapi::Reset(RunningBoard());
    test::ThreadCountSettledAt(1);  // a thread joined before may still be listed
    ZoImageBuffer buffer(nullptr, 16);
    const size_t threads = test::ThreadCount();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        {
            ZoPCIe pcie(&buffer, nullptr, &buffer.Intake());
            pcie.Device().WriteRegBit(BOARD_1_0, true);
            const uint64_t completed = wdapi::Counters().completed_buffers;
            ASSERT_TRUE(WaitFor([&] { return wdapi::Counters().completed_buffers >= completed + 3; }));
        }
        EXPECT_TRUE(BoardReleased());
        EXPECT_EQ(test::ThreadCountSettledAt(threads), threads);
    }
    EXPECT_EQ(buffer.Intake().OverrunPackets(), 0u);
}

}  // namespace
}  // namespace zolvo
