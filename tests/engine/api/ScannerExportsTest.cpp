// The scanner exports through the public header, over the simulated DAQmx library: the
// order of the checks, rounding, the failure records, the process-wide lifecycle, the connect
// callback and the stop of an imaging session.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "scanner/ScannerSession.h"
#include "sim/nicaiu/NicaiuControl.h"
#include "tests/engine/api/ScannerExportFixture.h"

namespace zolvo {
namespace {

namespace nicaiu = zolvo::sim::nicaiu;
using namespace std::chrono_literals;

// A host's connect callback: counts the changes it hears of.
struct ConnectCounter {
    // Guards count, which the watcher's callback changes while the test thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    static void Callback(void* user) {
        auto* self = static_cast<ConnectCounter*>(user);
        std::lock_guard lock(self->mutex);
        ++self->count;
        self->changed.notify_all();
    }
    // Tests the count before it sleeps, so a change that came earlier is not missed and WaitFor(0)
    // returns at once. The 20 s limit turns a lost callback into a failed test instead of a hang.
    bool WaitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return count >= n; });
    }
};

// The text can include the detail of the last failure, such as a library path, so call this
// straight after the failing command, before another call replaces the record.
std::string ErrorString(int32_t code) {
    char text[511];
    zoGetErrorString(code, text);
    return text;
}

// Leaves out the watcher's polls, which run every few milliseconds under the fast settings and
// would land at random places in the log. The start index counts entries of the full log, polls
// included.
std::vector<std::string> CallTexts(size_t first = 0) {
    std::vector<std::string> texts;
    const std::vector<nicaiu::CallRecord> calls = nicaiu::Calls();
    for (size_t i = first; i < calls.size(); ++i) {
        if (calls[i].function != "DAQmxGetSysDevNames") texts.push_back(calls[i].Text());
    }
    return texts;
}

class ScannerExports : public ScannerExportFixture {
protected:
    // Creates the controller by registering the counting callback, and waits until the
    // watcher has listed the `boards` plugged in already.
    void ListBoards(int boards) {
        // Without the pause a poll could list the boards between the controller's creation and the
        // storing of the callback. Those boards would never be counted, and the wait would time
        // out.
        nicaiu::PauseCalls("DAQmxGetSysDevNames");
        ASSERT_EQ(zoRegisterScannerConnectCallback(ConnectCounter::Callback, &counter), NO_ERROR);
        nicaiu::ResumeCalls("DAQmxGetSysDevNames");
        // The callback is expected once per board, so two boards need a count of 2. With no boards
        // this does not wait for a poll.
        ASSERT_TRUE(counter.WaitFor(boards));
        ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), boards);
        // Drops the calls made while the boards were set up, so a test's log starts with its own
        // commands.
        nicaiu::ClearCalls();
    }

    void ListOne6211() {
        nicaiu::Plug("USB-6211", "Dev1", 4242);
        ListBoards(1);
    }

    // The controller keeps a raw pointer to this. As a fixture member it outlives TearDown, which
    // removes the controller.
    ConnectCounter counter;
};

// Destroying when there is no controller must not mark the session as destroyed: the count that
// follows still creates one and returns 0. Neither call may touch the error record stored
// beforehand.
TEST_F(ScannerExports, DestroyBeforeAnyCreationDoesNothing) {
    LastError().Store(ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
    EXPECT_EQ(zoScanCmd(DESTROY_SCANNER_SESSION, 0, nullptr, nullptr), 0);
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);  // creates it now
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
}

TEST_F(ScannerExports, OnceDestroyedEveryCallIsRefused) {
    ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);
    EXPECT_EQ(zoScanCmd(DESTROY_SCANNER_SESSION, 0, nullptr, nullptr), 0);
    ScanPattern pattern{};
    // The list mixes valid, deprecated and unknown commands. All give the same code, which shows
    // that the destroyed check comes before the command is looked at.
    for (int32_t command : std::vector<int32_t>{GET_DEVICE_COUNT, SETUP_TRIANGLE_RASTER, DEPRECATED_0, GET_DEVICE_SERIAL, 99}) {
        // Stored again on each pass, so an empty record afterwards proves that this refusal
        // cleared it.
        LastError().Store(ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
        EXPECT_EQ(zoScanCmd(command, 0, &pattern, nullptr), SCANNER_SESSION_DESTROYED) << command;
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage());  // a bare code
    }
    EXPECT_EQ(zoRegisterScannerConnectCallback(ConnectCounter::Callback, &counter), SCANNER_SESSION_DESTROYED);
    // A second destroy still succeeds, so a host may repeat it.
    EXPECT_EQ(zoScanCmd(DESTROY_SCANNER_SESSION, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ErrorString(SCANNER_SESSION_DESTROYED),
              "Scanner session already destroyed. Library reload required to create new session.");
}

// A failed creation is not remembered. The settings change between calls, from a missing library
// to one lacking a function and then a complete one, and the next call of either export tries
// again with the current settings.
TEST_F(ScannerExports, AMissingLibraryIsTriedAgainByTheNextCall) {
    SetScannerSettingsForTesting(ScannerSettings{"/nonexistent/libnicaiu.so", kFastWatcher.timing});
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), DAQMX_LIBRARY_NOT_FOUND);
    EXPECT_EQ(ErrorString(DAQMX_LIBRARY_NOT_FOUND),
              "Cannot find required DAQmx dependencies. Please install NI-DAQmx drivers. (/nonexistent/libnicaiu.so)");
    EXPECT_EQ(zoRegisterScannerConnectCallback(ConnectCounter::Callback, &counter), DAQMX_LIBRARY_NOT_FOUND);
    SetScannerSettingsForTesting(ScannerSettings{NICAIU_PARTIAL, kFastWatcher.timing});
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), DAQMX_FUNCTION_MISSING);
    // Here the detail names the function that could not be found, whereas a missing library is
    // reported with its path.
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(DAQMX_FUNCTION_MISSING, "DAQmxCfgImplicitTiming"));
    SetScannerSettingsForTesting(kFastWatcher);
    EXPECT_EQ(zoRegisterScannerConnectCallback(ConnectCounter::Callback, &counter), NO_ERROR);
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);
}

// The expected value may be an error code or an answer such as a count, serial or model, since
// zoScanCmd returns both the same way.
struct OrderCase {
    int32_t command;
    double value;
    int32_t expected;
};

// The cases run in order against one controller, so a board selected by one case stays selected
// for those after it.
void ExpectResults(const std::vector<OrderCase>& cases, const char* boards) {
    for (const OrderCase& c : cases) {
        EXPECT_EQ(zoScanCmd(c.command, c.value, nullptr, nullptr), c.expected)
            << boards << ": command " << c.command << " value " << c.value;
    }
}

// The search for a board comes before the command is recognized, so even 99 gives
// DEVICE_NOT_FOUND. Counting and selecting index 0 still succeed with an empty list.
TEST_F(ScannerExports, ChecksComeInOrderWithoutBoards) {
    ListBoards(0);
    ExpectResults({{99, 0, DEVICE_NOT_FOUND},
                   {-1, 0, DEVICE_NOT_FOUND},
                   {DEPRECATED_0, 0, DEVICE_NOT_FOUND},
                   {START_LINE_SCAN, 0, DEVICE_NOT_FOUND},
                   {GET_DEVICE_COUNT, 0, 0},
                   {GET_DEVICE_SERIAL, 0, DEVICE_NOT_FOUND},
                   {GET_DEVICE_MODEL, 0, DEVICE_NOT_FOUND},
                   {SELECT_DEVICE, 0, 0},
                   {SELECT_DEVICE, 1, DEVICE_NOT_FOUND}},
                  "none");
}

// The model check also comes before the command check, while count, serial, model and selection
// work on unsupported boards. Selecting index 1 moves that board to the front: serial 902 is first
// found at index 1, and after the selection at index 0.
TEST_F(ScannerExports, ChecksComeInOrderWithAnUnsupportedBoard) {
    nicaiu::Plug("USB-6009", "Dev1", 901);
    nicaiu::Plug("Simulator", "Dev2", 902);
    ListBoards(2);
    ExpectResults({{99, 0, DEVICE_NOT_SUPPORTED},
                   {-1, 0, DEVICE_NOT_SUPPORTED},
                   {DEPRECATED_0, 0, DEVICE_NOT_SUPPORTED},
                   {SET_DIGITAL_OUT, 1, DEVICE_NOT_SUPPORTED},
                   {GET_DEVICE_COUNT, 0, 2},
                   {GET_DEVICE_SERIAL, 1, 902},
                   {GET_DEVICE_SERIAL, 2, DEVICE_NOT_FOUND},
                   {GET_DEVICE_MODEL, 0, 6009},
                   {SELECT_DEVICE, 1, 0},
                   {GET_DEVICE_SERIAL, 0, 902}},
                  "unsupported");
}

// With a usable board the command itself is judged at last: unknown numbers, the deprecated
// command and a missing capability each get their own code. The "(OEM)" suffix changes neither the
// support nor the model number.
TEST_F(ScannerExports, ChecksComeInOrderWithASupportedBoard) {
    nicaiu::Plug("USB-6211 (OEM)", "Dev1", 4242);
    ListBoards(1);
    ExpectResults({{99, 0, SCAN_COMMAND_UNKNOWN},
                   {-1, 0, SCAN_COMMAND_UNKNOWN},
                   {23, 0, SCAN_COMMAND_UNKNOWN},
                   {DEPRECATED_0, 0, COMMAND_DEPRECATED},
                   {GET_DEVICE_MODEL, 0, 6211},
                   {GET_DEVICE_SERIAL, 0, 4242},
                   {GET_DEVICE_SERIAL, -1, DEVICE_NOT_FOUND},
                   {SET_DC_OUT, 1, CAPABILITY_NOT_SUPPORTED},
                   {START_LINE_SCAN, 0, 0}},
                  "supported");
    EXPECT_EQ(ErrorString(SCAN_COMMAND_UNKNOWN), "zoScanCmd() command not recognized.");
}

// 0x80000001 is 2147483649, which does not fit a signed 32-bit result and comes back as
// -2147483647. A host must cast the result to unsigned to get the serial.
TEST_F(ScannerExports, SerialsBeyondThirtyOneBitsComeBackAsTheirBits) {
    nicaiu::Plug("USB-6211", "Dev1", 0x80000001u);
    ListBoards(1);
    EXPECT_EQ(zoScanCmd(GET_DEVICE_SERIAL, 0, nullptr, nullptr), static_cast<int32_t>(0x80000001u));
}

struct RoundingCase {
    int32_t command;
    double value;
    const char* call;  // the DAQmx call it makes, as logged
};

// 2.5 must become 3, where rounding half to even would give 2, and -0.4 becomes 0. For the digital
// output any nonzero result means high, so -0.5, rounded to -1, sets the line while 0.4 clears it.
TEST_F(ScannerExports, ValuesThatSelectOrCountAreRoundedHalfAwayFromZero) {
    ListOne6211();
    const RoundingCase cases[] = {
        {WAIT_UNTIL_DONE, 2.5, "DAQmxWaitUntilTaskDone(task2, 3)"},
        {WAIT_UNTIL_DONE, -1, "DAQmxWaitUntilTaskDone(task2, -1)"},
        {WAIT_UNTIL_DONE, -0.4, "DAQmxWaitUntilTaskDone(task2, 0)"},
        {SET_DIGITAL_OUT, 0.5, "DAQmxWriteDigitalU8(task4, 1, 1, -1, 0, data[1], out, null)"},
    };
    for (const RoundingCase& c : cases) {
        nicaiu::ClearCalls();
        EXPECT_EQ(zoScanCmd(c.command, c.value, nullptr, nullptr), 0) << c.value;
        EXPECT_EQ(CallTexts(), std::vector<std::string>{c.call}) << c.value;
    }
    EXPECT_EQ(nicaiu::Device("Dev1")->lines[2], 1);  // 0.5 rounds to 1
    ASSERT_EQ(zoScanCmd(SET_DIGITAL_OUT, 0.4, nullptr, nullptr), 0);
    EXPECT_EQ(nicaiu::Device("Dev1")->lines[2], 0);
    ASSERT_EQ(zoScanCmd(SET_DIGITAL_OUT, -0.5, nullptr, nullptr), 0);
    EXPECT_EQ(nicaiu::Device("Dev1")->lines[2], 1);

    // Setting the clock source makes no DAQmx call, so its effect is read from task 2 after the
    // next raster start: 0.4 rounds to 0 and keeps the PFI terminal, 0.6 rounds to 1 and selects
    // the timebase.
    ASSERT_EQ(zoScanCmd(SET_CLOCK_SOURCE, 0.4, nullptr, nullptr), 0);
    ASSERT_EQ(zoScanCmd(START_RASTER_SCAN, 0, nullptr, nullptr), 0);
    EXPECT_EQ(nicaiu::Task(2)->clock_source, "/Dev1/PFI0");
    ASSERT_EQ(zoScanCmd(SET_CLOCK_SOURCE, 0.6, nullptr, nullptr), 0);
    ASSERT_EQ(zoScanCmd(START_RASTER_SCAN, 0, nullptr, nullptr), 0);
    EXPECT_EQ(nicaiu::Task(2)->clock_source, "100kHzTimebase");
}

// NaN and infinity have no integer value, 3e9 lies above 2147483647, and -2147483649 is one below
// the lowest 32-bit integer. The value is checked before the command acts, so nothing reaches the
// library.
TEST_F(ScannerExports, ValuesThatCannotBeRoundedAreRefused) {
    ListOne6211();
    const std::string detail = "zoScanCmd value must be a finite number within the 32-bit integer range";
    for (const auto& [command, value] : std::vector<std::pair<int32_t, double>>{{SELECT_DEVICE, NAN},
                                                                              {GET_DEVICE_SERIAL, 3e9},
                                                                              {WAIT_UNTIL_DONE, INFINITY},
                                                                              {SET_CLOCK_SOURCE, -2147483649.0},
                                                                              {SET_DIGITAL_OUT, NAN}}) {
        EXPECT_EQ(zoScanCmd(command, value, nullptr, nullptr), INVALID_ARGUMENTS) << command;
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(INVALID_ARGUMENTS, detail)) << command;
    }
    EXPECT_TRUE(CallTexts().empty());
    // The lowest 32-bit integer itself passes the range check and then fails as a board index,
    // which fixes the edge of the range.
    EXPECT_EQ(zoScanCmd(SELECT_DEVICE, -2147483648.0, nullptr, nullptr), DEVICE_NOT_FOUND);
}

TEST_F(ScannerExports, RequiredRecordsThatAreNullAreRefusedBeforeAnyCall) {
    ListOne6211();
    for (int32_t command : {SETUP_TRIANGLE_RASTER, LOAD_USER_WAVEFORMS, SET_STATIC_POSITION, SETUP_SINE_RASTER,
                            SETUP_DUAL_SINE_RASTER}) {
        EXPECT_EQ(zoScanCmd(command, 0, nullptr, nullptr), INVALID_SCAN_PARAMETERS) << command;
    }
    // Covers the whole loop, since the log was last cleared before it.
    EXPECT_TRUE(CallTexts().empty());
    EXPECT_EQ(ErrorString(INVALID_SCAN_PARAMETERS), "Invalid scan parameters.");
    EXPECT_EQ(zoScanCmd(START_LINE_SCAN, 0, nullptr, nullptr), 0);  // needs none
}

// The second X sample tells the scan types apart. With 8 samples and amplitude 2, the triangle
// goes from -2 to 2 in 7 steps, giving about -1.429; the sine types are one eighth of a turn in,
// giving about -1.414.
TEST_F(ScannerExports, PatternCommandsChooseTheScanTypeAndGiveViews) {
    ListOne6211();
    ScanPattern p{};
    p.samples_x = 8;
    p.samples_y = 4;
    p.amplitude_x = 2;
    p.amplitude_y = 1;
    const struct {
        int32_t command;
        double x1;  // the second X sample
    } cases[] = {
        {SETUP_TRIANGLE_RASTER, -2 + 4.0 / 7},
        {SETUP_SINE_RASTER, -std::cos(0.125 * 6.2831854820251465) * 2},
        {SETUP_DUAL_SINE_RASTER, -std::cos(0.125 * 6.2831854820251465) * 2},
    };
    p.ramp_x = 100;
    for (const auto& c : cases) {
        ScanWaveforms views{};
        ASSERT_EQ(zoScanCmd(c.command, 0, &p, &views), 0);
        EXPECT_EQ(views.samples_x, 8);
        EXPECT_EQ(views.samples_y, 4);
        // X and Y values alternate in the waveform, so index 2 holds the second X sample.
        EXPECT_NEAR(views.line_waveform[2], c.x1, 1e-12) << c.command;
    }
}

TEST_F(ScannerExports, StaticPositionTakesThePatternOffsets) {
    ListOne6211();
    ScanPattern p{};
    p.offset_x = 1.25;
    p.offset_y = -3;
    ASSERT_EQ(zoScanCmd(SET_STATIC_POSITION, 0, &p, nullptr), 0);
    EXPECT_EQ(nicaiu::Device("Dev1")->ao_values, (std::vector<double>{1.25, -3}));
    EXPECT_EQ(zoScanCmd(SET_STATIC_POSITION, 0, nullptr, nullptr), INVALID_SCAN_PARAMETERS);
    // An offset beyond the limit is refused before anything is written, so both outputs keep the
    // earlier position.
    p.offset_x = 11;
    EXPECT_EQ(zoScanCmd(SET_STATIC_POSITION, 0, &p, nullptr), SCAN_VOLTAGE_LIMIT_EXCEEDED);
    EXPECT_EQ(nicaiu::Device("Dev1")->ao_values, (std::vector<double>{1.25, -3}));
}

TEST_F(ScannerExports, SafeguardParksTheMirrorsFirst) {
    ListOne6211();
    ScanPattern p{};
    p.offset_x = 4;
    ASSERT_EQ(zoScanCmd(SET_STATIC_POSITION, 0, &p, nullptr), 0);
    nicaiu::ClearCalls();
    ASSERT_EQ(zoScanCmd(SET_VOLTAGE_SAFEGUARD, 12.0, nullptr, nullptr), 0);
    const std::vector<std::string> calls = CallTexts();
    // Six calls park the mirrors, then come one stop and the two limits. Index 5 is therefore the
    // parking write, and 7 and 8 are the limits, which a request for 12 leaves at 10.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[5], "DAQmxWriteAnalogF64(task2, 1, 1, 0, 1, data[1], out, null)");
    // The logged text shows just the length of the data, so the zero volts are checked in the
    // recorded write.
    EXPECT_EQ(nicaiu::Writes().back().values, (std::vector<double>{0, 0}));
    EXPECT_EQ(calls[7], "DAQmxSetAOMax(task2, \"Dev1/ao0:1\", 10)");
    EXPECT_EQ(calls[8], "DAQmxSetAOMin(task2, \"Dev1/ao0:1\", -10)");

    nicaiu::ClearCalls();
    EXPECT_EQ(zoScanCmd(SET_VOLTAGE_SAFEGUARD, NAN, nullptr, nullptr), INVALID_ARGUMENTS);
    EXPECT_TRUE(CallTexts().empty());  // not even parked
    // The offset of 4 that was accepted above now exceeds the limit of 3, so the safeguard also
    // binds later static positions.
    ASSERT_EQ(zoScanCmd(SET_VOLTAGE_SAFEGUARD, 3, nullptr, nullptr), 0);
    EXPECT_EQ(zoScanCmd(SET_STATIC_POSITION, 0, &p, nullptr), SCAN_VOLTAGE_LIMIT_EXCEEDED);
}

// A start uses up the set-up. Even after the burst has finished, another start is refused until
// SETUP_BURST_RASTER has run again.
TEST_F(ScannerExports, ABurstThroughTheCommands) {
    ListOne6211();
    EXPECT_EQ(zoScanCmd(START_BURST_RASTER, 0, nullptr, nullptr), BURST_RASTER_NOT_SETUP);
    EXPECT_EQ(ErrorString(BURST_RASTER_NOT_SETUP),
              "Must call zoScanCmd(SETUP_BURST_RASTER, ..) before starting burst raster.");
    ASSERT_EQ(zoScanCmd(SETUP_BURST_RASTER, 0, nullptr, nullptr), 0);
    ASSERT_EQ(zoScanCmd(START_BURST_RASTER, 0, nullptr, nullptr), 0);
    ASSERT_EQ(zoScanCmd(WAIT_UNTIL_DONE, 10, nullptr, nullptr), 0);
    EXPECT_EQ(nicaiu::Task(2)->state, nicaiu::TaskState::DONE);
    EXPECT_EQ(zoScanCmd(START_BURST_RASTER, 0, nullptr, nullptr), BURST_RASTER_NOT_SETUP);
}

// Three forms of failure record: a DAQmx failure keeps the library's text and its numeric code, a
// bare refusal clears the record although it returns a code, and a missing capability stores its
// code without detail.
TEST_F(ScannerExports, FailuresAreRecordedByTheirForm) {
    ListOne6211();
    nicaiu::FailNext("DAQmxWriteDigitalU8", nicaiu::SIM_ERR_BAD_VALUE);
    EXPECT_EQ(zoScanCmd(SET_DIGITAL_OUT, 1, nullptr, nullptr), DEVICE_CONFIGURE_FAILED);
    const ZoErrorMessage with_text(DEVICE_CONFIGURE_FAILED, "Value is not supported by this device.(-250103)",
                                   nicaiu::SIM_ERR_BAD_VALUE);
    EXPECT_EQ(LastError().Snapshot(), with_text);
    EXPECT_EQ(ErrorString(DEVICE_CONFIGURE_FAILED),
              "Failed to configurure device. (Value is not supported by this device.(-250103))");
    EXPECT_EQ(zoScanCmd(START_BURST_RASTER, 0, nullptr, nullptr), BURST_RASTER_NOT_SETUP);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage());  // bare
    EXPECT_EQ(zoScanCmd(SET_DC_OUT, 1, nullptr, nullptr), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(CAPABILITY_NOT_SUPPORTED));
}

// The model number is read from the digits of the product name. One name has none and the other
// exceeds a 32-bit integer, so both give UNKNOWN_ERROR without replacing the stored record.
TEST_F(ScannerExports, AModelNumberThatCannotBeReadLeavesTheLastErrorAlone) {
    nicaiu::Plug("Simulator", "Dev1", 1);
    nicaiu::Plug("X99999999999", "Dev2", 2);
    ListBoards(2);
    LastError().Store(ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
    EXPECT_EQ(zoScanCmd(GET_DEVICE_MODEL, 0, nullptr, nullptr), UNKNOWN_ERROR);  // no digit
    EXPECT_EQ(zoScanCmd(GET_DEVICE_MODEL, 1, nullptr, nullptr), UNKNOWN_ERROR);  // beyond 32 bits
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(TASK_TIMEOUT, "earlier", 5));
}

TEST_F(ScannerExports, RegisteringAloneStartsTheWatcherAndNullStopsTheCallbacks) {
    ListBoards(0);
    nicaiu::Plug("USB-6211", "Dev1", 1);
    ASSERT_TRUE(counter.WaitFor(1));
    ASSERT_EQ(zoRegisterScannerConnectCallback(nullptr, nullptr), NO_ERROR);
    nicaiu::Unplug("Dev1");
    // With the callback gone nothing signals the removal, so the test waits for a full poll. The
    // count of 0 then shows that the watcher still runs, and the unchanged counter that it no
    // longer calls back.
    WaitForPoll();
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);
    std::lock_guard lock(counter.mutex);
    EXPECT_EQ(counter.count, 1);
}

// A host that ends the scanner session from inside its connect callback.
struct DestroyingHost {
    std::mutex mutex;
    std::condition_variable done;
    // Both results start at 1, which is neither expected outcome. The waiting test also uses
    // count_after as its signal, so if the destroy had no effect and one board were still counted,
    // the wait would time out and fail.
    int32_t destroy_result = 1;
    int32_t count_after = 1;

    static void Callback(void* user) {
        auto* self = static_cast<DestroyingHost*>(user);
        // Called from within the callback, so a destroy that waited for the callback to return
        // would never finish. The mutex is taken after both library calls and is not held across
        // them.
        const int32_t destroyed = zoScanCmd(DESTROY_SCANNER_SESSION, 0, nullptr, nullptr);
        const int32_t after = zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr);
        std::lock_guard lock(self->mutex);
        self->destroy_result = destroyed;
        self->count_after = after;
        // Notifying under the lock keeps the waiting test from going on, and ending the host's
        // lifetime, before the notification is done.
        self->done.notify_all();
    }
};

TEST_F(ScannerExports, ACallbackMayDestroyTheScannerSession) {
    DestroyingHost host;
    ASSERT_EQ(zoRegisterScannerConnectCallback(DestroyingHost::Callback, &host), NO_ERROR);
    nicaiu::Plug("USB-6211", "Dev1", 1);
    std::unique_lock lock(host.mutex);
    ASSERT_TRUE(host.done.wait_for(lock, 20s, [&] { return host.count_after != 1; }));
    EXPECT_EQ(host.destroy_result, 0);
    EXPECT_EQ(host.count_after, SCANNER_SESSION_DESTROYED);
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), SCANNER_SESSION_DESTROYED);
}

// The scanner controller belongs to the process and not to one imaging session: stopping the first
// ends it although the second is still running. Stopping the second afterwards must succeed with
// no controller left.
TEST_F(ScannerExports, StoppingAnySessionEndsTheScannerSession) {
    ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);
    SessionHandle first = nullptr, second = nullptr;
    ASSERT_EQ(zoStartSession(&first, 1.0f), NO_ERROR);
    ASSERT_EQ(zoStartSession(&second, 1.0f), NO_ERROR);
    EXPECT_EQ(zoStopSession(first), NO_ERROR);
    EXPECT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), SCANNER_SESSION_DESTROYED);
    EXPECT_EQ(zoStopSession(second), NO_ERROR);
}

TEST_F(ScannerExports, StoppingASessionEndsAResetLoopOfTheWatcher) {
    // Must precede the first scanner call, which creates the controller. The fast settings would
    // let further resets happen before the stop arrives.
    SetScannerSettingsForTesting(ScannerSettings{});  // the real 2 s periods
    nicaiu::Plug("USB-6211", "Dev1", 1);
    nicaiu::FailResets("Dev1", 1000);
    ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 0);
    // Waits for the first failed reset, so that the stop arrives while the watcher is waiting to
    // retry.
    ASSERT_TRUE(nicaiu::WaitForCalls("DAQmxResetDevice", 1, 10s));
    SessionHandle session = nullptr;
    ASSERT_EQ(zoStartSession(&session, 1.0f), NO_ERROR);
    EXPECT_EQ(zoStopSession(session), NO_ERROR);
    EXPECT_EQ(nicaiu::CallCount("DAQmxResetDevice"), 1u);  // the 2 s wait was cut short, not run ten times
}

// In a child process: exits while the watcher retries a board's reset. The check registered
// before the scanner's exit handler runs after it: the controller must be gone by then, its
// reset loop ended after the one try.
[[noreturn]] void ExitDuringAResetLoop() {
    SetScannerSettingsForTesting(ScannerSettings{});
    nicaiu::Plug("USB-6211", "Dev1", 1);
    nicaiu::FailResets("Dev1", 1000);
    // Exit handlers run in reverse order of registration, so this must come before the first
    // scanner call. Its _exit sets the final code: 0 if the checks hold, 3 if not; 4 and 5 below
    // mean that the scene could not be set up.
    std::atexit([] {
        const bool destroyed = zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr) == SCANNER_SESSION_DESTROYED;
        _exit(destroyed && nicaiu::CallCount("DAQmxResetDevice") == 1 ? 0 : 3);
    });
    if (zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr) != 0) _exit(4);
    if (!nicaiu::WaitForCalls("DAQmxResetDevice", 1, 10s)) _exit(5);
    std::exit(0);
}

TEST_F(ScannerExports, ProcessExitEndsTheWatcherPromptly) {
    // The threadsafe style runs the test program anew for the child instead of continuing from a
    // plain fork, which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitDuringAResetLoop(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zolvo
