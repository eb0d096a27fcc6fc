// The board's configuration flash driven by the library against the simulated flash chip:
// status reads, reset and erase with their retries and messages, block programming cycle by
// cycle, progress numbering, bitstream uploads that verify, and everything refused or failing
// on the way. Waits go to a recording clock, so a time-out takes no time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/capture/FlashMemory.h"
#include "tests/engine/capture/OpenedBoard.h"

namespace zolvo {
namespace {

namespace fs = std::filesystem;
namespace wdapi = sim::wdapi;
using test::Joined;
using test::Times;
using Lines = std::vector<std::string>;

// One call of the progress callback, kept whole so that a test can compare complete sequences,
// order included.
struct Report {
    uint32_t progress, total, reserved;
    std::string message;
    bool operator==(const Report&) const = default;
};
// Lets a failed comparison print the reports in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "(" << r.progress << ", " << r.total << ", " << r.reserved << ", \"" << r.message << "\")";
}

void RecordReport(uint32_t progress, uint32_t total, uint32_t reserved, const char* message, void* user) {
    // The message is copied into a std::string, so the report stays valid after the callback
    // returns. `user` must be the vector that Listen registered.
    static_cast<std::vector<Report>*>(user)->push_back({progress, total, reserved, message});
}

// What an operation ended with; `bare` when it threw the bare code (no detail of its own).
struct Outcome {
    ZoErr code = NO_ERROR;
    std::string detail;
    bool bare = false;
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.code << (o.bare ? " (bare)" : "") << " \"" << o.detail << "\"";
}
const Outcome kDone{};
Outcome Bare(ZoErr code) { return {code, "", true}; }
Outcome Failed(ZoErr code, std::string detail) { return {code, std::move(detail), false}; }

// Turns the way an operation ended into a value that fits a case table. A type not caught here
// leaves the function and fails the test.
Outcome OutcomeOf(const std::function<void()>& operation) {
    try {
        operation();
        return kDone;
    } catch (const ZoErrorMessage& failure) {
        // Marked as not bare even if the detail is empty, so a ZoErrorMessage without text still
        // differs from a thrown ZoErr.
        return {failure.code, failure.detail, false};
    } catch (ZoErr code) {
        return Bare(code);
    } catch (const std::exception& failure) {  // what the guarded call reports as UNKNOWN_ERROR
        return {UNKNOWN_ERROR, failure.what(), false};
    }
}

const Report kResetDone{0, 0, 0, "Flash reset successfully."};
const Report kEraseDone{0, 0, 0, "Flash erased successfully."};
// Attempts count from 1. The total is a constant 20 and no upper bound: an operation that never
// gets ready reports attempts 1 to 59 against it.
Report Resetting(uint32_t attempt) { return {attempt, 20, 0, "...resetting flash..."}; }
Report Erasing(uint32_t attempt) { return {attempt, 20, 0, "...erasing flash..."}; }
std::vector<Report> Attempts(uint32_t count, Report (*report)(uint32_t)) {
    std::vector<Report> all;
    for (uint32_t attempt = 1; attempt <= count; ++attempt) all.push_back(report(attempt));
    return all;
}
template <class T>
std::vector<T> Then(std::vector<T> first, const std::vector<T>& second) {
    // `first` was taken by value, so the caller's sequence stays as it was.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The trace of a write cycle of `data` at word address `address`, and of a status read there
// that finds the chip ready after `busy` reads without the ready bit.
Lines CycleTrace(uint32_t address, uint16_t data) {
    // Register 114 takes the upper 16 bits of the word address and 115 the lower: 0x12345 gives 1
    // and 0x2345 (9029). The write to 113 comes last, once address and data are in place.
    return {"W114=" + std::to_string(address >> 16), "W115=" + std::to_string(address & 0xFFFF),
            "W116=" + std::to_string(data), "W113=32770"};
}
Lines StatusTrace(uint32_t address, int busy = 0) {
    // The command goes to offset 0x555 of the 16K-word region that holds the address: 0x12345 &
    // ~0x3FFF is 0x10000, so it is written to 0x10555.
    Lines lines = CycleTrace((address & ~0x3FFFu) | 0x555, 0x70);
    // A repeated status command is the single write to 113, because registers 114 to 116 still
    // hold its address and data.
    for (int i = 0; i < busy; ++i) lines.insert(lines.end(), {"W113=32769", "R117", "wait 1us", "W113=32770"});
    lines.insert(lines.end(), {"W113=32769", "R117"});
    return lines;
}

// The step 0x0101 changes both bytes from one word to the next, so swapped bytes, a skipped word
// or a repeated one show. Ramp(32, 0x1200) runs from 0x1200 to 0x311F.
std::vector<uint16_t> Ramp(size_t count, uint16_t first) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(first + 0x0101 * i);
    return words;
}

// Adds to the opened board a record of the flash progress reports and a way to start again on a
// board with other flash settings.
class FlashTest : public test::OpenedBoardTest {
protected:
    void SetUp() override {
        // The base class has to open the board first: the callback is registered on the device it
        // creates.
        OpenedBoardTest::SetUp();
        Listen();
    }
    // A new board, listened to; the flash erased at power-on when `erased`.
    void Reopen(bool erased, const std::function<void(wdapi::BoardConfig&)>& change = {}) {
        wdapi::BoardConfig config = test::ManualBoard();
        if (erased) config.flash_fill = 0xFFFF;
        // Runs after the fill is chosen, so it can override it, and before Open, which hands the
        // configuration to the board.
        if (change) change(config);
        Open(config);
        Listen();
    }
    // Needed after each Open, as the new device knows nothing of the earlier callback. The device
    // keeps a pointer to `reports`; TearDown destroys the device while that member still exists.
    void Listen() {
        reports.clear();
        Device().flash_callback.Set(&RecordReport, &reports);
    }
    // The waits of 10 ms and more, in microseconds: the reset's and erase's.
    std::vector<int64_t> LongWaits() const {
        std::vector<int64_t> waits;
        // The 1 µs waits of the status polling fall below the limit. What remains is 10,000 for a
        // failed reset attempt and 3,000,000 for a failed erase attempt.
        for (int64_t us : clock.Microseconds())
            if (us >= 10000) waits.push_back(us);
        return waits;
    }

    std::vector<Report> reports;
};

// All cases run on one board, so the counters are compared as differences.
TEST_F(FlashTest, AStatusReadPollsFiftyTimesForTheReadyBit) {
    struct Case {
        const char* title;
        std::vector<uint16_t> script;
        // With `hold` the last scripted value answers all further reads: {0x00} serves all fifty
        // polls of the last case.
        bool hold;
        Outcome outcome;
        uint16_t status;
        uint64_t reads;
        // Each read that is not ready is followed by a wait, the last one included: fifty reads
        // without the ready bit make fifty waits.
        size_t waits;  // of 1 µs, each followed by the status command again
    } cases[] = {
        {"ready at once", {}, false, kDone, 0x80, 1, 0},
        {"ready on the third read", {0x00, 0x00, 0x80}, false, kDone, 0x80, 3, 2},
        {"the ready bit among others", {0x0180}, false, kDone, 0x0180, 1, 0},
        {"bit 0 alone is not ready", {0x01, 0x80}, false, kDone, 0x80, 2, 1},
        {"bits 7 and 0: invalid", {0x81}, false, Failed(FLASH_STATUS_INVALID, "0X81"), 0, 1, 0},
        {"invalid in the low byte", {0x00, 0x0381}, false, Failed(FLASH_STATUS_INVALID, "0X381"), 0, 2, 1},
        {"never ready", {0x00}, true, Bare(FLASH_STATUS_INVALID), 0, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::ScriptFlashStatus(c.script, c.hold);
        clock.Clear();
        const wdapi::FlashCounters before = wdapi::FlashCounts();
        // Stays 0 when the read throws, which is the status the failing cases expect.
        uint16_t status = 0;
        EXPECT_EQ(OutcomeOf([&] { status = Device().FlashStatus(0x12345); }), c.outcome);
        EXPECT_EQ(status, c.status);
        const wdapi::FlashCounters after = wdapi::FlashCounts();
        EXPECT_EQ(after.status_reads - before.status_reads, c.reads);
        EXPECT_EQ(clock.Microseconds(), std::vector<int64_t>(c.waits, 1));
        // One command starts the read and each wait adds one: ready on the third read means two
        // waits and three commands; never ready means 51 commands.
        EXPECT_EQ(after.status_commands - before.status_commands, 1 + c.waits);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(FlashTest, AStatusReadAddressesTheRegionOfItsTarget) {
    EXPECT_EQ(Device().FlashStatus(0x12345), 0x80);
    EXPECT_EQ(clock.TraceWithWaits(), StatusTrace(0x12345));
    // kFlashWords is 8388608, the first word address beyond the chip, so this is the smallest
    // address to be refused.
    EXPECT_EQ(OutcomeOf([&] { Device().FlashStatus(wdapi::kFlashWords); }),
              Failed(INVALID_ARGUMENTS, "The flash holds words 0 to 8388607: 1 word from word address 8388608 go beyond it."));
}

// An attempt is one status read of up to fifty polls; running out of polls leads to a report, a
// long wait and the next attempt. A status that is ready but not exactly 0x80, or invalid, ends
// the operation without a retry.
TEST_F(FlashTest, ResetAndEraseRetryUntilTheChipIsReadyAndSaySo) {
    enum Op { RESET, ERASE };
    struct Case {
        const char* title;
        Op op;
        // An erase begins with a reset, so the first scripted status answers the reset and the
        // following ones the erase.
        std::vector<uint16_t> script;
        bool hold;
        Outcome outcome;
        std::vector<Report> reports;
        std::vector<int64_t> long_waits;
        // Also true where the erase is reported as failed: the command had been given by then, and
        // only the status afterwards was bad.
        bool erases = false;  // the chip carried out an erase
    } cases[] = {
        {"reset", RESET, {}, false, kDone, {kResetDone}, {}},
        {"reset ready on the second attempt", RESET, Then(std::vector<uint16_t>(50, 0x00), {0x80}), false, kDone,
         {Resetting(1), kResetDone}, {10000}},
        {"reset status not exactly ready", RESET, {0x82}, false, Failed(FLASH_RESET_FAILED, "status=0X82"), {}, {}},
        {"reset status invalid", RESET, {0x81}, false, Failed(FLASH_STATUS_INVALID, "0X81"), {}, {}},
        {"reset never ready", RESET, {0x00}, true, Failed(FLASH_RESET_FAILED, "Timed-out waiting for flash reset."),
         Attempts(59, Resetting), std::vector<int64_t>(59, 10000)},
        // The chip's erase keeps it busy for 120 status reads: two attempts of 50 time out.
        {"erase", ERASE, {}, false, kDone, {kResetDone, Erasing(1), Erasing(2), kEraseDone}, {3000000, 3000000}, true},
        {"erase status not exactly ready", ERASE, {0x80, 0x90}, false, Failed(FLASH_ERASE_FAILED, "0X90"), {kResetDone}, {},
         true},
        {"erase never ends", ERASE, {0x80, 0x00}, true,
         Failed(FLASH_ERASE_FAILED, "Timed-out waiting for flash chip erase."), Then({kResetDone}, Attempts(59, Erasing)),
         std::vector<int64_t>(59, 3000000), true},
        {"erase after a failed reset", ERASE, {0x82}, false, Failed(FLASH_RESET_FAILED, "status=0X82"), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh, unerased board for each case, because the erase count and the flash contents
        // would carry over.
        Reopen(false);
        wdapi::ScriptFlashStatus(c.script, c.hold);
        EXPECT_EQ(OutcomeOf([&] { c.op == RESET ? Device().FlashReset() : Device().FlashChipErase(); }), c.outcome);
        EXPECT_EQ(reports, c.reports);
        // The reset waits 10 ms between attempts and the erase 3 s. The default erase needs 120
        // status reads: fifty, fifty, then the rest within the third attempt, hence two waits.
        EXPECT_EQ(LongWaits(), c.long_waits);
        EXPECT_EQ(wdapi::FlashCounts().chip_erases, c.erases ? 1u : 0u);
        // Reads a word away from the command addresses, so 0xFFFF there shows that the erase
        // reached the contents and was not merely announced.
        EXPECT_EQ(wdapi::FlashWords(0x2000, 1), std::vector<uint16_t>{uint16_t(c.erases ? 0xFFFF : 0x0000)});
    }
}

TEST_F(FlashTest, TheResetBeginsWithTheInterfaceAndTheEraseCommandFollowsIt) {
    Device().FlashChipErase();
    const Lines trace = clock.TraceWithWaits();
    // The two writes to 113 and a status read at address 0 make up the reset; the erase follows as
    // 0x80 to 0x555 and 0x10 to 0x2AA. The event line shows that the chip took it for all 8388608
    // words.
    const Lines begin = Joined({{"W113=0", "W113=32768"}, StatusTrace(0), CycleTrace(0x555, 0x80),
                                CycleTrace(0x2AA, 0x10), {"flash chip erase@0+8388608"}});
    // Guards the iterator range below. Only the beginning is compared, as the polling that follows
    // depends on how long the chip stays busy.
    ASSERT_GE(trace.size(), begin.size());
    EXPECT_EQ(Lines(trace.begin(), trace.begin() + begin.size()), begin);
}

TEST_F(FlashTest, ABlockIsLoadedIntoTheChipsBufferAndProgrammed) {
    Reopen(true);
    FlashBlock block;
    const std::vector<uint16_t> words = Ramp(32, 0x1200);
    std::copy(words.begin(), words.end(), block.words.begin());
    // Not on a block boundary, and in the second region: the commands go to 0x10555 and 0x102AA.
    Device().FlashProgramBlock(0x12345, block);
    // The address is set once, for 0x12345. After the first word the burst writes only register
    // 116, so the remaining 31 words rely on the address advancing by itself.
    Lines burst = {"W114=1", "W115=" + std::to_string(0x2345), "W116=" + std::to_string(words[0]), "W113=49154"};
    for (size_t i = 1; i < 32; ++i) burst.push_back("W116=" + std::to_string(words[i]));
    burst.push_back("W113=32768");
    // The 0x1F sent to 0x102AA is 31, one less than the words in the block. The closing status
    // read finds the chip busy once, the default of the simulated board.
    EXPECT_EQ(clock.TraceWithWaits(), Joined({CycleTrace(0x10555, 0x25), CycleTrace(0x102AA, 0x1F), burst,
                                              CycleTrace(0x10555, 0x29), {"flash program@74565+32"},
                                              StatusTrace(0x12345, 1)}));
    EXPECT_EQ(wdapi::FlashWords(0x12345, 32), words);
    // The words on either side, 0x12344 and 0x12365 (0x12345 + 32), must still be erased: the
    // block may not spill over in either direction.
    EXPECT_EQ(wdapi::FlashWords(0x12344, 1), std::vector<uint16_t>{0xFFFF});
    EXPECT_EQ(wdapi::FlashWords(0x12365, 1), std::vector<uint16_t>{0xFFFF});
    EXPECT_TRUE(reports.empty()) << "a single block reports nothing";
}

TEST_F(FlashTest, ProgressIsReportedAfterEveryFourThousandNinetySixthBlock) {
    // Without busy reads each block needs a single status read, which keeps 8193 blocks quick.
    Reopen(true, [](wdapi::BoardConfig& c) { c.flash_program_busy_reads = 0; });
    // 8193 is 2 * 4096 + 1, the smallest count in which block index 8192 exists and brings a third
    // report.
    const std::vector<FlashBlock> blocks(8193);
    Device().FlashProgram(0, blocks);
    // The total is the number of blocks. The address is the start plus 32 words per block: block
    // 4096 gives 0x20000.
    EXPECT_EQ(reports, (std::vector<Report>{{0, 8193, 0, "Sector: 0X0, Addr: 0X0"},
                                            {4096, 8193, 0, "Sector: 0X1000, Addr: 0X20000"},
                                            {8192, 8193, 0, "Sector: 0X2000, Addr: 0X40000"}}));
    EXPECT_EQ(wdapi::FlashCounts().programs, 8193u);
    // Programming must also work with no callback set; the records stay empty because nobody
    // listens.
    Device().flash_callback.Set(nullptr, nullptr);
    reports.clear();
    Device().FlashProgram(0x100, std::vector<FlashBlock>(2));
    EXPECT_TRUE(reports.empty());
}

TEST_F(FlashTest, TheFirstBlockThatFailsEndsTheRange) {
    struct Case {
        const char* title;
        // One status per block, as the chip is never busy here: the third value answers the third
        // block, at 0x1000 + 2 * 32 = 0x1040.
        std::vector<uint16_t> script;
        bool hold;
        Outcome outcome;
        // Includes the block that failed, since its status is read only after its program command.
        uint64_t programs;
        bool first_reported;  // the first block's progress comes once it is programmed
    } cases[] = {
        {"the third block's status has an error bit", {0x80, 0x80, 0x90}, false,
         Failed(FLASH_WRITE_FAILED, "Flash programming failed at addr: 0X1040"), 3, true},
        {"ready, but not exactly 0x80", {0x0180}, false, Failed(FLASH_WRITE_FAILED, "Flash programming failed at addr: 0X1000"),
         1, false},
        {"an invalid status passes through unchanged", {0x80, 0x81}, false, Failed(FLASH_STATUS_INVALID, "0X81"), 2, true},
        {"never ready", {0x00}, true, Bare(FLASH_STATUS_INVALID), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Reopen(true, [](wdapi::BoardConfig& config) { config.flash_program_busy_reads = 0; });
        wdapi::ScriptFlashStatus(c.script, c.hold);
        EXPECT_EQ(OutcomeOf([&] { Device().FlashProgram(0x1000, std::vector<FlashBlock>(5)); }), c.outcome);
        EXPECT_EQ(wdapi::FlashCounts().programs, c.programs) << "no retry, no block after";
        // At most one report, for block 0: the next would come at block 4096 and there are five.
        const std::vector<Report> first = {{0, 5, 0, "Sector: 0X0, Addr: 0X1000"}};
        EXPECT_EQ(reports, c.first_reported ? first : std::vector<Report>{});
    }
}

// ---- Bitstream upload ----

// The file's bytes: a pattern that differs from word to word and byte to byte.
std::vector<uint8_t> FileBytes(uint64_t size) {
    std::vector<uint8_t> bytes(size);
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is 3
    // and byte 256 is 4. Data written at a wrong multiple of 256 therefore shows.
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3);
    return bytes;
}

fs::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = fs::path(::testing::TempDir()) / name;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before its path is returned. A folder in `name` must already exist.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// What the flash holds after an upload of `bytes`: two bytes to a word, the low byte first,
// the last block filled with 0xFF.
std::vector<uint16_t> FlashImage(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> padded = bytes;
    // Rounds up to whole blocks of 64 bytes: 100 becomes 128, 64 stays 64 and 0 stays 0.
    padded.resize((bytes.size() + 63) / 64 * 64, 0xFF);
    std::vector<uint16_t> words(padded.size() / 2);
    // The first two bytes of FileBytes, 0x03 and 0x0A, become the word 0x0A03.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(padded[2 * i] | padded[2 * i + 1] << 8);
    return words;
}

std::vector<Report> UploadReports(uint32_t blocks, uint32_t start) {
    // The erase reports two attempts because the simulated chip stays busy for 120 status reads by
    // default.
    std::vector<Report> all = {kResetDone, Erasing(1), Erasing(2), kEraseDone, {0, 0, 0, "Uploading bitstream..."}};
    // One report for each started group of 4096 blocks: 2 blocks give one, 4098 give two, at 0 and
    // 4096.
    for (uint32_t i = 0; i < blocks; i += 4096)
        all.push_back({i, blocks, 0, "Sector: " + FlashHex(i) + ", Addr: " + FlashHex(start + 32 * i)});
    return Then(all, {{0, 0, 0, "Upload successful. Verifying contents..."},
                      {0, 0, 0, "Reading from flash."},
                      {0, 0, 0, "Verification successful. Upload operation complete."}});
}

// Up to the message that comes last on success.
std::vector<Report> AllButLast(std::vector<Report> reports) {
    // Needs a non-empty sequence; it works on its own copy.
    reports.pop_back();
    return reports;
}

TEST_F(FlashTest, AnUploadErasesProgramsAndVerifiesTheWholeFile) {
    // One byte, then one short of a block, exactly one and a partly filled second. The last size
    // makes 4098 blocks, enough for a second progress report.
    for (const uint64_t size : {uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{100}, uint64_t{64 * 4097 + 5}}) {
        // 0x3FE0 starts on a block boundary 32 words before the end of a 16K-word region, so
        // the commands move to the next region from the second block on; 0x36FFFF is off a
        // block boundary, so its first block runs one word past its region's end.
        for (const uint32_t start : {0u, 0x3FE0u, 0x36FFFFu}) {
            SCOPED_TRACE(testing::Message() << size << " bytes from " << start);
            Reopen(false);  // not erased: a missing erase would show
            const std::vector<uint8_t> bytes = FileBytes(size);
            const fs::path path = WriteFile("bitstream.bin", bytes);
            EXPECT_EQ(Device().UploadBitstream(path.string(), start), size);
            const std::vector<uint16_t> image = FlashImage(bytes);
            EXPECT_EQ(wdapi::FlashWords(start, static_cast<uint32_t>(image.size())), image);
            // The words just outside the image must be erased and not programmed; the word before
            // it is checked only where there is one.
            EXPECT_EQ(wdapi::FlashWords(start + static_cast<uint32_t>(image.size()), 1), std::vector<uint16_t>{0xFFFF});
            if (start > 0) {
                EXPECT_EQ(wdapi::FlashWords(start - 1, 1), std::vector<uint16_t>{0xFFFF});
            }
            const auto blocks = static_cast<uint32_t>(image.size() / 32);
            EXPECT_EQ(reports, UploadReports(blocks, start));
            // A block that runs past its region's end takes a second command.
            uint64_t commands = blocks;
            // A block crosses when its offset in the region exceeds 0x4000 - 32 = 0x3FE0. Starting
            // at 0x3FE0 it ends exactly at the boundary and needs one command. From 0x36FFFF one
            // block in 512 crosses, as 512 * 32 is a whole region.
            for (uint32_t b = 0; b < blocks; ++b) commands += (start + 32 * b) % 0x4000 > 0x4000 - 32;
            EXPECT_EQ(wdapi::FlashCounts().programs, commands);
            EXPECT_TRUE(wdapi::Misuses().empty());
            // A 100-byte file: two blocks, the second bytes 64 to 99 and 28 bytes of 0xFF.
            if (size == 100) {
                EXPECT_EQ(image.size(), 64u);
                // 100 bytes are 50 words, so index 49 is the last from the file and index 50 the
                // first of the filling.
                EXPECT_EQ(image[50], 0xFFFF);
                EXPECT_NE(image[49], 0xFFFF);
            }
            fs::remove(path);
        }
    }
}

TEST_F(FlashTest, AFileThatFitsTheLastWordsOfTheChipIsUploaded) {
    const fs::path path = WriteFile("bitstream-end.bin", FileBytes(100));
    // 100 bytes take two blocks, 64 words, so the image ends exactly at the chip's capacity. The
    // check must allow this case and refuse one block later, as the next test shows.
    EXPECT_EQ(Device().UploadBitstream(path.string(), wdapi::kFlashWords - 64), 100u);
    EXPECT_EQ(wdapi::FlashWords(wdapi::kFlashWords - 1, 1), std::vector<uint16_t>{0xFFFF});
    EXPECT_EQ(wdapi::FlashWords(wdapi::kFlashWords - 64, 1), (std::vector<uint16_t>{FlashImage(FileBytes(100))[0]}));
    fs::remove(path);
}

TEST_F(FlashTest, AFileThatCannotBeUploadedWholeIsRefusedBeforeTheErase) {
    const fs::path dir = fs::path(::testing::TempDir()) / "zolvo-bitstreams";
    // Clears what an interrupted run may have left, so that "missing.bin" is really missing.
    fs::remove_all(dir);
    fs::create_directories(dir / "a folder");
    const fs::path small = WriteFile("zolvo-bitstreams/small.bin", FileBytes(100));
    const fs::path empty = WriteFile("zolvo-bitstreams/empty.bin", {});
    // One byte more than the chip holds, without writing 16 MiB.
    const fs::path large = dir / "large.bin";
    std::ofstream(large).close();
    // Extends the empty file to 16,777,217 bytes. Rounded up to blocks that is 262,145 * 32 =
    // 8,388,640 words, the number in the expected message.
    fs::resize_file(large, uint64_t{wdapi::kFlashWords} * 2 + 1);
    struct Case {
        const char* title;
        fs::path path;
        uint32_t start;
        Outcome outcome;
    } cases[] = {
        {"missing", dir / "missing.bin", 0, Failed(FILE_OPEN_FAILED, "Failed to open binary file.")},
        {"empty", empty, 0, Failed(FILE_READ_ERROR, "The bitstream file is empty.")},
        {"larger than the chip", large, 0,
         Failed(INVALID_ARGUMENTS, "The flash holds words 0 to 8388607: 8388640 words from word address 0 go beyond it.")},
        {"beyond the chip's end", small, wdapi::kFlashWords - 32,
         Failed(INVALID_ARGUMENTS, "The flash holds words 0 to 8388607: 64 words from word address 8388576 go beyond it.")},
        {"a start that would wrap in 32 bits", small, 0xFFFFFFF0,
         Failed(INVALID_ARGUMENTS, "The flash holds words 0 to 8388607: 64 words from word address 4294967280 go beyond it.")},
    };
    // The cases share one board, since a refusal must leave it as it was. The sizes in the
    // messages are those after filling up the last block.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::ClearEvents();
        EXPECT_EQ(OutcomeOf([&] { Device().UploadBitstream(c.path.string(), c.start); }), c.outcome);
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty trace.
        EXPECT_TRUE(wdapi::Events().empty()) << "the board was touched: " << test::Trace().front();
        EXPECT_TRUE(reports.empty());
    }
    // A folder: its size cannot be had, which the file system says.
    const Outcome folder = OutcomeOf([&] { Device().UploadBitstream((dir / "a folder").string(), 0); });
    // The file system's exception is no ZoErrorMessage, so it reaches the last handler of
    // OutcomeOf.
    EXPECT_EQ(folder.code, UNKNOWN_ERROR);
    EXPECT_NE(folder.detail.find("Is a directory"), std::string::npos) << folder.detail;
    EXPECT_TRUE(wdapi::Events().empty());
    // Counts over the whole test, so it covers the table's cases and the folder together.
    EXPECT_EQ(wdapi::FlashCounts().chip_erases, 0u);
    fs::remove_all(dir);
}

TEST_F(FlashTest, AnUploadThatFailsOnTheWaySaysWhereAndStopsThere) {
    struct Case {
        const char* title;
        // Sets the trouble up on the fresh board. Status values are used up in order by the reset,
        // the erase and the first block: {0x80, 0x00} stalls the erase, {0x80, 0x80, 0x00} the
        // first block.
        std::function<void()> board;
        Outcome outcome;
        // With a scripted 0x80 the erase is ready at its first attempt, so the last case has no
        // erasing reports. The stuck bit gets as far as the read-back and lacks only the message
        // of success.
        std::vector<Report> reports;
        uint64_t programs;
    } cases[] = {
        {"a stuck bit", [] { wdapi::StickFlashBits(0x105, 0x0001, 0x0001); },
         Failed(FLASH_VERIFY_FAILED, "Verification of the uploaded bitstream has failed."),
         AllButLast(UploadReports(2, 0x100)), 2},
        {"an erase that never ends", [] { wdapi::ScriptFlashStatus({0x80, 0x00}, true); },
         Failed(FLASH_ERASE_FAILED, "Timed-out waiting for flash chip erase."), Then({kResetDone}, Attempts(59, Erasing)), 0},
        {"programming that never gets ready", [] { wdapi::ScriptFlashStatus({0x80, 0x80, 0x00}, true); },
         Bare(FLASH_STATUS_INVALID), {kResetDone, kEraseDone, {0, 0, 0, "Uploading bitstream..."}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Reopen(false);
        // Must follow Reopen, which resets the board. Word 0x105 lies in the first block from
        // 0x100, so the stuck bit falls inside the uploaded image.
        c.board();
        // All bytes 0: a bit stuck at 1 shows in the read-back.
        const std::vector<uint8_t> bytes(100, 0x00);
        const fs::path path = WriteFile("bitstream-fails.bin", bytes);
        EXPECT_EQ(OutcomeOf([&] { Device().UploadBitstream(path.string(), 0x100); }), c.outcome);
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(wdapi::FlashCounts().programs, c.programs);
        fs::remove(path);
    }
}

TEST_F(FlashTest, AReadIsOneBurstEvenOfNoWords) {
    wdapi::SetFlashWords(0x100, {0x1111, 0x2222, 0x3333});
    std::vector<uint16_t> words(3);
    Device().ReadFromFlash(0x100, words);
    EXPECT_EQ(words, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333}));
    wdapi::ClearEvents();
    // A read of no words still sets the address, opens the burst and closes it again, with no data
    // read between.
    Device().ReadFromFlash(0x100, {});
    EXPECT_EQ(test::Trace(), (Lines{"W114=0", "W115=256", "W113=49153", "W113=32768"}));
    // The reports were not cleared between the two reads, so each accounts for one.
    EXPECT_EQ(reports, (std::vector<Report>(2, {0, 0, 0, "Reading from flash."})));
}

// ---- Blocks from the host's words and from a file ----

TEST(FlashBlocks, WordsFillBlocksInOrderAndTheLastEndsInOnes) {
    // The block count is the word count divided by 32, rounded up: 33 words make 2 blocks, and no
    // words make none, not one block of ones.
    struct Case {
        size_t words;
        size_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::vector<uint16_t> words = Ramp(c.words, 0x0100);
        const std::vector<FlashBlock> blocks = BlocksFromWords(words);
        // An assertion, because the loop below indexes the blocks by the expected count.
        ASSERT_EQ(blocks.size(), c.blocks);
        for (size_t i = 0; i < 32 * c.blocks; ++i)
            ASSERT_EQ(blocks[i / 32].words[i % 32], i < c.words ? words[i] : 0xFFFF) << i;
    }
}

TEST(FlashBlocks, AFileIsReadForItsSizeAndNoFurther) {
    struct Case {
        const char* title;
        // What the stream really holds, against the size the caller was told. The two differ when
        // the file changes between taking its size and reading it.
        size_t bytes_in_file;
        uint64_t size;
        Outcome outcome;
        size_t blocks;
    } cases[] = {
        {"a whole file", 100, 100, kDone, 2},
        {"an odd size", 3, 3, kDone, 1},
        {"a file that grew after its size was taken", 200, 100, kDone, 2},
        {"a file cut short after its size was taken", 100, 130,
         Failed(FILE_READ_ERROR, "The bitstream file ended after 100 of its 130 bytes."), 0},
        {"cut short inside the first block", 10, 64, Failed(FILE_READ_ERROR, "The bitstream file ended after 10 of its 64 bytes."), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<uint8_t> bytes = FileBytes(c.bytes_in_file);
        std::istringstream file(std::string(bytes.begin(), bytes.end()));
        std::vector<FlashBlock> blocks;
        EXPECT_EQ(OutcomeOf([&] { blocks = ReadBitstreamBlocks(file, c.size); }), c.outcome);
        // A throw leaves `blocks` empty, as the assignment never takes place; the failing cases
        // thus expect 0.
        ASSERT_EQ(blocks.size(), c.blocks);
        if (c.blocks == 0) continue;
        // Built from the first `size` bytes only, so extra bytes of a grown file must not appear.
        // For 3 bytes (0x03, 0x0A, 0x11) the words are 0x0A03 and 0xFF11, then all ones.
        const std::vector<uint16_t> expected = FlashImage(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.size));
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(blocks[i / 32].words[i % 32], expected[i]) << i;
        // For the grown file the stream has to stand at byte 100 of 200: the end of the last block
        // is filled up and not read from what follows.
        EXPECT_EQ(static_cast<uint64_t>(file.tellg()), c.size) << "read beyond the size";
    }
}

}  // namespace
}  // namespace zolvo
