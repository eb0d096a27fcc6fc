// The DAQmx calls each scanner command makes on the active board, per board model, against
// the simulated library's log. The commands run in order on one board, as a host would.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "scanner/ScannerSession.h"
#include "sim/nicaiu/NicaiuControl.h"

namespace zolvo {
namespace {

namespace nicaiu = zolvo::sim::nicaiu;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Concatenates the lists in argument order, so a command that first parks the mirrors can be
// expected as Static() followed by its own calls: Static() has 6 entries and a non-continuous
// Configure() has 11, which gives 17 for the burst set-up.
Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The task numbers depend on which outputs a board has. With a galvo output, task1 to task3 appear
// in the galvo and square wave steps, so digital is task4 and DC task5; without one, digital is
// task1 and DC task2.
struct Model {
    const char* product;
    const char* clock;  // PFI terminals of the galvo boards; null without a galvo output
    const char* trigger;
    int digital_task;
    int dc_task;  // 0 without a DC output
    const char* dc_channel;
};

// One command with its expected return value and its complete DAQmx log. An empty list means the
// command must not call the library at all, either because it is refused or because it merely
// stores a setting.
struct Step {
    const char* name;
    int32_t command;
    double value;
    int32_t result;
    Calls calls;
};

class CommandSequences : public ::testing::TestWithParam<Model> {
protected:
    // Fulfilled by Listed() through the raw pointer given at registration. A promise can be set
    // once, so the board list may change just once in a test.
    std::promise<void> listed;

    void SetUp() override {
        nicaiu::ResetAll();
        ResetScannerForTesting();
        // The one-hour period is far longer than a test. The test body compares the log without
        // filtering out DAQmxGetSysDevNames, so a poll in the middle of a step would break the
        // match.
        SetScannerSettingsForTesting(ScannerSettings{"nicaiu.dll", {1h, 10ms}});
        nicaiu::Plug(GetParam().product, "Dev1", 7);
        // Registering creates the controller; its first poll builds the board and tells us.
        nicaiu::PauseCalls("DAQmxGetSysDevNames");
        // The poll is held back until the callback is registered. Otherwise the board could be
        // listed before anyone listens, and the wait below would run out.
        ASSERT_EQ(zoRegisterScannerConnectCallback(&Listed, &listed), NO_ERROR);
        nicaiu::ResumeCalls("DAQmxGetSysDevNames");
        ASSERT_EQ(listed.get_future().wait_for(20s), std::future_status::ready);
        ASSERT_EQ(zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr), 1);
    }
    static void Listed(void* user) { static_cast<std::promise<void>*>(user)->set_value(); }
    void TearDown() override {
        // The controller goes first, while the promise its callback points to still exists.
        ResetScannerForTesting();
        SetScannerSettingsForTesting(ScannerSettings{});
        nicaiu::ResetAll();
    }

    // The log prints string arguments in quotes, so the quotes are part of the expected text: PFI0
    // becomes "/Dev1/PFI0" with them.
    std::string Terminal(const char* pfi) const { return std::string("\"/Dev1/") + pfi + "\""; }

    Calls Static() const {
        return {"DAQmxStopTask(task1)", "DAQmxStopTask(task2)", "DAQmxSetStartTrigType(task2, 10230)",
                "DAQmxSetSampTimingType(task2, 10390)", "DAQmxStartTask(task2)",
                "DAQmxWriteAnalogF64(task2, 1, 1, 0, 1, data[1], out, null)"};
    }
    // The clock must arrive already quoted. Both tasks are stopped before their settings change,
    // and the scan count appears twice in the write, as the samples per channel and as the length
    // shown for the data. The quantity of 16 stays the same for the line scan, which writes 4.
    Calls Configure(const std::string& clock, bool continuous, int scans) const {
        const std::string mode = continuous ? "10123" : "10178";
        const std::string n = std::to_string(scans);
        Calls calls = {"DAQmxStopTask(task1)",
                       "DAQmxSetCOPulseHighTicks(task1, \"Image_sync\", 2)",
                       "DAQmxSetCOPulseLowTicks(task1, \"Image_sync\", 2)",
                       "DAQmxStopTask(task2)",
                       "DAQmxSetStartTrigType(task2, 10150)",
                       "DAQmxSetSampTimingType(task2, 10388)",
                       "DAQmxCfgSampClkTiming(task2, " + clock + ", 100000, 10280, 10123, 1000)",
                       "DAQmxSetCOCtrTimebaseSrc(task1, \"Image_sync\", " + clock + ")",
                       "DAQmxSetSampQuantSampMode(task2, " + mode + ")",
                       "DAQmxSetSampQuantSampPerChan(task2, 16)",
                       "DAQmxWriteAnalogF64(task2, " + n + ", 0, 0, 1, data[" + n + "], out, null)"};
        // A burst set-up ends with the write. The same two starts, task2 before task1, then belong
        // to the burst start step.
        if (continuous) calls.insert(calls.end(), {"DAQmxStartTask(task2)", "DAQmxStartTask(task1)"});
        return calls;
    }

    // The order matters, because state carries over: the burst start needs the set-up before it,
    // and the internal clock step makes no call but changes the terminal in the next raster scan.
    // The clock must not be null here, since Terminal() appends it to a string.
    std::vector<Step> GalvoSteps() const {
        const std::string clock = Terminal(GetParam().clock);
        return {
            {"line scan", START_LINE_SCAN, 0, 0, Configure(clock, true, 4)},
            {"raster scan", START_RASTER_SCAN, 0, 0, Configure(clock, true, 16)},
            {"static position", SET_STATIC_POSITION, 0, 0, Static()},
            {"burst set-up", SETUP_BURST_RASTER, 0, 0, Join({Static(), Configure(clock, false, 16)})},
            {"burst start", START_BURST_RASTER, 0, 0, {"DAQmxStartTask(task2)", "DAQmxStartTask(task1)"}},
            {"wait", WAIT_UNTIL_DONE, 4.6, 0, {"DAQmxWaitUntilTaskDone(task2, 5)"}},
            {"internal clock", SET_CLOCK_SOURCE, 1, 0, {}},
            {"raster on the timebase", START_RASTER_SCAN, 0, 0, Configure("\"100kHzTimebase\"", true, 16)},
            {"pattern", SETUP_SINE_RASTER, 0, 0, {}},
            {"safeguard", SET_VOLTAGE_SAFEGUARD, 5, 0,
             Join({Static(),
                   {"DAQmxStopTask(task2)", "DAQmxSetAOMax(task2, \"Dev1/ao0:1\", 5)",
                    "DAQmxSetAOMin(task2, \"Dev1/ao0:1\", -5)"}})},
            {"square wave", SET_SQUARE_WAVE_FREQ, 250, 0,
             {"DAQmxStopTask(task3)", "DAQmxSetCOPulseFreq(task3, \"Dev1/ctr0\", 250)", "DAQmxStartTask(task3)"}},
            {"square wave off", SET_SQUARE_WAVE_FREQ, 0, 0, {"DAQmxStopTask(task3)"}},
        };
    }
    std::vector<Step> OutputSteps() const {
        const Model& m = GetParam();
        const std::string digital = "task" + std::to_string(m.digital_task);
        const std::string dc = "task" + std::to_string(m.dc_task);
        std::vector<Step> steps = {
            {"digital high", SET_DIGITAL_OUT, 1, 0,
             {"DAQmxWriteDigitalU8(" + digital + ", 1, 1, -1, 0, data[1], out, null)"}},
        };
        // Without a DC task the command must be refused with no call, so no task name is expected.
        if (m.dc_task) {
            steps.push_back({"dc", SET_DC_OUT, 2.5, 0, {"DAQmxWriteAnalogScalarF64(" + dc + ", 1, 0, 2.5, null)"}});
            // Changing a limit stops the DC task, and the expected calls do not include a restart.
            steps.push_back({"dc maximum", SET_DC_OUT_MAX, 4, 0,
                             {"DAQmxStopTask(" + dc + ")",
                              "DAQmxSetAOMax(" + dc + ", \"Dev1/" + m.dc_channel + "\", 4)"}});
            steps.push_back({"dc minimum", SET_DC_OUT_MIN, 1, 0,
                             {"DAQmxStopTask(" + dc + ")",
                              "DAQmxSetAOMin(" + dc + ", \"Dev1/" + m.dc_channel + "\", 1)"}});
        } else {
            steps.push_back({"no dc", SET_DC_OUT, 2.5, CAPABILITY_NOT_SUPPORTED, {}});
        }
        if (!m.clock) {
            steps.push_back({"no galvo", START_RASTER_SCAN, 0, CAPABILITY_NOT_SUPPORTED, {}});
            steps.push_back({"no square wave", SET_SQUARE_WAVE_FREQ, 10, CAPABILITY_NOT_SUPPORTED, {}});
        }
        return steps;
    }
};

TEST_P(CommandSequences, EachCommandMakesItsCalls) {
    ScanPattern pattern{};
    pattern.samples_x = 4;
    pattern.samples_y = 4;
    pattern.amplitude_x = 1;
    pattern.amplitude_y = 1;
    pattern.offset_x = 0.5;
    std::vector<Step> steps = GetParam().clock ? GalvoSteps() : std::vector<Step>{};
    // The temporary vector lives until the loop ends, so its steps can be moved out.
    for (Step& step : OutputSteps()) steps.push_back(std::move(step));
    for (const Step& step : steps) {
        // Clearing before each command leaves that command's calls alone in the log.
        nicaiu::ClearCalls();
        EXPECT_EQ(zoScanCmd(step.command, step.value, &pattern, nullptr), step.result) << step.name;
        Calls calls;
        for (const nicaiu::CallRecord& call : nicaiu::Calls()) calls.push_back(call.Text());
        EXPECT_EQ(calls, step.calls) << step.name;
    }
}

// Test names may hold only letters, digits and underscores, so the four characters after "USB-"
// are used: "USB-6343 (OEM)" becomes 6343. They must differ between models.
INSTANTIATE_TEST_SUITE_P(Models, CommandSequences,
                         ::testing::Values(Model{"USB-6211", "PFI0", "PFI5", 4, 0, nullptr},
                                           Model{"USB-6343 (OEM)", "PFI8", "PFI13", 4, 5, "ao2"},
                                           Model{"USB-6001", nullptr, nullptr, 1, 2, "ao0"},
                                           Model{"USB-6008", nullptr, nullptr, 1, 2, "ao0"}),
                         [](const auto& info) { return std::string(info.param.product).substr(4, 4); });

}  // namespace
}  // namespace zolvo
