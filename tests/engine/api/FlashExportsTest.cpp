// The flash exports on the simulated board, through the public interface: what each writes to
// and reads from the chip, the progress the registered callback gets on the calling thread,
// ranges and pointers refused before the board is touched, and failures as a host sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/LastError.h"
#include "tests/engine/api/BoardSession.h"
#include "tests/engine/api/SessionFeed.h"

namespace zolvo {
namespace {

namespace fs = std::filesystem;
namespace wdapi = sim::wdapi;
using exports_test::ErrorString;

// One progress call, kept whole so that a test can compare the entire sequence with a list in a
// single assertion.
struct Call {
    uint32_t progress, total, reserved;
    // A copy of the text, so the record does not depend on how long the pointer passed to the
    // callback stays valid.
    std::string message;
    bool on_caller_thread;
    bool operator==(const Call&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print calls that do not match.
// The thread flag is not printed, so two calls that differ only there look the same in the output.
std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "(" << c.progress << ", " << c.total << ", " << c.reserved << ", \"" << c.message << "\")";
}

// The flash callback's calls, with the user data checked and the thread noted.
struct Listener {
    std::vector<Call> calls;
    // Taken when the listener is made, which happens on the thread that runs the test and makes
    // the calls. An export called from another thread would be recorded with on_caller_thread
    // false.
    std::thread::id caller = std::this_thread::get_id();

    static void OnProgress(uint32_t progress, uint32_t total, uint32_t reserved, const char* message, void* user) {
        auto* self = static_cast<Listener*>(user);
        // The list has no lock, which fits only because progress arrives on the thread that made
        // the call.
        self->calls.push_back({progress, total, reserved, message, std::this_thread::get_id() == self->caller});
    }
    // For tests where the order of the texts matters and the progress numbers do not.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const Call& c : calls) messages.push_back(c.message);
        return messages;
    }
};

class FlashExportsTest : public ::testing::Test {
protected:
    void SetUp() override { Open(false); }
    // A session on a fresh board, its flash erased at power-on when `erased`, listened to.
    void Open(bool erased) {
        // The old session has to go before the new board starts. Assigning alone would build the
        // new session while the old one still existed.
        session.reset();
        wdapi::BoardConfig config = test::ManualBoard();
        // Erased flash reads as all ones, so with this fill a word that was not programmed shows
        // as 0xFFFF.
        if (erased) config.flash_fill = 0xFFFF;
        session = std::make_unique<test::BoardSession>(config);
        listener.calls.clear();
        // The callback belongs to the board and not to the fixture, so it must be registered again
        // each time a session is opened.
        ASSERT_EQ(zoRegisterFlashCallback(Handle(), &Listener::OnProgress, &listener), NO_ERROR);
    }
    SessionHandle Handle() const { return session->handle; }

    // Declared before `session` and so destroyed after it, because the session holds a pointer to
    // it.
    Listener listener;
    std::unique_ptr<test::BoardSession> session;
};

// Byte i is i * 13 + 1 cut to 8 bits: 1, 14, 27 and so on. Neighbouring bytes differ, so swapped
// or shifted words are noticed. The caller removes the file.
fs::path WriteFile(const std::string& name, size_t size) {
    const fs::path path = fs::path(::testing::TempDir()) / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < size; ++i) file.put(static_cast<char>(i * 13 + 1));
    return path;
}

TEST_F(FlashExportsTest, AnUploadReportsEachStepToTheCallbackOnTheCallersThread) {
    // 100 bytes are 50 words, which take two blocks of 32. That is the total of 2 in the "Sector"
    // call below.
    const fs::path path = WriteFile("export-bitstream.bin", 100);
    uint64_t size = 0;
    ASSERT_EQ(zoUploadBitstream(Handle(), path.c_str(), 0x100, &size), NO_ERROR) << ErrorString(LastError().Snapshot().code);
    EXPECT_EQ(size, 100u);
    // The whole sequence is fixed, including the order of erasing, writing and verifying. Only the
    // erase and the write give a total, and the other steps pass zeros with their text.
    EXPECT_EQ(listener.calls, (std::vector<Call>{
                                  {0, 0, 0, "Flash reset successfully.", true},
                                  {1, 20, 0, "...erasing flash...", true},
                                  {2, 20, 0, "...erasing flash...", true},
                                  {0, 0, 0, "Flash erased successfully.", true},
                                  {0, 0, 0, "Uploading bitstream...", true},
                                  {0, 2, 0, "Sector: 0X0, Addr: 0X100", true},
                                  {0, 0, 0, "Upload successful. Verifying contents...", true},
                                  {0, 0, 0, "Reading from flash.", true},
                                  {0, 0, 0, "Verification successful. Upload operation complete.", true},
                              }));
    // The first byte of the file becomes the low half of the word: 1 and 14 give 0x0E01.
    EXPECT_EQ(wdapi::FlashWords(0x100, 1), std::vector<uint16_t>{uint16_t(1 | 14 << 8)});
    fs::remove(path);
}

TEST_F(FlashExportsTest, WritingProgramsWholeBlocksOfTheHostsWordsWithoutReadingBeyondThem) {
    // Writing does not erase, and programming can only clear bits, so the words arrive unchanged
    // only on a chip that is already erased.
    Open(true);
    std::vector<uint16_t> words(33);  // exactly 33 on the heap: a read beyond is caught by the sanitizer
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1000 + i);
    ASSERT_EQ(zoWriteToFlash(Handle(), 0x40, 33, words.data()), NO_ERROR);
    std::vector<uint16_t> expected(words);
    // 33 words need two blocks of 32, and the 31 words left over in the second must be filled with
    // 0xFFFF, which changes nothing on the chip.
    expected.resize(64, 0xFFFF);
    EXPECT_EQ(wdapi::FlashWords(0x40, 64), expected);
    EXPECT_EQ(wdapi::FlashCounts().programs, 2u);
    EXPECT_EQ(wdapi::FlashCounts().chip_erases, 0u) << "writing does not erase";
    // Both blocks are covered by one call, made at the start with progress 0 of 2.
    EXPECT_EQ(listener.calls, (std::vector<Call>{{0, 2, 0, "Sector: 0X0, Addr: 0X40", true}}));

    // Without an erase, bits already 0 stay 0.
    const std::vector<uint16_t> ones(32, 0xFFFF);
    // Programming works like a bitwise AND with the old contents: 0x1000 & 0xFFFF stays 0x1000.
    ASSERT_EQ(zoWriteToFlash(Handle(), 0x40, 32, ones.data()), NO_ERROR);
    EXPECT_EQ(wdapi::FlashWords(0x40, 1), std::vector<uint16_t>{0x1000});
    ASSERT_EQ(zoWriteToFlash(Handle(), 0x40, 0, nullptr), NO_ERROR) << "no words, no blocks";
    // Two blocks from the first write and one from the second. The write of no words adds none,
    // and its null pointer is accepted because nothing would be read through it.
    EXPECT_EQ(wdapi::FlashCounts().programs, 3u);
}

TEST_F(FlashExportsTest, ReadingGivesTheWordsAndAnnouncesItself) {
    // 0x7FFFFD to 0x7FFFFF are the last three words of the chip, so this read ends exactly at the
    // limit and must still be allowed.
    wdapi::SetFlashWords(0x7FFFFD, {7, 8, 9});
    std::vector<uint16_t> words(3);
    ASSERT_EQ(zoReadFromFlash(Handle(), 0x7FFFFD, 3, words.data()), NO_ERROR);
    EXPECT_EQ(words, (std::vector<uint16_t>{7, 8, 9}));
    // Reading no words into a null pointer succeeds and still announces itself, which is why two
    // messages are expected.
    ASSERT_EQ(zoReadFromFlash(Handle(), 0, 0, nullptr), NO_ERROR);
    EXPECT_EQ(listener.Messages(), (std::vector<std::string>(2, "Reading from flash.")));
}

TEST_F(FlashExportsTest, RangesOutsideTheChipAndMissingPointersAreRefusedBeforeTheBoardIsTouched) {
    const std::vector<uint16_t> few(4, 0);
    uint16_t status = 0;
    uint64_t size = 0;
    std::vector<uint16_t> out(4);
    // The range check counts whole blocks for writes. Four words at 8388592 would fit, but their
    // block of 32 would end at 8388623, beyond the last word 8388607.
    const std::string beyond = "The flash holds words 0 to 8388607: ";
    struct Case {
        const char* title;
        std::function<::ZoErr()> call;
        std::string detail;
    } cases[] = {
        {"write whose last block goes beyond", [&] { return zoWriteToFlash(Handle(), 0x7FFFF0, 4, few.data()); },
         beyond + "32 words from word address 8388592 go beyond it."},
        // Counted in 32 bits, the blocks of 2^32 - 1 words would wrap to none.
        {"write of nearly 2^32 words", [&] { return zoWriteToFlash(Handle(), 0, 0xFFFFFFFF, few.data()); },
         beyond + "4294967296 words from word address 0 go beyond it."},
        {"read beyond the end", [&] { return zoReadFromFlash(Handle(), 0x7FFFFF, 2, out.data()); },
         beyond + "2 words from word address 8388607 go beyond it."},
        {"read from beyond the end", [&] { return zoReadFromFlash(Handle(), 0xFFFFFFFF, 1, out.data()); },
         beyond + "1 word from word address 4294967295 go beyond it."},
        {"status beyond the end", [&] { return zoGetFlashStatus(Handle(), 0x800000, &status); },
         beyond + "1 word from word address 8388608 go beyond it."},
        {"no words to write", [&] { return zoWriteToFlash(Handle(), 0, 3, nullptr); }, "words is a null pointer"},
        {"nowhere to read into", [&] { return zoReadFromFlash(Handle(), 0, 3, nullptr); }, "words is a null pointer"},
        {"nowhere for the status", [&] { return zoGetFlashStatus(Handle(), 0, nullptr); }, "status is a null pointer"},
        {"no file name", [&] { return zoUploadBitstream(Handle(), nullptr, 0, &size); }, "path is a null pointer"},
        {"nowhere for the size", [&] { return zoUploadBitstream(Handle(), "/tmp/x.bin", 0, nullptr); },
         "file_size is a null pointer"},
    };
    // The detail is read straight after the call because the next case replaces it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.call(), INVALID_ARGUMENTS);
        EXPECT_EQ(LastError().Snapshot().detail, c.detail);
    }
    // Checked once after all cases, so a single access by any of them fails. The text is evaluated
    // only on failure, so front() is not called on an empty trace.
    EXPECT_TRUE(wdapi::Events().empty()) << "the board was touched: " << test::Trace().front();
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(FlashExportsTest, AChipThatNeverGetsReadyFailsEachExportWithItsCode) {
    struct Case {
        const char* title;
        std::vector<uint16_t> script;
        std::function<::ZoErr()> call;
        ZoErr code;
        std::string text;  // of zoGetErrorString
        // Progress calls expected before the failure. The erase has one more than it has waits,
        // from the successful reset in front of it.
        size_t calls;
        // Expected waits in microseconds: 59 of 10 ms for the reset, which is 0.59 s, and 59 of 3
        // s for the erase, which is 177 s. They are read from the session's clock.
        std::vector<int64_t> long_waits;
    } cases[] = {
        {"status", {0x00}, [&] {
             uint16_t status = 0;
             return zoGetFlashStatus(Handle(), 0, &status);
         },
         FLASH_STATUS_INVALID, "Flash status invalid.", 0, {}},
        {"reset", {0x00}, [&] { return zoResetFlash(Handle()); }, FLASH_RESET_FAILED,
         "Failed flash reset. (Timed-out waiting for flash reset.)", 59, std::vector<int64_t>(59, 10000)},
        {"erase", {0x80, 0x00}, [&] { return zoEraseFlashChip(Handle()); }, FLASH_ERASE_FAILED,
         "Flash erase operation failed. (Timed-out waiting for flash chip erase.)", 60,
         std::vector<int64_t>(59, 3000000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh board for each case, so the scripted status, the recorded waits and the callback
        // list of one case do not run into the next.
        Open(false);
        wdapi::ScriptFlashStatus(c.script, true);
        EXPECT_EQ(c.call(), c.code);
        // The text includes the detail of the failure just reported, so it must be read before
        // another call fails.
        EXPECT_EQ(ErrorString(c.code), c.text);
        EXPECT_EQ(listener.calls.size(), c.calls);
        std::vector<int64_t> long_waits;
        // Collects only the waits between two looks at the chip. Shorter delays are left out, and
        // the limit includes 10,000 us itself so that the waits of the reset count.
        for (int64_t us : session->clock.Microseconds())
            if (us >= 10000) long_waits.push_back(us);
        EXPECT_EQ(long_waits, c.long_waits);
    }
}

TEST_F(FlashExportsTest, AFileThatCannotBeUploadedIsReportedWithItsText) {
    uint64_t size = 7;
    EXPECT_EQ(zoUploadBitstream(Handle(), "/nonexistent/bitstream.bin", 0, &size), FILE_OPEN_FAILED);
    EXPECT_EQ(ErrorString(FILE_OPEN_FAILED), "File could not be opened. (Failed to open binary file.)");
    // An empty file opens without trouble, so this reaches a later check than the missing file and
    // needs its own code.
    const fs::path empty = WriteFile("export-empty.bin", 0);
    EXPECT_EQ(zoUploadBitstream(Handle(), empty.c_str(), 0, &size), FILE_READ_ERROR);
    EXPECT_EQ(ErrorString(FILE_READ_ERROR), "Error reading from file. (The bitstream file is empty.)");
    EXPECT_EQ(size, 7u) << "the size is written only on success";
    // Both files are refused before the erase, so a bad path or an empty file leaves the old
    // contents of the chip in place.
    EXPECT_EQ(wdapi::FlashCounts().chip_erases, 0u);
    fs::remove(empty);
}

TEST_F(FlashExportsTest, TheCallbackBelongsToTheBoardItWasRegisteredWith) {
    ASSERT_EQ(zoResetFlash(Handle()), NO_ERROR);
    EXPECT_EQ(listener.Messages(), std::vector<std::string>{"Flash reset successfully."});
    session->Select();  // a new interface, a new board device
    ASSERT_EQ(zoResetFlash(Handle()), NO_ERROR);
    // Still 1: the reset on the new board succeeds, but nobody is registered there to hear of it.
    EXPECT_EQ(listener.calls.size(), 1u);
    ASSERT_EQ(zoRegisterFlashCallback(Handle(), &Listener::OnProgress, &listener), NO_ERROR);
    ASSERT_EQ(zoResetFlash(Handle()), NO_ERROR);
    EXPECT_EQ(listener.calls.size(), 2u);
}

// The flash callback runs inside the flash export, on the caller's thread: a call on the session
// from there enters at once, even while another thread waits to select an interface (which
// waits for the export); a selection or a stop from there, which would wait for the very export
// it runs in, is refused.
struct InsideTheCallback {
    // What to do at the next progress call. Empty means do nothing.
    std::function<void()> once;
    static void OnProgress(uint32_t, uint32_t, uint32_t, const char*, void* user) {
        auto* self = static_cast<InsideTheCallback*>(user);
        // The function is taken out before it runs, so a progress call made while it is running,
        // or after it, finds nothing to do and the action cannot repeat.
        if (self->once) std::exchange(self->once, nullptr)();
    }
};

TEST_F(FlashExportsTest, TheCallbackMayCallItsSessionButNotReplaceOrStopIt) {
    InsideTheCallback inside;
    ASSERT_EQ(zoRegisterFlashCallback(Handle(), &InsideTheCallback::OnProgress, &inside), NO_ERROR);
    ::ZoErr select = 1, stop = 1, message = 1;
    // The details are copied inside the callback, after each call, because the second refusal
    // replaces the first.
    std::string select_detail, stop_detail;
    inside.once = [&] {
        select = zoSelectInterface(Handle(), ZO_INTERFACE_NONE);
        select_detail = LastError().Snapshot().detail;
        stop = zoStopSession(Handle());
        stop_detail = LastError().Snapshot().detail;
        char text[255];
        message = zoGetMessage(Handle(), text);
    };
    ASSERT_EQ(zoResetFlash(Handle()), NO_ERROR);
    const std::string refused = "This function cannot be called from inside another call on the same session.";
    EXPECT_EQ(select, INVALID_ARGUMENTS);
    EXPECT_EQ(select_detail, refused);
    EXPECT_EQ(stop, INVALID_ARGUMENTS);
    EXPECT_EQ(stop_detail, refused);
    EXPECT_EQ(message, NO_ERROR);
    int32_t selected = -1;
    // The refused selection must have had no effect, so the board chosen at the start is still
    // selected.
    EXPECT_EQ(zoGetSelectedInterface(Handle(), &selected), NO_ERROR);
    EXPECT_EQ(selected, ZO_INTERFACE_PCIE);

    // Now with another thread waiting to select an interface while the callback calls.
    std::thread selector;
    std::atomic<::ZoErr> selected_code{1};
    inside.once = [&] {
        // The thread object lives outside the lambda. It cannot be joined here, because the
        // selection waits for the export that this callback is part of.
        selector = std::thread([&] { selected_code = zoSelectInterface(Handle(), ZO_INTERFACE_NONE); });
        // Holds the callback until the selection is really waiting. Without this, zoGetMessage
        // could run before the selection had begun and would succeed without testing anything.
        ASSERT_TRUE(test::WaitFor([&] { return SessionRegistry::Instance().StateOf(Handle()).exclusive; }));
        char text[255];
        message = zoGetMessage(Handle(), text);
    };
    // The first half of the test left NO_ERROR here, which would hide a callback that never ran.
    message = 1;
    std::atomic<bool> returned{false};
    // The export runs on a thread of its own so that a deadlock ends in a timeout and a readable
    // failure instead of a hanging test.
    std::thread host([&] {
        EXPECT_EQ(zoResetFlash(Handle()), NO_ERROR);
        returned = true;
    });
    if (!test::WaitFor([&] { return returned.load(); })) {
        // In a deadlock a join would hang too, and destroying a thread that is still joinable ends
        // the process, so both are let go.
        host.detach();
        selector.detach();
        FAIL() << "the call from inside the callback waits behind the selection, which waits for it";
    }
    // The host thread is joined first because `selector` is assigned on it. Only afterwards may
    // this thread use that object.
    host.join();
    selector.join();
    EXPECT_EQ(message, NO_ERROR);
    EXPECT_EQ(selected_code.load(), NO_ERROR) << "the selection runs once the flash export has returned";
    EXPECT_EQ(zoGetSelectedInterface(Handle(), &selected), NO_ERROR);
    EXPECT_EQ(selected, ZO_INTERFACE_NONE);
}

}  // namespace
}  // namespace zolvo
