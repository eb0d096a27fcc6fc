// The device-control and register exports: which devices each family reaches, the window
// functions and their two files, the triggers, and each register export's accesses on the
// simulated board, written out from the register sequences.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/LastError.h"
#include "core/SharedDefinitions.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "tests/engine/api/BoardSession.h"
#include "tests/engine/api/ExportTable.h"
#include "tests/engine/api/TestCaptureInterface.h"

namespace zolvo::exports_test {
namespace {

namespace fs = std::filesystem;
namespace wdapi = sim::wdapi;
using test::IndirectReadTrace;
using test::IndirectWriteTrace;
using test::Joined;
using Lines = std::vector<std::string>;

constexpr const char* kNotZolvo = "PCIe DAQ is not an Zolvo device.";

// What the last failure left: its code and detail (code 0 after a bare code).
ZoErrorMessage Last() {
    // One snapshot, so the code and the detail belong to the same failure.
    const ZoErrorMessage last = LastError().Snapshot();
    // The third field is set to 0, so comparisons with the expected messages rest on the code and
    // the detail alone.
    return {last.code, last.detail, 0};
}

// ---- Which devices each family reaches ----

TEST(PCIeExportDispatch, EachFamilyReachesOnlyTheDevicesItServes) {
    // Runs three families of exports against three kinds of session. The control exports accept
    // another PCIe device, while the register and flash exports refuse it, so the two columns of
    // expectations differ once an interface is attached.
    struct Row {
        const char* session;
        // Returns the recording device when the row has one, otherwise null, which skips the check
        // of the recorded calls.
        std::function<RecordingPCIeDevice*(ZoLogger&)> attach;
        ZoErrorMessage control, board;  // NO_ERROR: the call reached the device
    } rows[] = {
        {"no capture interface", [](ZoLogger&) { return nullptr; }, {PCIE_NOT_SETUP, ""}, {PCIE_NOT_SETUP, ""}},
        {"an interface without a PCIe device (Ethernet)",
         [](ZoLogger& s) {
             AttachIdleInterface<PlainDevice>(s);
             return nullptr;
         },
         {PCIE_NOT_SETUP, ""}, {CAPABILITY_NOT_SUPPORTED, kNotZolvo}},
        {"another PCIe device (the auxiliary digitizer's)",
         [](ZoLogger& s) { return &AttachIdleInterface<RecordingPCIeDevice>(s); }, {NO_ERROR, ""},
         {CAPABILITY_NOT_SUPPORTED, kNotZolvo}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.session);
        // A session for each row, so no interface is carried over from the row before.
        FedSession fed(1.0f);
        RecordingPCIeDevice* device = row.attach(fed.Session());
        for (const Export& e : PCIeControlExports()) {
            Outputs outputs;
            EXPECT_EQ(e.call(fed.handle, outputs), row.control.code) << e.name;
            // The stored error is compared only after a failure; for calls that succeed the test
            // makes no claim about it.
            if (row.control.code != NO_ERROR) {
                EXPECT_EQ(Last(), row.control) << e.name;
            }
        }
        // No row expects success here, so the stored error is compared every time.
        for (const auto& family : {PCIeRegisterExports(), FlashExports()}) {
            for (const Export& e : family) {
                Outputs outputs;
                EXPECT_EQ(e.call(fed.handle, outputs), row.board.code) << e.name;
                EXPECT_EQ(Last(), row.board) << e.name;
            }
        }
        if (device) {
            // The list is exact and in order. It shows that each control export arrived with its
            // arguments, that the trigger export makes two device calls, and that the refused
            // register and flash exports left no call on this device.
            EXPECT_EQ(device->calls, (Lines{"ImagingControl(-1)", "ChangeDataMode(6, 1)", "WriteWindowFunction(0)",
                                            "ConfigTrigDelays(1, 2, 3, 4)", "SelectTriggerEdge(0)"}));
        }
    }
}

// No device is attached, so the order of the checks decides the code: INVALID_ARGUMENTS instead of
// PCIE_NOT_SETUP means that the words were checked first. A null pointer, a zero count and a
// negative count are each refused.
TEST(PCIeExportDispatch, BlockWritesWithoutWordsAreRefusedBeforeTheBoardIsLookedFor) {
    FedSession fed(1.0f);  // no capture interface: a lookup would give -7022
    const uint16_t words[2] = {1, 2};
    const std::function<::ZoErr()> calls[] = {
        [&] { return zoWriteFPGAarray(fed.handle, 41, nullptr, 2); },
        [&] { return zoWriteFPGAarray(fed.handle, 41, words, 0); },
        [&] { return zoWriteFPGAarray(fed.handle, 41, words, -1); },
        [&] { return zoMultiWriteFPGAreg(fed.handle, 41, nullptr, 2, 20, 1); },
        [&] { return zoMultiWriteFPGAreg(fed.handle, 41, words, 0, 20, 1); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), INVALID_ARGUMENTS);
        // This refusal is a bare code, so the stored error reads as none.
        EXPECT_EQ(Last(), ZoErrorMessage(NO_ERROR, ""));
    }
    // The session is checked even before the words: all the arguments are bad here, and the
    // handle's code wins.
    EXPECT_EQ(zoWriteFPGAarray(nullptr, 41, nullptr, 0), SESSION_HANDLE_INVALID);
}

// ---- Window functions ----

// The window-function files land in a data folder of this process's own: test processes run in
// parallel and would otherwise share the files. It must be named before anything asks for the
// data folder, which is looked up once per process.
class PrivateDataFolder {
public:
    // A function-local static: the folder is made on the first call, shared by the tests of this
    // process, and removed with its contents when the process exits.
    static const fs::path& Path() {
        static const PrivateDataFolder folder;
        return folder.zolvo;
    }

private:
    PrivateDataFolder() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string
        // and holds the real name afterwards.
        std::string base = (fs::temp_directory_path() / "zolvo-data-XXXXXX").string();
        if (!mkdtemp(base.data())) ADD_FAILURE() << "no temporary folder";
        root = base;
        // Must come before the DataFolder call below, because the first lookup fixes the answer
        // for the whole process.
        setenv("XDG_DATA_HOME", base.c_str(), 1);
        fs::create_directory(root / "Zolvo");
        zolvo = DataFolder();
        // Fails if something had already asked for the data folder, in which case the tests would
        // be working on files outside this private one.
        EXPECT_EQ(zolvo, root / "Zolvo") << "the data folder was looked up before";
    }
    ~PrivateDataFolder() { fs::remove_all(root); }

    fs::path root;
    fs::path zolvo;
};

// The bytes of the file, or none when there is no file.
std::optional<std::vector<uint8_t>> FileBytes(const fs::path& path) {
    // A missing file and an empty one are different results: saving tables of length 0 leaves a
    // file with no bytes, which compares equal to an empty vector and not to nullopt.
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Two tables as the file stores them: the first, then the second, each value little-endian.
std::vector<uint8_t> TableBytes(const std::vector<int16_t>& first, const std::vector<int16_t>& second) {
    // Going through uint16_t keeps the sign out of the shift: -2 becomes 0xFFFE and is stored as
    // FE FF. Two tables of three values give 12 bytes, with no header or length between them.
    std::vector<uint8_t> bytes;
    for (const auto* table : {&first, &second})
        for (const int16_t v : *table) bytes.insert(bytes.end(), {uint8_t(uint16_t(v) & 0xFF), uint8_t(uint16_t(v) >> 8)});
    return bytes;
}

class WindowFunctionTest : public ::testing::Test {
protected:
    // The folder is shared by the tests of the process, so files left by an earlier one are
    // removed. Otherwise the cases that expect no file would find one.
    void SetUp() override {
        folder = PrivateDataFolder::Path();
        fs::remove(folder / "PrimTrig.bin");
        fs::remove(folder / "SecoTrig.bin");
    }
    fs::path folder;
};

// Selectors 0 and 1 hand over the host's tables and touch no file. 2 and 3 save them first, to
// PrimTrig.bin and SecoTrig.bin, and 4 and 5 read the tables back from those files. Other values
// reach the device with empty tables. The cases build on each other: what 4 and 5 read is what 2
// and 3 wrote earlier, so their order matters.
TEST_F(WindowFunctionTest, TheSelectorSaysWhichTablesTheDeviceGetsAndWhichFileIsWrittenOrRead) {
    FedSession fed(1.0f);
    RecordingPCIeDevice& device = AttachIdleInterface<RecordingPCIeDevice>(fed.Session());
    const std::vector<int16_t> a = {1, -2, 0x7FFF}, b = {-32768, 5, 6};
    const std::vector<int16_t> c = {10, 11, 12}, d = {-10, -11, -12};
    const std::vector<int16_t> none;
    struct Case {
        // Unsigned in the export but signed at the device, with the bits unchanged: 0xFFFFFFFF
        // arrives as -1 and 0x80000000 as INT32_MIN.
        uint32_t which;
        const std::vector<int16_t>* first;  // the host's tables; null pointers when none
        const std::vector<int16_t>* second;
        // Counts values per table. When the tables come from a file it is ignored: selector 4 with
        // length 5 and selector 5 with length 1 both hand over the three stored values.
        int32_t length;
        int32_t which_passed;
        std::vector<int16_t> first_handed, second_handed;
        std::optional<std::vector<uint8_t>> primary_file, secondary_file;  // after the call; none: no file
    } cases[] = {
        {0, &a, &b, 3, 0, a, b, {}, {}},
        {1, &a, &b, 3, 1, a, b, {}, {}},
        {2, &a, &b, 3, 2, a, b, TableBytes(a, b), {}},
        {3, &c, &d, 3, 3, c, d, TableBytes(a, b), TableBytes(c, d)},
        {4, nullptr, nullptr, 5, 4, a, b, TableBytes(a, b), TableBytes(c, d)},  // the host's are not read
        {5, &a, &a, 1, 5, c, d, TableBytes(a, b), TableBytes(c, d)},
        {2, &a, &b, 0, 2, none, none, TableBytes(none, none), TableBytes(c, d)},
        {4, nullptr, nullptr, 0, 4, none, none, TableBytes(none, none), TableBytes(c, d)},
        {6, &a, &b, 3, 6, none, none, TableBytes(none, none), TableBytes(c, d)},
        {7, nullptr, nullptr, 0, 7, none, none, TableBytes(none, none), TableBytes(c, d)},
        {0xFFFFFFFF, &a, &b, 3, -1, none, none, TableBytes(none, none), TableBytes(c, d)},
        {0x80000000, nullptr, nullptr, 9, INT32_MIN, none, none, TableBytes(none, none), TableBytes(c, d)},
        {0, nullptr, nullptr, 0, 0, none, none, TableBytes(none, none), TableBytes(c, d)},  // no tables, no values
    };
    // Inside the loop c means the case and hides the table of that name, whose values were already
    // copied into the expectations.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "which " << c.which << ", length " << c.length);
        // The device keeps its calls from one case to the next, so they are cleared to leave
        // exactly one to compare.
        device.calls.clear();
        ASSERT_EQ(zoWriteWindowFunctionPCIe(fed.handle, c.which, c.first ? c.first->data() : nullptr,
                                            c.second ? c.second->data() : nullptr, c.length),
                  NO_ERROR)
            << ErrorString(LastError().Snapshot().code);
        EXPECT_EQ(device.calls, Lines{"WriteWindowFunction(" + std::to_string(c.which_passed) + ")"});
        EXPECT_EQ(device.first_table, c.first_handed);
        EXPECT_EQ(device.second_table, c.second_handed);
        // Both files are compared in every case, so a selector that wrote the wrong one, or wrote
        // when it should only read, would be noticed.
        EXPECT_EQ(FileBytes(folder / "PrimTrig.bin"), c.primary_file);
        EXPECT_EQ(FileBytes(folder / "SecoTrig.bin"), c.secondary_file);
    }
}

// Each failure comes before the device is called. A length of -1 becomes a huge size when it is
// used for a vector; the exception from the standard library is turned into UNKNOWN_ERROR with its
// own text as the detail.
TEST_F(WindowFunctionTest, TablesThatCannotBeHadAreRefusedBeforeTheDeviceIsAsked) {
    FedSession fed(1.0f);
    RecordingPCIeDevice& device = AttachIdleInterface<RecordingPCIeDevice>(fed.Session());
    const int16_t table[3] = {1, 2, 3};
    struct Case {
        const char* title;
        uint32_t which;
        const int16_t *first, *second;
        int32_t length;
        ZoErr code;
        ZoErrorMessage last;
    } cases[] = {
        {"no first table", 0, nullptr, table, 3, INVALID_ARGUMENTS, {INVALID_ARGUMENTS, "first_table is a null pointer"}},
        {"no second table", 2, table, nullptr, 3, INVALID_ARGUMENTS,
         {INVALID_ARGUMENTS, "second_table is a null pointer"}},
        {"a negative length", 2, table, table, -1, UNKNOWN_ERROR,
         {UNKNOWN_ERROR, "cannot create std::vector larger than max_size()"}},
        {"no file to read", 4, nullptr, nullptr, 0, FILE_OPEN_FAILED, {NO_ERROR, ""}},
        {"no file to read either", 5, table, table, 3, FILE_OPEN_FAILED, {NO_ERROR, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(zoWriteWindowFunctionPCIe(fed.handle, c.which, c.first, c.second, c.length), c.code);
        // The two rows for missing files expect no stored error although the rows before them left
        // one, so an old message must not survive into a call that fails with a bare code.
        EXPECT_EQ(Last(), c.last);
        EXPECT_TRUE(device.calls.empty());
        // A refused save must not leave a file behind either, and trying to read a missing one
        // must not create it.
        EXPECT_FALSE(fs::exists(folder / "PrimTrig.bin"));
    }
    // A folder in the file's place cannot be written.
    fs::create_directory(folder / "SecoTrig.bin");
    EXPECT_EQ(zoWriteWindowFunctionPCIe(fed.handle, 3, table, table, 3), FILE_CREATE_FAILED);
    // When the file cannot be saved, the device does not get the tables, even though they were
    // valid.
    EXPECT_TRUE(device.calls.empty());
    fs::remove(folder / "SecoTrig.bin");
}

// The main DAQ's board has no window functions, but the file is saved before it is asked.
TEST_F(WindowFunctionTest, OnTheBoardTheFileIsWrittenAndTheCallRefusedWithTheBareCode) {
    test::BoardSession s;
    std::vector<int16_t> first(512), second(512);
    // Values that differ everywhere except at index 0, with both signs, so swapped tables or a
    // wrong byte order would show. The extremes, 1533 and -511, fit in an int16_t.
    for (int i = 0; i < 512; ++i) first[i] = int16_t(i * 3), second[i] = int16_t(-i);
    EXPECT_EQ(zoWriteWindowFunctionPCIe(s.handle, 2, first.data(), second.data(), 512), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(Last(), ZoErrorMessage(NO_ERROR, ""));
    EXPECT_EQ(ErrorString(CAPABILITY_NOT_SUPPORTED), "The requested function is not supported by this system.");
    EXPECT_EQ(FileBytes(folder / "PrimTrig.bin"), TableBytes(first, second));
    // Reads back the file the call above just saved. That is why it gets as far as the board's
    // refusal and does not stop with FILE_OPEN_FAILED.
    EXPECT_EQ(zoWriteWindowFunctionPCIe(s.handle, 4, nullptr, nullptr, 0), CAPABILITY_NOT_SUPPORTED);
    // The refusal happens without a single register access.
    EXPECT_TRUE(wdapi::Events().empty()) << "the board was touched";
}

// ---- Triggers ----

TEST(TriggerExport, TheDelaysGoFirstAndTheEdgeOnlyWhenTheyWereTaken) {
    FedSession fed(1.0f);
    RecordingPCIeDevice& device = AttachIdleInterface<RecordingPCIeDevice>(fed.Session());
    // The negative delay checks that signs survive the way to the device.
    EXPECT_EQ(zoConfigTriggersPCIe(fed.handle, 10, -20, 30, 40, 1), NO_ERROR);
    EXPECT_EQ(device.calls, (Lines{"ConfigTrigDelays(10, -20, 30, 40)", "SelectTriggerEdge(1)"}));
    device.calls.clear();
    // From here on the device refuses the delays. The export passes that code on and leaves out
    // the edge, so the trace ends after one call.
    device.refuse_delays = true;
    EXPECT_EQ(zoConfigTriggersPCIe(fed.handle, 1, 2, 3, 4, 0), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(device.calls, Lines{"ConfigTrigDelays(1, 2, 3, 4)"});
}

// Refused at the delays already, with a bare code and without any access to the board.
TEST(TriggerExport, TheBoardHasNeitherDelaysNorEdge) {
    test::BoardSession s;
    EXPECT_EQ(zoConfigTriggersPCIe(s.handle, 1, 2, 3, 4, 0), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(Last(), ZoErrorMessage(NO_ERROR, ""));
    EXPECT_TRUE(wdapi::Events().empty());
}

// ---- Register exports on the board ----

const Lines kEnableOn = {"R6", "R6", "W6=1"};
// The enable is bit 0 of board register 6 and is cleared by reading the register and writing it
// back. With the busy bit, bit 1, still set, the value read is 3 and the value written is 2
// instead of 0.
const Lines kEnableOff = {"wait 1us", "R6", "W6=0"};
// Cleared while the port is still busy with the last access: the read-modify-write writes the
// busy bit back as it read it (the board ignores writes of it).
const Lines kEnableOffWhileBusy = {"wait 1us", "R6", "W6=2"};

// In the traces, R is a read and W a write of a board register, F marks a word arriving in an FPGA
// register, and values are decimal: 0x12345678 shows as 305419896. FPGA registers are reached
// indirectly, with the address written to register 24 and the word to 25, while register 6 is
// polled for the busy bit.
TEST(RegisterExports, EachMakesTheAccessesOfItsSequence) {
    test::BoardSession s;
    // In the block, a word reaches the FPGA only during the polling for the next one: F41=1
    // appears between the two reads that precede W25=2. The third word is still on its way when
    // the block's trace ends.
    const uint16_t words[3] = {1, 2, 3};
    // A block of three to FPGA register 41: a wait for the port before each word.
    const Lines block = {"W24=41", "R6", "W25=1", "R6", "F41=1", "R6", "W25=2", "R6", "F41=2", "R6", "W25=3"};
    // Captured by reference in the cases below, so the lambda that runs after the call sees what
    // the export stored.
    uint32_t board_value = 0;
    uint16_t fpga_value = 0;
    struct Case {
        const char* title;
        // Presets registers for the case. It runs before the events are cleared, so it does not
        // show up in the trace.
        std::function<void()> before;
        // The single-bit calls treat the value as a flag: 7 for bit 31 of a zero register writes
        // 2147483648. Setting bit 3 of an FPGA register that holds 1 writes 9. Bit 32 on the board
        // and bit 16 on the FPGA are out of range.
        std::function<::ZoErr()> call;
        ZoErr code;
        ZoErrorMessage last;  // when it fails
        // Empty for the cases that must be refused before any access. The write without polls is
        // different: the word has been sent by the time it fails, and the enable is still taken
        // back.
        Lines trace;
        std::function<void()> after;
    } cases[] = {
        {"board register write", {}, [&] { return zoWritePCIeFPGAreg(s.handle, 40, 0x12345678); }, NO_ERROR, {},
         {"W40=305419896"}, [] { EXPECT_EQ(wdapi::BoardRegister(40), 0x12345678u); }},
        {"board register read", [] { wdapi::SetBoardRegister(40, 0xCAFE0001); },
         [&] { return zoReadPCIeFPGAreg(s.handle, 40, &board_value); }, NO_ERROR, {}, {"R40"},
         [&] { EXPECT_EQ(board_value, 0xCAFE0001u); }},
        {"board register outside the board", {}, [&] { return zoReadPCIeFPGAreg(s.handle, 1024, &board_value); },
         PCIE_REGISTER_READ_FAILED, {PCIE_REGISTER_READ_FAILED, "WinDriver: Address out of range"}, {}, {}},
        {"board bit", [] { wdapi::SetBoardRegister(40, 0); },
         [&] { return zoWritePCIeRegSingleBit(s.handle, 40, 31, 7); }, NO_ERROR, {}, {"R40", "W40=2147483648"}, {}},
        {"board bit 32", {}, [&] { return zoWritePCIeRegSingleBit(s.handle, 40, 32, 1); }, INVALID_ARGUMENTS,
         {INVALID_ARGUMENTS, ""}, {}, {}},
        {"FPGA register write", {}, [&] { return zoWriteFPGAreg(s.handle, 30, 7); }, NO_ERROR, {},
         Joined({kEnableOn, IndirectWriteTrace(30, 7), kEnableOff}), {}},
        {"FPGA register read", [] { wdapi::SetFpgaRegister(30, 0xBEEF); },
         [&] { return zoReadFPGAreg(s.handle, 30, &fpga_value); }, NO_ERROR, {},
         Joined({kEnableOn, IndirectReadTrace(30), kEnableOff}), [&] { EXPECT_EQ(fpga_value, 0xBEEF); }},
        {"FPGA bit", [] { wdapi::SetFpgaRegister(30, 0x0001); },
         [&] { return zoWriteFPGAregBIT(s.handle, 30, 3, 1); }, NO_ERROR, {},
         Joined({kEnableOn, IndirectReadTrace(30), IndirectWriteTrace(30, 9), kEnableOff}), {}},
        {"FPGA bit 16", {}, [&] { return zoWriteFPGAregBIT(s.handle, 30, 16, 1); }, INVALID_ARGUMENTS,
         {INVALID_ARGUMENTS, ""}, {}, {}},
        {"FPGA write without polls", {}, [&] { return zoWriteFPGAregAdv(s.handle, 30, 9, 0, 1); },
         PCIE_REGISTER_WRITE_FAILED, {PCIE_REGISTER_WRITE_FAILED, "PCIe DAQ not responding."},
         Joined({kEnableOn, {"W24=30", "W25=9"}, kEnableOffWhileBusy}), {}},
        {"FPGA read without the enable", [] { wdapi::SetFpgaRegister(30, 0x0042); },
         [&] { return zoReadFPGAregAdv(s.handle, 30, &fpga_value, 20, 0); }, NO_ERROR, {}, IndirectReadTrace(30),
         [&] { EXPECT_EQ(fpga_value, 0x0042); }},
        {"block of words", {}, [&] { return zoMultiWriteFPGAreg(s.handle, 41, words, 3, 20, 0); }, NO_ERROR, {}, block,
         {}},
        {"array: register 17 cleared, then the block, each with its own enable", {},
         [&] { return zoWriteFPGAarray(s.handle, 41, words, 3); }, NO_ERROR, {},
         Joined({kEnableOn, IndirectWriteTrace(17, 0), kEnableOff, kEnableOn, block, kEnableOffWhileBusy}), {}},
        {"CPLD register", {}, [&] { return zoWriteCPLDreg(s.handle, 3, 0x8000); }, NO_ERROR, {}, {"W115=32768"},
         [] { EXPECT_EQ(wdapi::BoardRegister(115), 0x8000u); }},
        {"a null output", {}, [&] { return zoReadFPGAreg(s.handle, 30, nullptr); }, INVALID_ARGUMENTS,
         {INVALID_ARGUMENTS, "value is a null pointer"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.before) c.before();
        // The events and the clock are cleared together, because the trace below puts accesses and
        // waits into one sequence.
        wdapi::ClearEvents();
        s.clock.Clear();
        EXPECT_EQ(c.call(), c.code);
        if (c.code != NO_ERROR) {
            EXPECT_EQ(Last(), c.last);
        }
        EXPECT_EQ(s.clock.TraceWithWaits(), c.trace);
        if (c.after) c.after();
        // Run after the comparison, so its own accesses stay out of this case's trace. Without it
        // the next case would start with a busy port and find the late word in its own trace.
        s.Board().ReadIndirect(0);  // an access left waiting for the port completes
    }
    // The words appear twice because two cases send them, the plain block and the array. Register
    // 17 is written once, by the array's clearing step.
    EXPECT_EQ(wdapi::FpgaWrites(41), (std::vector<uint16_t>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(wdapi::FpgaWrites(17), std::vector<uint16_t>{0});
    EXPECT_TRUE(wdapi::Misuses().empty());
}

// ---- Imaging and pipeline on the board ----

// Completes `buffers` buffers, a few at a time, and waits until the packet thread took them.
void Feed(test::BoardSession& s, uint32_t buffers) {
    ZoImageBuffer& buffer = s.Session().GetZoImageBuffer();
    // Works in whole rounds of eight, so a number that is not a multiple of 8 is rounded up; 24
    // takes three rounds.
    for (uint32_t done = 0; done < buffers; done += 8) {
        // Read before the buffers are completed, since the packet thread may take records at once
        // and a later reading would already include some. Each round then waits for 8 * 455 = 3640
        // more records.
        const uint64_t before = buffer.Counters().records_taken;
        wdapi::CompleteBuffers(8);
        // A failed ASSERT leaves only this function. The failure is recorded, but the calling test
        // carries on.
        ASSERT_TRUE(test::WaitFor([&] { return buffer.Counters().records_taken >= before + 8 * 455; }));
    }
}

// The steps follow on from each other on one board: live, then a burst while live is running, then
// off. Live shows as bit 0 of board register 1 and of FPGA register 61, and off must clear both.
TEST(ImagingExports, LiveBurstAndStopReachTheBoard) {
    test::BoardSession s;
    EXPECT_EQ(zoImagingCntrlPCIe(s.handle, ZO_IMAGING_LIVE), NO_ERROR);
    EXPECT_EQ(wdapi::BoardRegister(1) & 1, 1u);
    EXPECT_EQ(wdapi::FpgaRegister(61) & 1, 1u);
    EXPECT_EQ(s.clock.Microseconds(), (std::vector<int64_t>{10, 1}));
    // Forgets the waits of the live start, so the next list holds those of the burst alone.
    s.clock.Clear();
    // A positive number asks for a burst of that many, which ends up in board register 27.
    EXPECT_EQ(zoImagingCntrlPCIe(s.handle, 5), NO_ERROR);
    EXPECT_EQ(wdapi::BoardRegister(27), 5u);
    // The value 8 is bit 3 alone: the trigger is set and bit 0, the enable, is clear again.
    EXPECT_EQ(wdapi::BoardRegister(6), 8u) << "the burst trigger set, the enable cleared";
    EXPECT_EQ(s.clock.Microseconds(), (std::vector<int64_t>{10, 10000, 10000, 1}));
    EXPECT_EQ(zoImagingCntrlPCIe(s.handle, ZO_IMAGING_OFF), NO_ERROR);
    EXPECT_EQ(wdapi::BoardRegister(1) & 1, 0u);
    // Off takes back the burst trigger as well, leaving the register at 0.
    EXPECT_EQ(wdapi::BoardRegister(6), 0u);
    EXPECT_EQ(wdapi::FpgaRegister(61) & 1, 0u);
}

// The mode is judged by what the images carry, not by the return code alone. Mode 5 is accepted
// and shows up in the images; the other two requests are refused with different codes, and the
// images still carry mode 6.
TEST(ImagingExports, TheBoardSendsInThePipelineModeItWasGivenAndARefusalChangesNothing) {
    struct Case {
        int32_t mode, kind;
        ZoErr code;
        uint32_t sent;  // the mode of the images
    } cases[] = {{5, 0, NO_ERROR, 5}, {2, 2, CAPABILITY_NOT_SUPPORTED, 6}, {9, 0, INVALID_ARGUMENTS, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", kind " << c.kind);
        // A board for each case, so the mode set by the first cannot pass for the default in the
        // next.
        test::BoardSession s;  // the board comes up in mode 6
        EXPECT_EQ(zoPipelineMode(s.handle, c.mode, c.kind), c.code);
        ASSERT_EQ(zoImagingCntrlPCIe(s.handle, ZO_IMAGING_LIVE), NO_ERROR);
        // Must come before the query below: the images exist only once the packet thread has taken
        // the records, 24 * 455 = 10920 of them.
        Feed(s, 24);
        ImageInfo info{};
        ASSERT_EQ(zoGetImageInfo(s.handle, 2, &info), NO_ERROR);
        EXPECT_EQ(info.pipeline_mode, c.sent);
    }
}

}  // namespace
}  // namespace zolvo::exports_test
