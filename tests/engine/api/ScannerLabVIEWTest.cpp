// The LabVIEW forms of the scanner exports, over the simulated DAQmx library and the LabVIEW
// run-time stand-in (both linked for their control interfaces, so the library finds them in
// the process): board changes posted as events without data to a refnum copied when
// registered, removal through either registration, and the command wrapper reading LabVIEW
// arrays no further than they reach.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "scanner/ScannerSession.h"
#include "sim/lvrt/LvRuntimeControl.h"
#include "sim/nicaiu/NicaiuControl.h"
#include "tests/engine/api/ScannerExportFixture.h"

namespace zolvo {
namespace {

namespace nicaiu = zolvo::sim::nicaiu;
using namespace std::chrono_literals;

constexpr uint32_t kWait = 20000;  // ms; events normally arrive within a poll

// A LabVIEW array of doubles as LabVIEW lays it out: the handle points to the block pointer,
// the block holds the count, 4 bytes of padding and exactly the values, so that a read past
// them is caught by the address sanitizer.
class LVArray {
public:
    // The stored count is separate from the values so that a test can make the two disagree. The
    // block is sized by the values alone: 7 values give 8 + 56 = 64 bytes whatever count_field
    // says.
    explicit LVArray(const std::vector<double>& values, int32_t count_field)
        : block(std::make_unique<unsigned char[]>(8 + values.size() * sizeof(double))), data(block.get()) {
        std::memcpy(block.get(), &count_field, sizeof(count_field));
        // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
        // bytes; the block is then just the 8-byte header.
        if (!values.empty()) std::memcpy(block.get() + 8, values.data(), values.size() * sizeof(double));
    }
    explicit LVArray(const std::vector<double>& values) : LVArray(values, static_cast<int32_t>(values.size())) {}
    // The handle is the address of the member itself, so it is valid only while this object lives
    // and stays where it is; keep the array in a named variable for as long as a record refers to
    // it.
    void** Handle() { return reinterpret_cast<void**>(&data); }

private:
    // Declared before data, because members are initialised in declaration order and data takes
    // its value from this one.
    std::unique_ptr<unsigned char[]> block;
    unsigned char* data;
};

// Each value is computed from its index instead of by repeated addition, so rounding does not
// build up. Ramp(8, -1.0, 0.25) runs from -1.0 to 0.75, and multiples of 0.25 are exact in binary,
// which lets tests compare such ramps with plain equality.
std::vector<double> Ramp(size_t n, double from, double step) {
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = from + step * static_cast<double>(i);
    return values;
}

// A host's C connect callback: counts the changes it hears of.
struct ConnectCounter {
    // Guards count, so that Callback and Count may run on different threads.
    std::mutex mutex;
    int count = 0;
    static void Callback(void* user) {
        auto* self = static_cast<ConnectCounter*>(user);
        std::lock_guard lock(self->mutex);
        ++self->count;
    }
    int Count() {
        std::lock_guard lock(mutex);
        return count;
    }
};

class ScannerLabVIEW : public ScannerExportFixture {
protected:
    void SetUp() override {
        ScannerExportFixture::SetUp();
        // Tests compare event counts and refused posts with fixed totals, so nothing may carry
        // over from an earlier test.
        lvrt_reset();
        SetLVRTModule(nullptr);
    }

    // A USB-6211 listed by the controller, with the call log cleared.
    void ListOne6211() {
        nicaiu::Plug("USB-6211", "Dev1", 4242);
        // The result may be 0 or 1 here, depending on whether a poll has already seen the board;
        // the exact count is asserted only after WaitForPoll.
        ASSERT_GE(zoScanCmd_LVwrapper(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);  // creates the controller
        WaitForPoll();
        ASSERT_EQ(zoScanCmd_LVwrapper(GET_DEVICE_COUNT, 0, nullptr, nullptr), 1);
        nicaiu::ClearCalls();
    }

    // With no write recorded it returns an empty vector, so a comparison fails normally instead of
    // back() being called on an empty list.
    std::vector<double> LastWrite() {
        const std::vector<nicaiu::WriteRecord> writes = nicaiu::Writes();
        return writes.empty() ? std::vector<double>{} : writes.back().values;
    }
};

// ---- zoRegisterScannerLabVIEWCallback ----

TEST_F(ScannerLabVIEW, ANullRefnumPointerIsRefusedAtOnce) {
    ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);
    // Once the session is destroyed, a registration that reached it would return
    // SCANNER_SESSION_DESTROYED; getting INVALID_ARGUMENTS instead shows that the pointer is
    // checked first.
    ASSERT_EQ(zoScanCmd(DESTROY_SCANNER_SESSION, 0, nullptr, nullptr), 0);
    LastError().Store(ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
    EXPECT_EQ(zoRegisterScannerLabVIEWCallback(nullptr), INVALID_ARGUMENTS);  // not -9016: nothing was asked
    // The error stored beforehand is a marker: finding it unchanged shows that this refusal
    // neither sets nor clears the last error.
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
}

TEST_F(ScannerLabVIEW, EveryBoardChangeIsPostedWithoutDataToTheRefnumCopiedAtRegistration) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_VOID);
    const uint32_t other = lvrt_create_user_event(LVRT_EVENT_VOID);
    nicaiu::Plug("USB-6211", "Dev1", 1);  // already there: the first poll, which registering starts, sees it
    // Held on the heap so that it can be both overwritten and freed after registering. A late read
    // of the old address would either post to the other event or touch freed memory.
    auto variable = std::make_unique<uint32_t>(refnum);
    ASSERT_EQ(zoRegisterScannerLabVIEWCallback(variable.get()), NO_ERROR);
    *variable = other;
    variable.reset();  // a read through the pointer now would be caught by the address sanitizer
    // The waits use running totals (1, 2, 3), and each change is awaited before the next one is
    // made, so that two changes cannot fall into a single poll and be reported as one.
    ASSERT_EQ(lvrt_wait_for_events(refnum, 1, kWait), 1);
    nicaiu::Plug("USB-6343", "Dev2", 2);
    ASSERT_EQ(lvrt_wait_for_events(refnum, 2, kWait), 1);
    nicaiu::Unplug("Dev1");
    ASSERT_EQ(lvrt_wait_for_events(refnum, 3, kWait), 1);
    // One more poll gives a surplus post the chance to appear before the exact count is checked.
    WaitForPoll();
    EXPECT_EQ(lvrt_event_count(refnum), 3u);
    EXPECT_EQ(lvrt_event_count(other), 0u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        LvrtEvent event{};
        ASSERT_EQ(lvrt_get_event(refnum, i, &event), 1);
        EXPECT_EQ(event.type, uint32_t{LVRT_EVENT_VOID});
        EXPECT_EQ(event.data_bytes, 0u);
        EXPECT_EQ(event.data_null, 1);
    }
    EXPECT_EQ(lvrt_stats().posts_refused, 0u);
}

TEST_F(ScannerLabVIEW, ARefnumOfZeroRemovesTheCallbackOfEitherRegistration) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_VOID);
    const uint32_t none = 0;
    ConnectCounter counter;
    struct Registration {
        const char* name;
        std::function<int32_t()> set;
    } registrations[] = {
        {"connect callback", [&] { return zoRegisterScannerConnectCallback(&ConnectCounter::Callback, &counter); }},
        {"LabVIEW adapter", [&] { return zoRegisterScannerLabVIEWCallback(&refnum); }},
    };
    int boards = 0;
    for (const Registration& registration : registrations) {
        SCOPED_TRACE(registration.name);
        ASSERT_EQ(registration.set(), NO_ERROR);
        ASSERT_EQ(zoRegisterScannerLabVIEWCallback(&none), NO_ERROR);
        // A new name and serial number each time make every plug a real change. The device count
        // of 1, then 2, proves that the poll noticed the board, so a silent callback cannot be
        // explained by a missed change.
        ++boards;
        nicaiu::Plug("USB-6211", "Dev" + std::to_string(boards), static_cast<uint32_t>(boards));
        WaitForPoll();
        ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), boards);
    }
    EXPECT_EQ(counter.Count(), 0);
    // Zero means removal and must not be kept as an event to post to.
    EXPECT_EQ(lvrt_event_count(0), 0u);
}

TEST_F(ScannerLabVIEW, RegistrationFailsAsTheConnectCallbackRegistrationDoes) {
    const uint32_t refnum = lvrt_create_user_event(LVRT_EVENT_VOID);
    const uint32_t none = 0;
    SetScannerSettingsForTesting(ScannerSettings{"/nonexistent/libnicaiu.so", kFastWatcher.timing});
    // Zero is tried as well as a real refnum: removing a callback needs the DAQmx library just as
    // setting one does, and fails with the same code and detail.
    for (const uint32_t* value : {&refnum, &none}) {
        EXPECT_EQ(zoRegisterScannerLabVIEWCallback(value), DAQMX_LIBRARY_NOT_FOUND);
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(DAQMX_LIBRARY_NOT_FOUND, "/nonexistent/libnicaiu.so"));
    }
    SetScannerSettingsForTesting(kFastWatcher);
    ASSERT_EQ(zoRegisterScannerLabVIEWCallback(&refnum), NO_ERROR);  // tried again, and found
    ASSERT_EQ(zoScanCmd(DESTROY_SCANNER_SESSION, 0, nullptr, nullptr), 0);
    for (const uint32_t* value : {&refnum, &none}) {
        // Stored anew for each value, so that the empty error below shows this very call cleared
        // the detail.
        LastError().Store(ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
        EXPECT_EQ(zoRegisterScannerLabVIEWCallback(value), SCANNER_SESSION_DESTROYED);
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage());  // a bare code
    }
}

// ---- zoScanCmd_LVwrapper ----

TEST_F(ScannerLabVIEW, UserWaveformsAreTakenFromTheLabVIEWArrays) {
    ListOne6211();
    const std::vector<double> line = Ramp(8, -1.0, 0.25);
    const std::vector<double> raster = Ramp(32, -4.0, 0.25);
    std::vector<double> longer_raster = raster;
    longer_raster.push_back(99.0);  // beyond what the counts ask for: never read
    LVArray line_array(line), raster_array(longer_raster);
    // Counts of 4 and 4 need 2 * 4 = 8 line values and 2 * 4 * 4 = 32 raster values. The raster
    // array holds 33, so a load that went by the array's length would write the 99.0 too.
    LVScanWaveforms record{4, 4, line_array.Handle(), raster_array.Handle()};
    ASSERT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &record), 0);
    ASSERT_EQ(zoScanCmd_LVwrapper(START_RASTER_SCAN, 0, nullptr, &record), 0);
    EXPECT_EQ(LastWrite(), raster);
    // One load command supplies both waveforms: the line is still available after the raster scan
    // has started.
    ASSERT_EQ(zoScanCmd_LVwrapper(START_LINE_SCAN, 0, nullptr, nullptr), 0);
    EXPECT_EQ(LastWrite(), line);
}

TEST_F(ScannerLabVIEW, ArraysShorterThanTheCountsAreRefusedBeforeTheyAreRead) {
    ListOne6211();
    const std::vector<double> line = Ramp(8, -1.0, 0.25);
    const std::vector<double> raster = Ramp(32, -4.0, 0.25);
    LVArray good_line(line), good_raster(raster);
    LVScanWaveforms loaded{4, 4, good_line.Handle(), good_raster.Handle()};
    // A valid pair is loaded first, so that the end of the test can tell whether a refused load
    // disturbed it.
    ASSERT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &loaded), 0);
    nicaiu::ClearCalls();

    LVArray short_line(Ramp(7, 0.0, 0.1)), short_raster(Ramp(31, 0.0, 0.1));
    // Read as unsigned, -8 would be 4294967288 and pass for more than enough, while the block
    // really holds 7 values.
    LVArray lying_line(Ramp(7, 0.0, 0.1), -8);  // a negative count holds nothing
    // A valid handle whose block pointer is null, as distinct from the null handle in the case
    // before it.
    void* no_block = nullptr;
    const struct Case {
        const char* name;
        void** line;
        void** raster;
        const char* detail;
    } cases[] = {
        {"line one value short", short_line.Handle(), good_raster.Handle(), "line waveform array holds 7 values, 8 needed"},
        {"raster one value short", good_line.Handle(), short_raster.Handle(),
         "raster waveform array holds 31 values, 32 needed"},
        {"negative count", lying_line.Handle(), good_raster.Handle(), "line waveform array holds 0 values, 8 needed"},
        {"no line handle", nullptr, good_raster.Handle(), "line waveform array holds 0 values, 8 needed"},
        {"no raster block", good_line.Handle(), &no_block, "raster waveform array holds 0 values, 32 needed"},
    };
    // Each case spoils just one of the two arrays, so the detail must name that array with the
    // length it holds and the length needed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LVScanWaveforms record{4, 4, c.line, c.raster};
        EXPECT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &record), INVALID_SCAN_PARAMETERS);
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(INVALID_SCAN_PARAMETERS, c.detail));
    }
    EXPECT_TRUE(nicaiu::Calls().empty());
    // Counts out of range are refused by their own check, as in zoScanCmd.
    LVScanWaveforms odd{3, 4, short_line.Handle(), short_raster.Handle()};
    // By the same sizes, counts of 3 and 4 need only 6 and 24 values, which the 7 and 31 here
    // cover; the refusal therefore comes from the count of 3, not from the arrays.
    EXPECT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &odd), INVALID_SCAN_PARAMETERS);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage());  // a bare code
    ASSERT_EQ(zoScanCmd_LVwrapper(START_RASTER_SCAN, 0, nullptr, nullptr), 0);
    EXPECT_EQ(LastWrite(), raster);  // the loaded ones stay
}

// The arrays are part of the record: checked where zoScanCmd checks a null one, after the
// board checks and before the board's own capabilities.
TEST_F(ScannerLabVIEW, TheArraysAreCheckedWhereARequiredRecordIs) {
    LVArray short_line(Ramp(2, 0.0, 0.1));
    // Both arrays are unusable throughout, the line with 2 of 8 values and the raster with no
    // handle. Each result below therefore shows which check comes before the array check.
    LVScanWaveforms record{4, 4, short_line.Handle(), nullptr};
    // A command that takes no waveforms ignores the bad arrays.
    ASSERT_EQ(zoScanCmd_LVwrapper(GET_DEVICE_COUNT, 0, nullptr, &record), 0);
    WaitForPoll();
    EXPECT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &record), DEVICE_NOT_FOUND);
    nicaiu::Plug("USB-6009", "Dev1", 5);
    WaitForPoll();
    EXPECT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &record), DEVICE_NOT_SUPPORTED);
    nicaiu::Unplug("Dev1");
    nicaiu::Plug("USB-6008", "Dev2", 6);  // supported, but without the galvo outputs
    WaitForPoll();
    // Confirms that commands now address the second board, so that the next refusal is about the
    // arrays and not about a board that is missing or unsupported.
    ASSERT_EQ(zoScanCmd(GET_DEVICE_SERIAL, 0, nullptr, nullptr), 6);
    EXPECT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &record), INVALID_SCAN_PARAMETERS);
    EXPECT_EQ(zoScanCmd(LOAD_USER_WAVEFORMS, 0, nullptr, nullptr), INVALID_SCAN_PARAMETERS);
    LVArray line(Ramp(8, 0.0, 0.1)), raster(Ramp(32, 0.0, 0.1));
    LVScanWaveforms full{4, 4, line.Handle(), raster.Handle()};
    // With arrays long enough, the same command gets past that check and fails on the missing
    // outputs instead.
    EXPECT_EQ(zoScanCmd_LVwrapper(LOAD_USER_WAVEFORMS, 0, nullptr, &full), CAPABILITY_NOT_SUPPORTED);
}

TEST_F(ScannerLabVIEW, PatternViewsStayInTheBuiltRecordAndThePatternIsOnlyRead) {
    ListOne6211();
    ScanPattern pattern{};
    pattern.samples_x = 8;
    pattern.samples_y = 4;
    pattern.amplitude_x = 2;
    pattern.amplitude_y = 1;
    pattern.ramp_x = 100;
    const ScanPattern host_pattern = pattern;
    // Two values are far fewer than the 16 a line of 8 samples takes, so copying a built waveform
    // out would change the first 7.0 or run past the block.
    const std::vector<double> sentinel = {7.0, 7.0};
    LVArray line_array(sentinel), raster_array(sentinel);
    void** line_handle = line_array.Handle();
    // Remembered to detect a command that swaps the block behind the handle, which comparing the
    // record alone would not show.
    void* line_block = *line_handle;
    LVScanWaveforms record{0, 0, line_handle, raster_array.Handle()};
    const LVScanWaveforms before = record;
    for (int32_t command : {SETUP_TRIANGLE_RASTER, SETUP_SINE_RASTER, SETUP_DUAL_SINE_RASTER}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(zoScanCmd_LVwrapper(command, 0, &pattern, &record), 0);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0);
        EXPECT_EQ(*line_handle, line_block);
        double first = 0;
        std::memcpy(&first, static_cast<unsigned char*>(line_block) + 8, sizeof(first));
        EXPECT_EQ(first, 7.0);
        EXPECT_EQ(std::memcmp(&pattern, &host_pattern, sizeof(pattern)), 0);
    }
    // Set up again because the loop ended on the dual sine pattern, and the values checked below
    // are those of the triangle.
    ASSERT_EQ(zoScanCmd_LVwrapper(SETUP_TRIANGLE_RASTER, 0, &pattern, nullptr), 0);  // views are optional
    ASSERT_EQ(zoScanCmd_LVwrapper(START_LINE_SCAN, 0, nullptr, nullptr), 0);
    const std::vector<double> written = LastWrite();
    ASSERT_EQ(written.size(), 16u);
    // X values sit at the even indices. Eight samples from -2 to 2 span seven steps of 4 / 7, so
    // the second one, at index 2, is about -1.43.
    EXPECT_DOUBLE_EQ(written[0], -2.0);
    EXPECT_DOUBLE_EQ(written[2], -2.0 + 4.0 / 7);
}

TEST_F(ScannerLabVIEW, NullRecordsAreTakenAsInTheCForm) {
    ListOne6211();
    const struct Case {
        int32_t command;
        int32_t result;
    } cases[] = {
        {SETUP_TRIANGLE_RASTER, INVALID_SCAN_PARAMETERS},
        {LOAD_USER_WAVEFORMS, INVALID_SCAN_PARAMETERS},
        {SET_STATIC_POSITION, INVALID_SCAN_PARAMETERS},
        {START_LINE_SCAN, 0},
        {GET_DEVICE_SERIAL, 4242},
        {99, SCAN_COMMAND_UNKNOWN},
    };
    // The cases run in order on one session, each through both forms, so START_LINE_SCAN is issued
    // twice in a row and must succeed both times.
    for (const Case& c : cases) {
        EXPECT_EQ(zoScanCmd_LVwrapper(c.command, 0, nullptr, nullptr), c.result) << c.command;
        EXPECT_EQ(zoScanCmd(c.command, 0, nullptr, nullptr), c.result) << c.command;
    }
}

}  // namespace
}  // namespace zolvo
