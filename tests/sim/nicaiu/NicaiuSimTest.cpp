// The simulated DAQmx library on its own: the board models, the name rules, the task and
// timing model, and the control interface the scanner tests rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "sim/nicaiu/DAQmx.h"
#include "sim/nicaiu/NicaiuControl.h"

namespace zolvo::sim::nicaiu {
namespace {

using namespace std::chrono_literals;

// These tests call the simulated DAQmx functions as a client would, then compare the returned
// status with what the control interface shows behind it: device values, task states, recorded
// writes and the call log. The simulator's state is shared by the whole process, so each test
// starts from a reset and the same two boards, Dev1 and Dev2. Tests change clocks, caps and
// plugged boards without restoring them, and leave their tasks open; the reset on both sides of a
// test is what separates them.
class NicaiuSim : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAll();
        Plug("USB-6211", "Dev1", 1001);
        Plug("USB-6008 (OEM)", "Dev2", 1002);
    }
    void TearDown() override { ResetAll(); }

    TaskHandle NewTask() {
        TaskHandle task = nullptr;
        // A fatal assertion needs a function returning void, so a failed create is only recorded
        // here and the caller goes on with a null handle.
        EXPECT_EQ(DAQmxCreateTask("", &task), 0);
        return task;
    }
    // The control interface looks a task up by the integer value of its handle.
    static uint64_t Id(TaskHandle task) { return reinterpret_cast<uintptr_t>(task); }
};

TEST_F(NicaiuSim, DeviceListInPlugOrderWithSizeQuery) {
    char names[100];
    ASSERT_EQ(DAQmxGetSysDevNames(names, sizeof names), 0);
    EXPECT_STREQ(names, "Dev1, Dev2");
    // With no buffer the call returns the size needed: ten characters of "Dev1, Dev2" and the
    // terminator make 11, so the ten-byte buffer below is one short.
    EXPECT_EQ(DAQmxGetSysDevNames(nullptr, 0), 11);
    char small[10];
    EXPECT_EQ(DAQmxGetSysDevNames(small, sizeof small), SIM_ERR_TOO_SMALL);
    Unplug("Dev1");
    // The same name and serial number do not win back the old place: a board plugged in again goes
    // to the end of the list.
    Plug("USB-6211", "Dev1", 1001);
    ASSERT_EQ(DAQmxGetSysDevNames(names, sizeof names), 0);
    EXPECT_STREQ(names, "Dev2, Dev1");

    char product[100];
    uint32_t serial = 0;
    ASSERT_EQ(DAQmxGetDevProductType("Dev2", product, sizeof product), 0);
    EXPECT_STREQ(product, "USB-6008 (OEM)");
    ASSERT_EQ(DAQmxGetDevSerialNum("Dev2", &serial), 0);
    EXPECT_EQ(serial, 1002u);
    EXPECT_EQ(DAQmxGetDevProductType("Dev9", product, sizeof product), SIM_ERR_NO_DEVICE);
}

struct ChannelCase {
    const char* name;
    const char* channel;
    double min, max;
    int32_t expected;
};

TEST_F(NicaiuSim, AnalogOutputChannelsFollowTheModel) {
    const ChannelCase cases[] = {
        {"range of two", "Dev1/ao0:1", -10, 10, 0},
        {"past the last channel", "Dev1/ao1:2", -10, 10, SIM_ERR_BAD_CHANNEL},
        {"leading slash", "/Dev1/ao0", -10, 10, SIM_ERR_BAD_CHANNEL},
        {"beyond the range", "Dev1/ao0", -10.5, 10, SIM_ERR_BAD_VALUE},
        {"6008 unipolar", "Dev2/ao0", 0, 5, 0},
        {"6008 bipolar", "Dev2/ao0", -10, 10, SIM_ERR_BAD_VALUE},
        {"absent device", "Dev7/ao0", -1, 1, SIM_ERR_NO_DEVICE},
    };
    for (const ChannelCase& c : cases) {
        // A new task for each row keeps a channel created by one row from affecting the next.
        TaskHandle task = NewTask();
        EXPECT_EQ(DAQmxCreateAOVoltageChan(task, c.channel, "x", c.min, c.max, DAQMX_VAL_VOLTS, nullptr), c.expected)
            << c.name;
    }
}

TEST_F(NicaiuSim, CountersLinesAndTerminalsFollowTheModel) {
    EXPECT_EQ(DAQmxCreateCOPulseChanTicks(NewTask(), "Dev1/ctr1", "s", "/Dev1/PFI0", DAQMX_VAL_LOW, 0, 5, 5), 0);
    EXPECT_EQ(DAQmxCreateCOPulseChanTicks(NewTask(), "Dev1/ctr2", "s", "/Dev1/PFI0", DAQMX_VAL_LOW, 0, 5, 5),
              SIM_ERR_BAD_CHANNEL);
    // ctr1 itself is valid, as the first call shows, so this refusal comes from the clock
    // terminal.
    EXPECT_EQ(DAQmxCreateCOPulseChanTicks(NewTask(), "Dev1/ctr1", "s", "/Dev1/PFI8", DAQMX_VAL_LOW, 0, 5, 5),
              SIM_ERR_BAD_CHANNEL);
    EXPECT_EQ(DAQmxCreateCOPulseChanFreq(NewTask(), "Dev2/ctr0", "q", DAQMX_VAL_HERTZ, DAQMX_VAL_LOW, 0, 10, 0.5),
              SIM_ERR_BAD_CHANNEL);
    // A leading slash is accepted for digital lines, though the analog output channels above
    // refuse it.
    EXPECT_EQ(DAQmxCreateDOChan(NewTask(), "/Dev2/port1/line2", "d", 0), 0);
    EXPECT_EQ(DAQmxCreateDOChan(NewTask(), "Dev2/port1/line4", "d", 0), SIM_ERR_BAD_CHANNEL);
}

TEST_F(NicaiuSim, WritesOutsideTheRangeOrNotANumberChangeNothing) {
    TaskHandle task = NewTask();
    ASSERT_EQ(DAQmxCreateAOVoltageChan(task, "Dev1/ao0:1", "xy", -5, 5, DAQMX_VAL_VOLTS, nullptr), 0);
    const double inside[] = {1.5, -2.5};
    int32_t written = 0;
    ASSERT_EQ(DAQmxWriteAnalogF64(task, 1, 1, 0, DAQMX_VAL_GROUP_BY_SCAN, inside, &written, nullptr), 0);
    EXPECT_EQ(written, 1);
    // NaN compares false with both limits, so a plain "below min or above max" test would let it
    // through.
    for (const double bad : {5.5, static_cast<double>(NAN)}) {
        // The first value is valid on purpose: a write applied channel by channel would leave ao0
        // at 0.0 instead of 1.5.
        const double values[] = {0.0, bad};
        EXPECT_EQ(DAQmxWriteAnalogF64(task, 1, 1, 0, DAQMX_VAL_GROUP_BY_SCAN, values, &written, nullptr),
                  DAQMX_ERROR_VALUE_OUT_OF_RANGE);
    }
    EXPECT_EQ(Device("Dev1")->ao_values, (std::vector<double>{1.5, -2.5}));
    // Refused writes are not recorded; only the first one counts.
    EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(NicaiuSim, FiniteGenerationStartsOnTheCounterEdgeAndEnds) {
    TaskHandle counter = NewTask();
    ASSERT_EQ(DAQmxCreateCOPulseChanTicks(counter, "Dev1/ctr1", "sync", "/Dev1/PFI0", DAQMX_VAL_LOW, 0, 2, 2), 0);
    TaskHandle ao = NewTask();
    ASSERT_EQ(DAQmxCreateAOVoltageChan(ao, "Dev1/ao0:1", "xy", -10, 10, DAQMX_VAL_VOLTS, nullptr), 0);
    ASSERT_EQ(DAQmxCfgDigEdgeStartTrig(ao, "/Dev1/PFI5", DAQMX_VAL_RISING), 0);  // ctr1's output on this model
    ASSERT_EQ(DAQmxCfgSampClkTiming(ao, "/Dev1/PFI0", 1e5, DAQMX_VAL_RISING, DAQMX_VAL_FINITE_SAMPLES, 100), 0);
    // A buffered generation cannot start before its samples are written.
    EXPECT_EQ(DAQmxStartTask(ao), SIM_ERR_BUFFER_EMPTY);
    // 100 scans of two channels, interleaved: the last scan is elements 198 and 199, that is 1.98
    // and 1.99.
    std::vector<double> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i) / 100.0;
    ASSERT_EQ(DAQmxWriteAnalogF64(ao, 100, 0, 0, DAQMX_VAL_GROUP_BY_SCAN, ramp.data(), nullptr, nullptr), 0);
    ASSERT_EQ(DAQmxStartTask(ao), 0);
    EXPECT_EQ(Task(Id(ao))->state, TaskState::ARMED);
    EXPECT_EQ(DAQmxWaitUntilTaskDone(ao, 0.01), SIM_ERR_TIMEOUT);  // no edge yet
    // The counter starts after the output is armed, so that its edge finds a task waiting for it.
    ASSERT_EQ(DAQmxStartTask(counter), 0);
    EXPECT_EQ(DAQmxWaitUntilTaskDone(ao, 10.0), 0);
    EXPECT_EQ(Task(Id(ao))->state, TaskState::DONE);
    EXPECT_EQ(Device("Dev1")->ao_values, (std::vector<double>{1.98, 1.99}));  // the last scan
    // A finished task still counts as started until it is stopped.
    EXPECT_EQ(DAQmxStartTask(ao), SIM_ERR_RUNNING);
    EXPECT_EQ(DAQmxStopTask(ao), 0);
    // Stopped before its end: the warning.
    ASSERT_EQ(DAQmxStartTask(ao), 0);
    EXPECT_EQ(DAQmxStopTask(ao), DAQMX_WARNING_STOPPED_BEFORE_DONE);
}

TEST_F(NicaiuSim, WithoutAClockAGenerationNeverEndsAndAnUnplugEndsTheWait) {
    // A rate of 0 means no clock edges on this terminal, so the four samples are never generated.
    SetClock("/Dev1/PFI0", 0);
    TaskHandle ao = NewTask();
    ASSERT_EQ(DAQmxCreateAOVoltageChan(ao, "Dev1/ao0", "x", -10, 10, DAQMX_VAL_VOLTS, nullptr), 0);
    ASSERT_EQ(DAQmxCfgSampClkTiming(ao, "/Dev1/PFI0", 1e5, DAQMX_VAL_RISING, DAQMX_VAL_FINITE_SAMPLES, 4), 0);
    const double values[] = {0, 1, 2, 3};
    // The third argument starts the task with the write, which is why there is no separate start
    // call.
    ASSERT_EQ(DAQmxWriteAnalogF64(ao, 4, 1, 0, DAQMX_VAL_GROUP_BY_CHANNEL, values, nullptr, nullptr), 0);
    // The wait has no time limit, so it runs on a second thread while this one unplugs the board.
    auto wait = std::async(std::launch::async, [&] { return DAQmxWaitUntilTaskDone(ao, DAQMX_VAL_WAIT_INFINITELY); });
    ASSERT_TRUE(WaitForCalls("DAQmxWriteAnalogF64", 1, 1s));
    Unplug("Dev1");
    EXPECT_EQ(wait.get(), SIM_ERR_NO_DEVICE);
    Plug("USB-6211", "Dev1", 1001);
    EXPECT_EQ(DAQmxStopTask(ao), SIM_ERR_NO_DEVICE);  // a fresh board: old handles stay dead
}

TEST_F(NicaiuSim, InjectedFailuresPauseAndCallLog) {
    // Two failures, for Dev2 only: the Dev1 call below succeeds and uses up neither of them.
    FailNext("DAQmxResetDevice", SIM_ERR_RESET, 2, "Dev2");
    EXPECT_EQ(DAQmxResetDevice("Dev1"), 0);
    EXPECT_EQ(DAQmxResetDevice("Dev2"), SIM_ERR_RESET);
    EXPECT_EQ(DAQmxResetDevice("Dev2"), SIM_ERR_RESET);
    EXPECT_EQ(DAQmxResetDevice("Dev2"), 0);
    // Only the successful reset counts, while the log below holds all four calls, failed ones
    // included.
    EXPECT_EQ(Device("Dev2")->reset_count, 1u);
    const std::vector<CallRecord> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].Text(), "DAQmxResetDevice(\"Dev2\")");
    EXPECT_EQ(calls[1].status, SIM_ERR_RESET);

    PauseCalls("DAQmxSelfTestDevice");
    auto held = std::async(std::launch::async, [] { return DAQmxSelfTestDevice("Dev1"); });
    ASSERT_TRUE(WaitForPausedCall("DAQmxSelfTestDevice", 5s));
    EXPECT_EQ(CallCount("DAQmxSelfTestDevice"), 0u);  // held before it ran
    // Resuming has to come before get(), which would otherwise block on the held call.
    ResumeCalls("DAQmxSelfTestDevice");
    EXPECT_EQ(held.get(), 0);
}

TEST_F(NicaiuSim, LongWritesKeepASummary) {
    SetWriteValueCap(2000);
    TaskHandle ao = NewTask();
    ASSERT_EQ(DAQmxCreateAOVoltageChan(ao, "Dev1/ao0:1", "xy", -10, 10, DAQMX_VAL_VOLTS, nullptr), 0);
    ASSERT_EQ(DAQmxCfgSampClkTiming(ao, "", 1e5, DAQMX_VAL_RISING, DAQMX_VAL_CONTINUOUS_SAMPLES, 5000), 0);
    std::vector<double> values(10000);
    // The factor 9 keeps every value inside the channel's range of -10 to 10.
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<double>(i)) * 9;
    ASSERT_EQ(DAQmxWriteAnalogF64(ao, 5000, 0, 0, DAQMX_VAL_GROUP_BY_SCAN, values.data(), nullptr, nullptr), 0);
    const WriteRecord record = Writes().back();
    EXPECT_FALSE(record.complete);
    EXPECT_EQ(record.value_count, 10000u);
    // 5000 scans of two channels are 10000 values, of which the record keeps 2000. They include
    // the first and the last of the write, so they are not simply its beginning.
    ASSERT_EQ(record.values.size(), 2000u);
    EXPECT_EQ(record.values.front(), values.front());
    EXPECT_EQ(record.values.back(), values.back());
    // The maximum covers the whole write, not just the kept values.
    EXPECT_EQ(record.max, *std::max_element(values.begin(), values.end()));
}

TEST_F(NicaiuSim, ErrorTextsAreTruncatedAndTerminated) {
    char text[12];
    // The filler has no zero byte, so the terminator found below must come from the call.
    std::memset(text, 'x', sizeof text);
    // A limit of 8 leaves seven characters and the terminator, though the array itself is larger.
    ASSERT_EQ(DAQmxGetErrorString(SIM_ERR_NO_DEVICE, text, 8), 0);
    EXPECT_STREQ(text, "Device ");
    char whole[255];
    // A status without a text of its own still succeeds and gets a general text with its number.
    ASSERT_EQ(DAQmxGetErrorString(-12345, whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "Simulated DAQmx status -12345");
}

}  // namespace
}  // namespace zolvo::sim::nicaiu
