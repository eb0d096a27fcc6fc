// What the library tells the simulated board to do, register access by register access and
// wait by wait: imaging off, live and in bursts, and the pipeline modes with their channel
// kinds, including the refusals that must leave the board untouched.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/FormatWord.h"
#include "tests/engine/capture/OpenedBoard.h"

namespace zolvo {
namespace {

namespace wdapi = sim::wdapi;
using test::IndirectReadTrace;
using test::IndirectWriteTrace;
using test::Joined;
using Lines = std::vector<std::string>;

// An FPGA bit written by read-modify-write, leaving the register at `after`.
Lines FpgaBit(uint32_t reg, uint32_t after) { return Joined({IndirectReadTrace(reg), IndirectWriteTrace(reg, after)}); }

// The register enable set around a sequence (register 6 bit 0 clear before), and cleared
// 1 µs after it, leaving register 6 at `after`.
const Lines kEnableOn = {"R6", "R6", "W6=1"};
Lines EnableOff(uint32_t after) { return {"wait 1us", "R6", "W6=" + std::to_string(after)}; }

// On a board as it comes up: FPGA 2 is 0, FPGA 61 holds the field of pipeline mode 6 (12)
// and FPGA 19 bit 0 was set at start-up. Board register 1 is polled, so its reads are not
// logged.
const Lines kStop = Joined({
    {"W1=0"},            // imaging off
    {"R6", "W6=1"},      // burst trigger off, the enable kept
    FpgaBit(2, 0),       // FPGA 2.2 := 0
    FpgaBit(61, 12),     // FPGA 61.0 := 0
    FpgaBit(19, 1),      // FPGA 19.0 := 1
});
const Lines kLive = Joined({kStop, {"W1=1"}, FpgaBit(2, 4), {"wait 10us"}, FpgaBit(61, 13)});
Lines Burst(int n) {
    return Joined({{"W27=" + std::to_string(n)}, kLive, {"wait 10000us", "R6", "W6=9", "wait 10000us"}});
}

using ImagingControlTest = test::OpenedBoardTest;

TEST_F(ImagingControlTest, EachModeRunsItsSequenceInsideOneRegisterEnable) {
    struct Case {
        int16_t mode;
        Lines sequence;
        uint32_t access_after;  // register 6 once the enable is cleared
        bool imaging;
    } cases[] = {
        {0, kStop, 0, false},
        {-1, kLive, 0, true},
        {-32768, kLive, 0, true},  // any mode with bit 15 set
        {5, Burst(5), 8, true},
        {32767, Burst(32767), 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Open(test::ManualBoard());
        Device().ImagingControl(c.mode);
        EXPECT_EQ(clock.TraceWithWaits(), Joined({kEnableOn, c.sequence, EnableOff(c.access_after)}));
        EXPECT_EQ((wdapi::BoardRegister(1) & 1) != 0, c.imaging);
        EXPECT_EQ((wdapi::FpgaRegister(61) & 1) != 0, c.imaging);
    }
}

TEST_F(ImagingControlTest, EveryCallStopsWhatRunsFirst) {
    Device().ImagingControl(-1);
    const Lines first = clock.TraceWithWaits();
    wdapi::ClearEvents();
    clock.Clear();
    Device().ImagingControl(-1);
    EXPECT_EQ(clock.TraceWithWaits(), first) << "a second live call is a stop and a start again";

    // A burst after a burst: the count first, then the stop clears the trigger.
    Device().ImagingControl(3);
    wdapi::ClearEvents();
    Device().ImagingControl(0);
    EXPECT_EQ(wdapi::BoardRegister(6) & 8, 0u);
    EXPECT_EQ(wdapi::BoardRegister(27), 3u) << "the count stays for the board";
}

TEST_F(ImagingControlTest, ASequenceThatFailsPartWayStillClearsTheEnable) {
    // The third indirect write (FPGA 19.0 := 1, the last step of the stop) fails.
    wdapi::InjectFault(test::Failing(wdapi::Call::WRITE_ADDR32, 3, WDC_ERR_FAILED, 25));
    try {
        Device().ImagingControl(-1);
        ADD_FAILURE() << "succeeded";
    } catch (const ZoErrorMessage& failure) {
        EXPECT_EQ(failure.code, PCIE_REGISTER_WRITE_FAILED);
        EXPECT_EQ(failure.detail, "WinDriver: The operation failed");
    }
    const Lines trace = clock.TraceWithWaits();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(Lines(trace.end() - 3, trace.end()), EnableOff(0));
    EXPECT_EQ(wdapi::BoardRegister(1) & 1, 0u) << "imaging was not switched on";
}

using PipelineModeTest = test::OpenedBoardTest;

TEST_F(PipelineModeTest, TheModeFieldAndTheChannelBitsGoToTheirFpgaRegisters) {
    struct Case {
        int32_t mode, kind;
        uint16_t fpga61_before, fpga20_before;
        ZoErr code;
        uint16_t field_written;  // the plain write of register 61, before its bit 0 is set
        uint16_t fpga61_after, fpga20_after;
        size_t writes61, writes20;
    } cases[] = {
        {2, 1, 0x0000, 0x0000, NO_ERROR, 0x80FE, 0x80FF, 0x2000, 3, 2},
        {2, 1, 0xFFFF, 0xFFFF, NO_ERROR, 0xAEFF, 0xAEFF, 0xFFDF, 3, 2},
        {12, 0, 0x0000, 0x0000, NO_ERROR, 0x0002, 0x0003, 0x2020, 3, 2},  // an unlisted mode: as 7
        {-3, 0, 0x0000, 0x0000, NO_ERROR, 0x0002, 0x0003, 0x2020, 3, 2},
        {1, 3, 0x3E01, 0x1234, NO_ERROR, 0xFFFD, 0xFFFD, 0x1234, 3, 0},   // bit 12 was set already
        {1, 0, 0x3E01, 0x0000, NO_ERROR, 0xEFFD, 0xEFFD, 0x2020, 3, 2},
        {8, 0, 0xFFFF, 0x0000, NO_ERROR, 0x2E01, 0x2E01, 0x2020, 3, 2},
        {5, 2, 0x0000, 0xFFFF, NO_ERROR, 0x001C, 0x001D, 0xDFFF, 3, 1},   // 20.5 left alone
        {6, 3, 0x0000, 0xFFFF, NO_ERROR, 0x100C, 0x100D, 0xFFFF, 3, 0},
        // Refusals, in their order, touch nothing.
        {8, 3, 0x0000, 0x0000, CAPABILITY_NOT_SUPPORTED, 0, 0x0000, 0x0000, 0, 0},
        {1, 2, 0x0000, 0x0000, CAPABILITY_NOT_SUPPORTED, 0, 0x0000, 0x0000, 0, 0},
        {2, 2, 0x0000, 0x0000, CAPABILITY_NOT_SUPPORTED, 0, 0x0000, 0x0000, 0, 0},
        {3, 2, 0x0000, 0x0000, CAPABILITY_NOT_SUPPORTED, 0, 0x0000, 0x0000, 0, 0},
        {0, 2, 0x0000, 0x0000, INVALID_ARGUMENTS, 0, 0x0000, 0x0000, 0, 0},
        {9, 7, 0x0000, 0x0000, INVALID_ARGUMENTS, 0, 0x0000, 0x0000, 0, 0},
        {4, 4, 0x0000, 0x0000, INVALID_ARGUMENTS, 0, 0x0000, 0x0000, 0, 0},
        {4, -1, 0x0000, 0x0000, INVALID_ARGUMENTS, 0, 0x0000, 0x0000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", kind " << c.kind);
        Open(test::ManualBoard());
        wdapi::SetFpgaRegister(61, c.fpga61_before);
        wdapi::SetFpgaRegister(20, c.fpga20_before);
        try {
            Device().ChangeDataMode(c.mode, c.kind);
            EXPECT_EQ(c.code, NO_ERROR);
        } catch (const ZoErrorMessage& refusal) {
            EXPECT_EQ(refusal, ZoErrorMessage(c.code, "", 0));
            EXPECT_TRUE(wdapi::Events().empty()) << "the board was touched: " << test::Trace().front();
        }
        EXPECT_EQ(wdapi::FpgaRegister(61), c.fpga61_after);
        EXPECT_EQ(wdapi::FpgaRegister(20), c.fpga20_after);
        const std::vector<uint16_t> writes61 = wdapi::FpgaWrites(61);
        EXPECT_EQ(writes61.size(), c.writes61);
        if (writes61.size() == 3) {
            EXPECT_EQ(writes61[1], c.field_written);
        }
        EXPECT_EQ(wdapi::FpgaWrites(20).size(), c.writes20);
    }
}

TEST_F(PipelineModeTest, TheChannelBitsComeFirstThenTheFieldThenThePipelineBit) {
    wdapi::SetFpgaRegister(61, 0x0000);
    wdapi::SetFpgaRegister(20, 0x0000);
    Device().ChangeDataMode(2, 1);
    EXPECT_EQ(clock.TraceWithWaits(), Joined({
                                          kEnableOn,
                                          FpgaBit(61, 0),       // 61.12 := 0
                                          FpgaBit(20, 0),       // 20.5 := 0
                                          FpgaBit(20, 0x2000),  // 20.13 := 1
                                          IndirectReadTrace(61),
                                          IndirectWriteTrace(61, 0x80FE),
                                          FpgaBit(61, 0x80FF),  // 61.0 := 1, even with imaging off
                                          EnableOff(0),
                                      }));
}

// The packets of a mode carry it back: the field each mode writes is the pattern the packet
// decoder recognises for it.
TEST_F(PipelineModeTest, EachModesFieldDecodesAsThatMode) {
    for (int32_t mode = 1; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        wdapi::SetFpgaRegister(61, 0x0000);
        Device().ChangeDataMode(mode, 0);
        EXPECT_EQ(DecodePipelineMode(wdapi::FpgaRegister(61)), mode);
    }
}

}  // namespace
}  // namespace zolvo
