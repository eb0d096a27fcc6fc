// Sessions on the PCIe interface against the simulated board, through the exports: selection
// and its texts, the DMA counters, images assembled from the DMA buffers of both protocols,
// the board running ahead, its counter wrapping, and stopping while it runs.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "engine/capture/ZoPCIe.h"
#include "tests/engine/api/SessionQueries.h"
#include "tests/engine/buffer/ZoBufferHarness.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo {
namespace {

namespace wdapi = sim::wdapi;
using test::BoardReleased;
using test::ManualBoard;
using test::WaitFor;

const std::string kNoInterface =
    "No capture interfaces are setup. Session supports only loading of previously saved data.";

using test::ErrorString;
using test::Selected;

// The status text without the note a session without TurboJPEG adds.
std::string Message(SessionHandle handle) {
    const std::string text = test::Message(handle);
    return text.substr(0, text.find(" JPEG decompression disabled."));
}

// A main-DAQ session through the exports, stopped at the end.
class PCIeSession {
public:
    PCIeSession() { EXPECT_EQ(zoStartSession(&handle, 64.0f), NO_ERROR); }
    ~PCIeSession() { Stop(); }
    PCIeSession(const PCIeSession&) = delete;
    PCIeSession& operator=(const PCIeSession&) = delete;

    void Stop() {
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
        handle = nullptr;
    }
    ZoLogger& Session() const { return *static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get()); }
    ZoImageBuffer& Buffer() const { return Session().GetZoImageBuffer(); }
    ZoPCIe& Interface() const { return Session().GetZoPCIe(); }

    // Selects the PCIe interface and waits for the reader's first pass.
    void SelectPCIe() {
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR) << ErrorString(LastError().Snapshot().code);
        ASSERT_TRUE(WaitFor([] { return wdapi::RegisterReads(1) > 0; }));
    }
    // Has the board complete `buffers` buffers a few at a time, never more than a ring ahead of
    // the reader, and waits until the packet thread has taken every packet.
    void Feed(uint32_t buffers, uint32_t slots) {
        for (uint32_t done = 0; done < buffers;) {
            const uint32_t batch = std::min(buffers - done, 16u);
            wdapi::CompleteBuffers(batch);
            done += batch;
            ASSERT_TRUE(WaitFor([&] { return Taken() >= fed + uint64_t{batch} * slots; }));
            fed += uint64_t{batch} * slots;
        }
    }
    uint64_t Taken() const { return Buffer().Counters().records_taken; }
    testing::FedBuffer::Status Status() const {
        testing::FedBuffer::Status s{};
        Buffer().GetStatus(&s.packet, &s.frame, &s.image, &s.dropped, &s.since_boundary);
        return s;
    }

    SessionHandle handle = nullptr;

private:
    uint64_t fed = 0;
};

using PCIeSessionTest = test::SimulatedBoardTest;

TEST_F(PCIeSessionTest, SelectingThePCIeInterfaceOpensTheBoardAndSaysSo) {
    PCIeSession s;
    s.SelectPCIe();
    EXPECT_EQ(Message(s.handle), "Session is setup for capture from Zolvo DAQ (v6.72.0.0) on PCIe interface (wdapi1600.dll).");
    EXPECT_EQ(Selected(s.handle), ZO_INTERFACE_PCIE);
    DmaStats stats{9, 9, 9};
    EXPECT_EQ(zoGetDMAstats(s.handle, &stats), NO_ERROR);
    EXPECT_EQ(stats.last_pass_buffers, 0u);
    EXPECT_EQ(stats.total_buffers, 0u);
    EXPECT_EQ(stats.max_pass_buffers, 0u);

    // Selecting it again takes the first interface down before the second opens the board.
    ASSERT_EQ(zoSelectInterface(s.handle, ZO_INTERFACE_PCIE), NO_ERROR);
    EXPECT_EQ(wdapi::Counters().driver_opens, 2u);
    EXPECT_EQ(wdapi::Counters().locked_buffers, 80u);
    ASSERT_EQ(zoSelectInterface(s.handle, ZO_INTERFACE_NONE), NO_ERROR);
    EXPECT_EQ(Message(s.handle), kNoInterface);
    EXPECT_TRUE(BoardReleased());
}

TEST_F(PCIeSessionTest, TheDriverVersionNeedsNoSession) { EXPECT_STREQ(zoGetPCIeDriverVersion(), "wdapi1600.dll"); }

TEST_F(PCIeSessionTest, DmaStatsRefusals) {
    PCIeSession s;
    DmaStats stats{5, 5, 5};
    EXPECT_EQ(zoGetDMAstats(s.handle, &stats), PCIE_NOT_SETUP);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(PCIE_NOT_SETUP, "", 0));
    EXPECT_EQ(zoGetDMAstats(nullptr, &stats), SESSION_HANDLE_INVALID);
    s.SelectPCIe();
    EXPECT_EQ(zoGetDMAstats(s.handle, nullptr), INVALID_ARGUMENTS);
    EXPECT_EQ(ErrorString(INVALID_ARGUMENTS),
              "Invalid argument(s). Refer to documentation for this function. (stats is a null pointer)");
    EXPECT_EQ(stats.total_buffers, 5u);
}

// The main DAQ's board has no image width to set: a bare refusal, which records code 0.
TEST_F(PCIeSessionTest, TheBoardRefusesTheAuxiliaryImageWidth) {
    PCIeSession s;
    EXPECT_EQ(aqSetImageWidth(s.handle, 0, 1000, 1024, 256), PCIE_NOT_SETUP);
    s.SelectPCIe();
    LastError().Store(ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
    EXPECT_EQ(aqSetImageWidth(s.handle, 0, 1000, 1024, 256), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage());
    EXPECT_EQ(Message(s.handle), "Session is setup for capture from Zolvo DAQ (v6.72.0.0) on PCIe interface (wdapi1600.dll).");
}

TEST_F(PCIeSessionTest, WithoutTheBoardSelectionFailsWithTheKitsText) {
    wdapi::BoardConfig board = ManualBoard();
    board.present = false;
    wdapi::Reset(board);
    PCIeSession s;
    EXPECT_EQ(zoSelectInterface(s.handle, ZO_INTERFACE_PCIE), PCIE_DEVICE_NOT_DETECTED);
    EXPECT_EQ(ErrorString(PCIE_DEVICE_NOT_DETECTED),
              "PCIe DAQ device not detected. Try again after OS detects Zolvo PCIe DAQ device. (WinDriver: No matching "
              "device was found)");
    EXPECT_EQ(Selected(s.handle), ZO_INTERFACE_NONE);
    EXPECT_EQ(Message(s.handle), kNoInterface);
    EXPECT_TRUE(BoardReleased());
}

// Images assembled from what the board wrote into its DMA buffers, sample by sample equal to
// what the generator sent, for either firmware's protocol.
TEST_F(PCIeSessionTest, ImagesFromEitherProtocolAreWhatTheBoardSent) {
    for (const auto& c : test::kBothProtocols) {
        SCOPED_TRACE(c.slots);
        wdapi::BoardConfig board = ManualBoard(c.version);
        board.pattern = sim::SamplePattern::BSCAN;
        wdapi::Reset(board);
        PCIeSession s;
        s.SelectPCIe();
        s.Feed(c.slots == 455 ? 24 : 84, c.slots);  // a little over 5 images of 1,024 A-scans
        const sim::DaqStream sent(wdapi::StreamConfig());
        const uint32_t newest = s.Status().image;
        ASSERT_GE(newest, 4u);
        for (uint32_t number = 1; number <= newest; ++number) {
            SCOPED_TRACE(number);
            EXPECT_TRUE(testing::MatchesStream(s.Buffer(), number, sent, sim::ByteOrder::BIG));
            EXPECT_EQ(s.Buffer().GetImage(number)->width, 1024);
        }
        EXPECT_EQ(s.Status().dropped, 0u);
        DmaStats stats{};
        EXPECT_EQ(zoGetDMAstats(s.handle, &stats), NO_ERROR);
        EXPECT_EQ(stats.total_buffers, c.slots == 455 ? 24u : 84u);
        EXPECT_GE(stats.max_pass_buffers, 1u);
        EXPECT_LE(stats.max_pass_buffers, 16u);
        s.Stop();
        EXPECT_TRUE(BoardReleased());
    }
}

TEST_F(PCIeSessionTest, ABoardMoreThanARingAheadIsSkippedAndTheGapCounted) {
    PCIeSession s;
    s.SelectPCIe();
    s.Feed(5, 455);
    wdapi::CompleteBuffers(100, true);  // the reader sees the counter jump by 100 at once
    ASSERT_TRUE(WaitFor([&] { return s.Interface().Reader().SkippedBuffers() != 0; }));
    wdapi::CompleteBuffers(3);
    ASSERT_TRUE(WaitFor([&] { return s.Interface().Reader().Stats().total_buffers == 8; }));
    ASSERT_TRUE(WaitFor([&] { return s.Status().packet == 108u * 455; }));
    EXPECT_EQ(s.Interface().Reader().SkippedBuffers(), 100u);
    EXPECT_EQ(s.Status().dropped, 100u * 455);

    wdapi::CompleteBuffers(80, true);  // exactly a ring ahead: every buffer is still there
    ASSERT_TRUE(WaitFor([&] { return s.Interface().Reader().Stats().total_buffers == 88; }));
    ASSERT_TRUE(WaitFor([&] { return s.Status().packet == 188u * 455; }));
    EXPECT_EQ(s.Interface().Reader().SkippedBuffers(), 100u);
    EXPECT_EQ(s.Status().dropped, 100u * 455);
    EXPECT_EQ(s.Interface().Reader().Stats().max_pass_buffers, 80u);
}

TEST_F(PCIeSessionTest, TheBoardsCounterWrapsWithoutLosingABuffer) {
    PCIeSession s;
    s.SelectPCIe();
    wdapi::SetCompletedCounter(0xFFFFFFF0);  // 16 buffers before the wrap
    ASSERT_TRUE(WaitFor([&] { return s.Interface().Reader().SkippedBuffers() != 0; }));
    s.Feed(32, 455);
    EXPECT_EQ(wdapi::BoardRegister(28), 0x10u);
    EXPECT_EQ(s.Status().packet, 32u * 455);
    EXPECT_EQ(s.Status().dropped, 0u);
    const sim::DaqStream sent(wdapi::StreamConfig());
    for (uint32_t number = 1; number <= s.Status().image; ++number)
        EXPECT_TRUE(testing::MatchesStream(s.Buffer(), number, sent, sim::ByteOrder::BIG)) << number;
}

TEST_F(PCIeSessionTest, TwoSessionsCannotOpenOneBoard) {
    PCIeSession first;
    first.SelectPCIe();
    PCIeSession second;
    EXPECT_EQ(zoSelectInterface(second.handle, ZO_INTERFACE_PCIE), PCIE_DEVICE_OPEN_FAILED);
    EXPECT_EQ(ErrorString(PCIE_DEVICE_OPEN_FAILED),
              "Failed to open PCIe DAQ device. (PCIe DAQ already in use by another session.)");
    EXPECT_EQ(Selected(second.handle), ZO_INTERFACE_NONE);
    first.Feed(3, 455);  // the first goes on as before
    EXPECT_TRUE(wdapi::Misuses().empty());
    first.Stop();
    EXPECT_EQ(zoSelectInterface(second.handle, ZO_INTERFACE_PCIE), NO_ERROR);
}

TEST_F(PCIeSessionTest, StoppingTheSessionWhileTheBoardRunsLeavesNothingBehind) {
    wdapi::BoardConfig board = ManualBoard();
    board.free_running = true;
    board.ascan_rate = 400'000;
    wdapi::Reset(board);
    test::ThreadCountSettledAt(1);  // a thread joined before may still be listed
    const size_t threads = test::ThreadCount();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        PCIeSession s;
        s.SelectPCIe();
        s.Session().GetZoPCIeDevice().WriteRegBit(BOARD_1_0, true);
        const uint32_t first = s.Status().image;
        ASSERT_TRUE(WaitFor([&] { return s.Status().image >= first + 2; }));
        s.Stop();
        EXPECT_TRUE(BoardReleased());
        EXPECT_EQ(test::ThreadCountSettledAt(threads), threads);
    }
}

}  // namespace
}  // namespace zolvo
