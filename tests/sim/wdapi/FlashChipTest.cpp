// The flash chip behind the simulated board's CPLD, driven through the kit's register
// accesses as a library drives it: the CPLD's cycles, the chip's command decoder, NOR
// programming, erase with its busy time, scripted status words, stuck bits, and the protocol
// errors it reports.

#include <gtest/gtest.h>

#include <WdcApi.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/wdapi/WdapiControl.h"
#include "tests/sim/wdapi/KitTest.h"

namespace zolvo {
namespace {

namespace wdapi = sim::wdapi;

constexpr uint32_t kControl = 113, kHigh = 114, kLow = 115, kWriteData = 116, kReadData = 117;

class FlashChipTest : public test::KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    }

    void SetAddress(uint32_t address) {
        Write(kHigh, address >> 16);
        Write(kLow, address & 0xFFFF);
    }
    // One write cycle of `data` at word address `address`.
    void Cycle(uint32_t address, uint16_t data) {
        SetAddress(address);
        Write(kWriteData, data);
        Write(kControl, 0x8002);
    }
    uint16_t SingleRead(uint32_t address) {
        SetAddress(address);
        Write(kControl, 0x8001);
        return static_cast<uint16_t>(Read(kReadData));
    }
    void StatusCommand(uint32_t address) { Cycle((address & ~0x3FFFu) | 0x555, 0x70); }
    uint16_t Status(uint32_t address = 0) {
        StatusCommand(address);
        return SingleRead(address);
    }
    // Status reads until the ready bit, at most `limit`; how many it took.
    uint32_t ReadsUntilReady(uint32_t limit = 1000) {
        for (uint32_t reads = 1; reads <= limit; ++reads) {
            Write(kControl, 0x8001);
            if (Read(kReadData) & 0x80) return reads;
        }
        return 0;
    }
    void BurstWrite(uint32_t address, const std::vector<uint16_t>& words) {
        SetAddress(address);
        Write(kWriteData, words.front());
        Write(kControl, 0xC002);
        for (size_t i = 1; i < words.size(); ++i) Write(kWriteData, words[i]);
        Write(kControl, 0x8000);
    }
    std::vector<uint16_t> BurstRead(uint32_t address, size_t count) {
        SetAddress(address);
        Write(kControl, 0xC001);
        std::vector<uint16_t> words;
        for (size_t i = 0; i < count; ++i) words.push_back(static_cast<uint16_t>(Read(kReadData)));
        Write(kControl, 0x8000);
        return words;
    }
    void Program(uint32_t address, const std::vector<uint16_t>& words) {
        const uint32_t region = address & ~0x3FFFu;
        Cycle(region | 0x555, 0x25);
        Cycle(region | 0x2AA, static_cast<uint16_t>(words.size() - 1));
        BurstWrite(address, words);
        Cycle(region | 0x555, 0x29);
    }
    void EraseChip() {
        Cycle(0x555, 0x80);
        Cycle(0x2AA, 0x10);
    }
};

std::vector<uint16_t> Ramp(size_t count, uint16_t first) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(first + i);
    return words;
}

TEST_F(FlashChipTest, ProgrammingOnlyClearsBitsAndEraseSetsThemAgain) {
    EXPECT_EQ(wdapi::FlashWords(0x12340, 4), std::vector<uint16_t>(4, 0)) << "the chip comes up not erased";
    EraseChip();
    EXPECT_EQ(ReadsUntilReady(), 121u) << "busy for the configured 120 status reads";
    EXPECT_EQ(wdapi::FlashWords(0, 2), std::vector<uint16_t>(2, 0xFFFF));
    EXPECT_EQ(wdapi::FlashWords(wdapi::kFlashWords - 2, 4), std::vector<uint16_t>(2, 0xFFFF));

    const std::vector<uint16_t> block = Ramp(32, 0x1200);
    Program(0x12340, block);
    EXPECT_EQ(ReadsUntilReady(), 2u) << "busy for one status read after programming";
    EXPECT_EQ(wdapi::FlashWords(0x12340, 32), block);
    EXPECT_EQ(BurstRead(0x12340, 32), block) << "a burst read gives the array, not the status";
    EXPECT_EQ(wdapi::FlashWords(0x12360, 1), std::vector<uint16_t>{0xFFFF});

    // A second program of the same words ANDs: bits already 0 stay 0, none comes back.
    Program(0x12340, std::vector<uint16_t>(32, 0xFF0F));
    EXPECT_EQ(ReadsUntilReady(), 2u);
    EXPECT_EQ(wdapi::FlashWords(0x12340, 2), (std::vector<uint16_t>{0x1200 & 0xFF0F, 0x1201 & 0xFF0F}));
    Program(0x12340, std::vector<uint16_t>(32, 0xFFFF));
    EXPECT_EQ(wdapi::FlashWords(0x12341, 1), std::vector<uint16_t>{0x1201 & 0xFF0F});

    // Fewer words than a buffer are taken too.
    Program(0x20000, {0xAAAA, 0x5555});
    EXPECT_EQ(wdapi::FlashWords(0x20000, 3), (std::vector<uint16_t>{0xAAAA, 0x5555, 0xFFFF}));

    const wdapi::FlashCounters counters = wdapi::FlashCounts();
    EXPECT_EQ(counters.chip_erases, 1u);
    EXPECT_EQ(counters.programs, 4u);
    EXPECT_EQ(counters.words_programmed, 3u * 32 + 2);
    EXPECT_EQ(counters.protocol_errors, 0u);
    EXPECT_TRUE(wdapi::Misuses().empty());
}

TEST_F(FlashChipTest, ASectorEraseClearsOnlyItsSixtyFourKibibytes) {
    wdapi::SetFlashWords(0x7FFF, {1, 2, 3});
    wdapi::SetFlashWords(0x10000, {4});
    Cycle(0x8555, 0x80);
    Cycle(0x9000, 0x30);
    EXPECT_EQ(ReadsUntilReady(), 121u);
    EXPECT_EQ(wdapi::FlashWords(0x7FFF, 2), (std::vector<uint16_t>{1, 0xFFFF}));
    EXPECT_EQ(wdapi::FlashWords(0xFFFF, 2), (std::vector<uint16_t>{0xFFFF, 4}));
    EXPECT_EQ(wdapi::FlashCounts().sector_erases, 1u);
    EXPECT_EQ(wdapi::FlashCounts().chip_erases, 0u);
}

TEST_F(FlashChipTest, TheCpldsCyclesReachTheChip) {
    wdapi::SetFlashWords(0x30000, {0x1111, 0x2222, 0x3333});
    // A single read outside status mode reads the array; a read of register 117 repeats it.
    EXPECT_EQ(SingleRead(0x30001), 0x2222);
    EXPECT_EQ(Read(kReadData), 0x2222u);
    // Each read of a burst reads the next word; a burst of none reads nothing.
    EXPECT_EQ(BurstRead(0x30000, 3), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333}));
    EXPECT_TRUE(BurstRead(0x30000, 0).empty());
    // Only the low 16 bits of a CPLD register are kept.
    Write(kWriteData, 0xABCD1234);
    EXPECT_EQ(wdapi::BoardRegister(kWriteData), 0x1234u);
    // The status command is issued again by a write cycle of the same registers.
    wdapi::ScriptFlashStatus({0x00, 0x80});
    StatusCommand(0x30000);
    Write(kControl, 0x8001);
    EXPECT_EQ(Read(kReadData), 0x00u);
    Write(kControl, 0x8002);
    Write(kControl, 0x8001);
    EXPECT_EQ(Read(kReadData), 0x80u);
    EXPECT_EQ(wdapi::FlashCounts().status_commands, 2u);
    EXPECT_EQ(wdapi::FlashCounts().status_reads, 2u);
    // An interface reset leaves status mode: a single read reads the array again.
    Write(kControl, 0);
    EXPECT_EQ(SingleRead(0x30002), 0x3333);
    EXPECT_TRUE(wdapi::Misuses().empty());
}

TEST_F(FlashChipTest, ScriptedStatusWordsComeFirstAndTheLastCanStay) {
    struct Case {
        const char* title;
        std::vector<uint16_t> script;
        bool hold;
        std::vector<uint16_t> reads;  // status reads, in order
    } cases[] = {
        {"a script, then the chip's own status", {0x00, 0x81, 0x0180}, false, {0x00, 0x81, 0x0180, 0x80, 0x80}},
        {"never ready", {0x00}, true, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"ready once, then never again", {0x80, 0x00}, true, {0x80, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::ScriptFlashStatus(c.script, c.hold);
        StatusCommand(0);
        std::vector<uint16_t> reads;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            Write(kControl, 0x8001);
            reads.push_back(static_cast<uint16_t>(Read(kReadData)));
        }
        EXPECT_EQ(reads, c.reads);
        wdapi::ScriptFlashStatus({});
    }
}

TEST_F(FlashChipTest, StuckBitsReadAtTheirValueWhateverIsProgrammedOrErased) {
    wdapi::StickFlashBits(0x41, 0x0001, 0x0001);  // stuck at 1
    wdapi::StickFlashBits(0x42, 0x8000, 0x0000);  // stuck at 0
    EraseChip();
    ASSERT_NE(ReadsUntilReady(), 0u);
    EXPECT_EQ(wdapi::FlashWords(0x41, 2), (std::vector<uint16_t>{0xFFFF, 0x7FFF}));
    Program(0x40, std::vector<uint16_t>(32, 0x0000));
    ASSERT_NE(ReadsUntilReady(), 0u);
    EXPECT_EQ(BurstRead(0x40, 3), (std::vector<uint16_t>{0x0000, 0x0001, 0x0000}));
    EXPECT_EQ(ReadsUntilReady(), 1u) << "programming reports success: only a read-back tells";
}

// Each sequence a real chip would refuse: the chip drops it, reports a program error in its
// status and the kit reports misuse; nothing is programmed or erased.
TEST_F(FlashChipTest, SequencesOutsideTheProtocolAreErrorsThatChangeNothing) {
    struct Case {
        const char* title;
        std::function<void()> cycles;
        std::string misuse;
    } cases[] = {
        {"write to buffer off the unlock address", [&] { Cycle(0x556, 0x25); },
         "flash protocol: command 0x25 at word address 0x556"},
        {"program command without a buffer", [&] { Cycle(0x555, 0x29); },
         "flash protocol: command 0x29 at word address 0x555"},
        {"word count of 33", [&] { Cycle(0x555, 0x25), Cycle(0x2AA, 0x20); },
         "flash protocol: word count 0x20 at 0x2AA after a write to buffer at 0x555"},
        {"word count in another region", [&] { Cycle(0x555, 0x25), Cycle(0x42AA, 0x1F); },
         "flash protocol: word count 0x1F at 0x42AA after a write to buffer at 0x555"},
        {"a buffer word outside its region",
         [&] {
             Cycle(0x555, 0x25), Cycle(0x2AA, 0x1F);
             BurstWrite(0x3FF0, Ramp(17, 0));  // the 17th word is the first outside
         },
         "flash protocol: buffer word at 0x4000 outside the region 0x0 of its write to buffer"},
        {"another command where the program command was due",
         [&] {
             Cycle(0x555, 0x25), Cycle(0x2AA, 0x00), Cycle(0x10, 0);
             Cycle(0x555, 0x30);
         },
         "flash protocol: 0x30 at 0x555 where the program command was due at 0x555"},
        {"an erase set-up followed by another command", [&] { Cycle(0x555, 0x80), Cycle(0x2AA, 0x55); },
         "flash protocol: 0x55 at 0x2AA after an erase set-up at 0x555"},
        {"a write cycle beyond the chip", [&] { Cycle(wdapi::kFlashWords, 0x70); },
         "flash protocol: write cycle at word address 0x800000, beyond the chip of 8388608 words"},
        {"a burst read beyond the chip", [&] { BurstRead(wdapi::kFlashWords - 1, 2); },
         "flash protocol: read of word address 0x800000, beyond the chip of 8388608 words"},
        {"an unknown control value", [&] { Write(kControl, 0x8003); }, "flash control 0x8003"},
    };
    const std::vector<uint16_t> before = Ramp(4, 0x7700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::ClearEvents();
        wdapi::SetFlashWords(0, before);
        c.cycles();
        EXPECT_EQ(wdapi::Misuses(), std::vector<std::string>{c.misuse});
        EXPECT_EQ(wdapi::FlashWords(0, 4), before);
        if (c.misuse.rfind("flash protocol", 0) == 0) {
            Write(kControl, 0x8001);  // the error shows in the status
            EXPECT_EQ(Read(kReadData), 0x90u);
        }
        Write(kControl, 0);  // the interface reset clears it
        EXPECT_EQ(Status(), 0x80);
    }
    EXPECT_EQ(wdapi::FlashCounts().protocol_errors, 9u);
    EXPECT_EQ(wdapi::FlashCounts().programs, 0u);
    wdapi::ClearEvents();
}

}  // namespace
}  // namespace zolvo
