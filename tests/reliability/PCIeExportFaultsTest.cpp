// The PCIe board's failures as a host meets them, through the exports: a driver call that
// fails on the way up, buffers that cannot be locked, a board that stops answering in the
// middle of a command. Each gives its code and detail, leaves nothing claimed, and the same
// session selects the board again and takes what it sends.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "tests/support/PCIeOpenFailures.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo {
namespace {

namespace wdapi = sim::wdapi;
using test::BoardReleased;
using test::Failing;
using test::ManualBoard;
using test::WaitFor;
using wdapi::Call;

ZoErrorMessage Last() {
    const ZoErrorMessage last = LastError().Snapshot();
    return {last.code, last.detail, 0};
}

uint64_t BuffersTaken(SessionHandle handle) {
    DmaStats stats{};
    return zoGetDMAstats(handle, &stats) == NO_ERROR ? stats.total_buffers : 0;
}

class PCIeExportFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        wdapi::Reset(ManualBoard());
        ASSERT_EQ(zoStartSession(&handle, 16.0f), NO_ERROR);
    }
    void TearDown() override {
        EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        EXPECT_TRUE(BoardReleased());
    }

    // A healthy board: the session takes it, reads the buffers the board fills, and lets it go
    // again.
    void ExpectUsable() {
        wdapi::Reset(ManualBoard());
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR) << Last().detail;
        wdapi::CompleteBuffers(4);
        EXPECT_TRUE(WaitFor([&] { return BuffersTaken(handle) == 4; }));
        uint16_t value = 0;
        EXPECT_EQ(zoReadFPGAreg(handle, 30, &value), NO_ERROR);
        EXPECT_EQ(zoSelectInterface(handle, ZO_INTERFACE_NONE), NO_ERROR);
        EXPECT_TRUE(BoardReleased());
    }

    SessionHandle handle = nullptr;
};

TEST_F(PCIeExportFaultsTest, EachDriverCallThatFailsOnTheWayUpGivesItsCodeAndTheBoardIsTakenAfterwards) {
    for (const auto& c : test::PCIeOpenFailures()) {
        SCOPED_TRACE(c.title);
        test::PrepareBoard(c);
        EXPECT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), c.code);
        EXPECT_EQ(Last(), ZoErrorMessage(c.code, c.detail));
        int32_t selected = -1;
        EXPECT_EQ(zoGetSelectedInterface(handle, &selected), NO_ERROR);
        EXPECT_EQ(selected, ZO_INTERFACE_NONE);
        EXPECT_TRUE(BoardReleased());
        ExpectUsable();
    }
}

TEST_F(PCIeExportFaultsTest, ABoardThatStopsAnsweringMidCommandFailsTheCommandAndTheSessionGoesOn) {
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    struct Case {
        const char* title;
        std::function<void()> fault;
        std::function<::ZoErr()> command;
        ZoErr code;
        const char* detail;
    } cases[] = {
        {"register write refused while imaging starts",
         [] { wdapi::InjectFault(Failing(Call::WRITE_ADDR32, 1)); },
         [&] { return zoImagingCntrlPCIe(handle, ZO_IMAGING_LIVE); }, PCIE_REGISTER_WRITE_FAILED,
         "WinDriver: The operation failed"},
        // A board pulled from the bus reads all ones: its indirect port is busy for ever.
        {"FPGA write to a board that reads all ones", [] { wdapi::OverrideRead(6, 0xFFFFFFFF); },
         [&] { return zoWriteFPGAreg(handle, 30, 7); }, PCIE_REGISTER_WRITE_FAILED, "PCIe DAQ not responding."},
        {"FPGA read from a board that reads all ones", [] { wdapi::OverrideRead(6, 0xFFFFFFFF); },
         [&] {
             uint16_t value = 0;
             return zoReadFPGAreg(handle, 30, &value);
         },
         PCIE_REGISTER_READ_FAILED, "PCIe DAQ not responding."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        c.fault();
        EXPECT_EQ(c.command(), c.code);
        EXPECT_EQ(Last(), ZoErrorMessage(c.code, c.detail));
        wdapi::OverrideRead(6, std::nullopt);
        // The board answers again: the same command goes through on the interface as it is.
        EXPECT_EQ(c.command(), NO_ERROR) << Last().detail;
    }
    EXPECT_EQ(zoImagingCntrlPCIe(handle, ZO_IMAGING_OFF), NO_ERROR);
    EXPECT_EQ(zoSelectInterface(handle, ZO_INTERFACE_NONE), NO_ERROR);
    EXPECT_TRUE(BoardReleased());
    ExpectUsable();
}

}  // namespace
}  // namespace zolvo
