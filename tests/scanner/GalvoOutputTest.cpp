// The galvo output of a board: DAQmx call sequences, the safeguard, the burst state machine
// and the failure forms, against the simulated board's log and state.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "tests/scanner/AddressSpaceLimit.h"
#include "tests/scanner/BoardFixture.h"

namespace zolvo::test {
namespace {

// Runs a board built as a USB-6211 against the simulated DAQmx and compares the logged calls, the
// simulated tasks and the way each operation ended. A test sets up a pattern, waveforms or the
// safeguard, then starts an output and reads back the last write or the task state. A refusal is
// judged both by its Outcome and by what it left alone: an empty call log or the earlier waveform
// still in use. Tests that run a table build a new board for each row, so nothing carries over.
// Failures and pauses are planted in the simulator before the operation that is to meet them.
class GalvoOutput : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        Build("USB-6211");
    }

    // A triangle raster of sx x sy reaching +-amplitude on both axes (X a sawtooth).
    static ScanPattern Raster(int32_t sx, int32_t sy, double amplitude_x, double amplitude_y = 1.0) {
        ScanPattern p = MakePattern(sx, sy);
        p.amplitude_x = amplitude_x;
        // The default of 1 V on Y stays below the limits in these tests, so where only X is given,
        // X alone decides whether a pattern is refused.
        p.amplitude_y = amplitude_y;
        p.ramp_x = 100;
        return p;
    }

    // The order matters: the move puts the mirrors on the first point, and the finite
    // configuration then loads the raster but leaves the output task stopped. The mirrors
    // therefore wait there until StartBurstRaster.
    void SetupBurst() {
        board->MoveToRasterStart();
        board->ConfigureAndStart(1, false);
        board->ArmBurst();
    }

    // Holds the values of both channels with X and Y alternating, so a 4 x 4 raster gives 32
    // values for 16 samples per channel. At least one write must have happened, since back() on an
    // empty list is undefined.
    std::vector<double> LastWrite() { return nicaiu::Writes().back().values; }
};

// The same output task serves rasters and single points, so the sync counter and the output are
// both stopped before the trigger and timing types are changed. Unlike a raster, which is written
// before its start, the point is written to a task that is already running.
TEST_F(GalvoOutput, StaticPositionStopsBothTasksAndWritesOnePoint) {
    board->SetStaticPosition(1.5, -2.0);
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{
                               "DAQmxStopTask(task1)",
                               "DAQmxStopTask(task2)",
                               "DAQmxSetStartTrigType(task2, 10230)",
                               "DAQmxSetSampTimingType(task2, 10390)",
                               "DAQmxStartTask(task2)",
                               "DAQmxWriteAnalogF64(task2, 1, 1, 0, 1, data[1], out, null)",
                           }));
    EXPECT_EQ(nicaiu::Device("Dev1")->ao_values, (std::vector<double>{1.5, -2.0}));
}

// The 2 plants the warning on both stops, the counter's and the output's. ConfigureAndStart is
// stricter: there the same warning on the second stop ends in DEVICE_CONFIGURE_FAILED.
TEST_F(GalvoOutput, StaticPositionCountsAnEarlyStopAsDone) {
    nicaiu::FailNext("DAQmxStopTask", DAQMX_WARNING_STOPPED_BEFORE_DONE, 2);
    EXPECT_EQ(OutcomeOf([&] { board->SetStaticPosition(1, 1); }), kSucceeded);
}

// One row: the safeguard asked for in volts, the position then requested, and how that request
// must end.
struct PositionCase {
    double safeguard, x, y;
    Outcome expected;
};

// The limit is inclusive and applies to each axis by itself, in both directions. A safeguard
// outside 0 V to 10 V is brought to the nearer end: 12 becomes 10, so 10 V passes and 10.1 V is
// refused. A value that is not finite has its own error, which names the axis.
TEST_F(GalvoOutput, StaticPositionsBeyondTheSafeguardNeverReachTheBoard) {
    const PositionCase cases[] = {
        {10, 10, -10, kSucceeded},
        {10, 10.5, 0, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
        {10, 0, -10.5, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
        {10, NAN, 0, WithDetail(INVALID_ARGUMENTS, "static position x is not a finite number")},
        {10, 0, INFINITY, WithDetail(INVALID_ARGUMENTS, "static position y is not a finite number")},
        {12, 10, 0, kSucceeded},        // 12 V sets 10 V
        {12, 10.1, 0, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
        {-3, 0, 0, kSucceeded},         // -3 V sets 0 V
        {-3, 0.1, 0, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
        {2.5, -2.5, 2.5, kSucceeded},
    };
    for (const PositionCase& c : cases) {
        Build("USB-6211");
        board->SetVoltageSafeguard(c.safeguard);
        // Setting the safeguard makes board calls itself; without this the check for an empty log
        // below would fail on them.
        nicaiu::ClearCalls();
        EXPECT_EQ(OutcomeOf([&] { board->SetStaticPosition(c.x, c.y); }), c.expected)
            << c.safeguard << ": " << c.x << ", " << c.y;
        if (c.expected != kSucceeded) {
            EXPECT_TRUE(nicaiu::Calls().empty()) << "refused before any board call";
        }
    }
}

// The safeguard becomes a symmetric range on both output channels, set with the output task
// stopped. A refused value must leave the previous limit in place.
TEST_F(GalvoOutput, SafeguardSetsTheOutputRange) {
    board->SetVoltageSafeguard(12.0);
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{
                               "DAQmxStopTask(task2)",
                               "DAQmxSetAOMax(task2, \"Dev1/ao0:1\", 10)",
                               "DAQmxSetAOMin(task2, \"Dev1/ao0:1\", -10)",
                           }));
    board->SetVoltageSafeguard(2.5);
    // Reads the range back from the simulated channels, so it also shows that one call on ao0:1
    // reaches both of them.
    for (const auto& channel : TaskState(kGalvoTask).ao_channels) {
        EXPECT_EQ(channel.min, -2.5);
        EXPECT_EQ(channel.max, 2.5);
    }
    nicaiu::ClearCalls();
    EXPECT_EQ(OutcomeOf([&] { board->SetVoltageSafeguard(NAN); }),
              WithDetail(INVALID_ARGUMENTS, "voltage safeguard is not a finite number"));
    EXPECT_TRUE(nicaiu::Calls().empty());
    EXPECT_EQ(OutcomeOf([&] { board->SetStaticPosition(2.5, 0); }), kSucceeded);  // still 2.5 V
}

// With the range call failing, the simulated board keeps its 10 V range. The refusals below can
// therefore come only from the check in the board class, which must already use 5 V although
// SetVoltageSafeguard threw.
TEST_F(GalvoOutput, SafeguardIsInForceEvenWhenTheRangeCouldNotBeSet) {
    nicaiu::FailNext("DAQmxSetAOMax", nicaiu::SIM_ERR_BAD_VALUE);
    EXPECT_EQ(OutcomeOf([&] { board->SetVoltageSafeguard(5.0); }),
              WithDetail(DEVICE_CONFIGURE_FAILED, "Value is not supported by this device.(-250103)",
                         nicaiu::SIM_ERR_BAD_VALUE));
    ASSERT_EQ(TaskState(kGalvoTask).ao_channels[0].max, 10.0);  // the board would still take 10 V
    const ScanPattern above = Raster(4, 4, 6.0);
    // An amplitude of 4 V alone would pass the 5 V limit. With the offset the lowest point is -2 -
    // 4 = -6 V, so the check has to cover the offset and the negative side too.
    ScanPattern below = Raster(4, 4, 4.0);
    below.offset_x = -2.0;  // reaches -6 V
    EXPECT_EQ(OutcomeOf([&] { board->SetupPattern(&above, 0, nullptr); }), Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED));
    EXPECT_EQ(OutcomeOf([&] { board->SetupPattern(&below, 0, nullptr); }), Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED));
    EXPECT_EQ(OutcomeOf([&] { board->SetStaticPosition(5.5, 0); }), Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED));
}

// Both tasks are stopped before their settings change, and the samples are written before the
// output starts. The output starts ahead of the counter because it waits for the counter's edge;
// in the other order it could miss the first one. The counter's 2 high and 2 low ticks add up to
// one line of 4 samples.
TEST_F(GalvoOutput, ContinuousRasterSequence) {
    board->ConfigureAndStart(1, true);
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{
                               "DAQmxStopTask(task1)",
                               "DAQmxSetCOPulseHighTicks(task1, \"Image_sync\", 2)",
                               "DAQmxSetCOPulseLowTicks(task1, \"Image_sync\", 2)",
                               "DAQmxStopTask(task2)",
                               "DAQmxSetStartTrigType(task2, 10150)",
                               "DAQmxSetSampTimingType(task2, 10388)",
                               "DAQmxCfgSampClkTiming(task2, \"/Dev1/PFI0\", 100000, 10280, 10123, 1000)",
                               "DAQmxSetCOCtrTimebaseSrc(task1, \"Image_sync\", \"/Dev1/PFI0\")",
                               "DAQmxSetSampQuantSampMode(task2, 10123)",
                               "DAQmxSetSampQuantSampPerChan(task2, 16)",
                               "DAQmxWriteAnalogF64(task2, 16, 0, 0, 1, data[16], out, null)",
                               "DAQmxStartTask(task2)",
                               "DAQmxStartTask(task1)",
                           }));
    // The sync counter's edge on /PFI5 started the output.
    EXPECT_EQ(TaskState(kGalvoTask).state, nicaiu::TaskState::RUNNING);
    EXPECT_EQ(TaskState(kCounterTask).state, nicaiu::TaskState::RUNNING);
    EXPECT_EQ(LastWrite(), std::vector<double>(32, 0.0));  // the zero pattern of construction
}

// One way to start a 6 x 4 pattern and the output task it must leave. Type 0 writes the line
// waveform and type 1 the raster; buffer counts samples per channel, so 6 or 24. An empty clock
// means that no source was set.
struct StartCase {
    int32_t clock_mode, type;
    bool continuous;
    const char* clock;
    uint64_t buffer;
    nicaiu::TaskState state;
};

// A continuous start leaves the output running, while a finite one only prepares it and leaves it
// stopped for a later burst start.
TEST_F(GalvoOutput, ClockModesTypesAndContinuity) {
    const StartCase cases[] = {
        {0, 0, true, "/Dev1/PFI0", 6, nicaiu::TaskState::RUNNING},
        {0, 1, true, "/Dev1/PFI0", 24, nicaiu::TaskState::RUNNING},
        {0, 1, false, "/Dev1/PFI0", 24, nicaiu::TaskState::STOPPED},
        {1, 0, true, "100kHzTimebase", 6, nicaiu::TaskState::RUNNING},
        {1, 1, false, "100kHzTimebase", 24, nicaiu::TaskState::STOPPED},
        {2, 1, false, "", 24, nicaiu::TaskState::STOPPED},  // no clock call at all
    };
    for (const StartCase& c : cases) {
        Build("USB-6211");
        const ScanPattern p = Raster(6, 4, 1.0);
        board->SetupPattern(&p, 0, nullptr);
        board->SetClockMode(c.clock_mode);
        board->ConfigureAndStart(c.type, c.continuous);
        const nicaiu::TaskSnapshot ao = TaskState(kGalvoTask);
        const std::string row = std::to_string(c.clock_mode) + "/" + std::to_string(c.type);
        EXPECT_EQ(ao.clock_source, c.clock) << row;
        EXPECT_EQ(ao.sample_mode, c.continuous ? DAQMX_VAL_CONTINUOUS_SAMPLES : DAQMX_VAL_FINITE_SAMPLES) << row;
        // The sample count comes from the whole raster, 6 x 4 = 24, even for type 0, where only
        // the 6 samples of a line are written.
        EXPECT_EQ(ao.samples_per_channel, 24u) << row;
        EXPECT_EQ(ao.buffer_samples, c.buffer) << row;
        EXPECT_EQ(ao.state, c.state) << row;
        // Half of the 6 samples in a line; the sync pulse is high for the first half of its period
        // or the second, but always for 3 ticks.
        EXPECT_EQ(TaskState(kCounterTask).high_ticks, 3) << row;
        // In clock mode 2 the output gets no clock source, yet the counter is still given PFI0 as
        // its timebase.
        EXPECT_EQ(TaskState(kCounterTask).timebase, c.clock_mode == 2 ? "/Dev1/PFI0" : c.clock) << row;
    }
}

TEST_F(GalvoOutput, TheWaveformsWrittenAreTheViewsGiven) {
    ScanPattern p = Raster(6, 4, 2.0, 3.0);
    p.line_offset_y = 0.5;
    ScanWaveforms views{};
    board->SetupPattern(&p, 0, &views);
    ASSERT_EQ(views.samples_x, 6);
    ASSERT_EQ(views.samples_y, 4);
    board->ConfigureAndStart(1, true);
    // 24 points with two values each make 48; the line waveform below has 6 points and so 12
    // values.
    EXPECT_EQ(LastWrite(), std::vector<double>(views.raster_waveform, views.raster_waveform + 48));
    board->ConfigureAndStart(0, true);
    EXPECT_EQ(LastWrite(), std::vector<double>(views.line_waveform, views.line_waveform + 12));
    // X and Y alternate, so index 1 is the Y value of the first point, which is the line offset.
    EXPECT_EQ(views.line_waveform[1], 0.5);
}

TEST_F(GalvoOutput, ARefusedPatternLeavesTheOldOneInForce) {
    const ScanPattern accepted = Raster(4, 4, 10.0);
    ScanWaveforms views{};
    board->SetupPattern(&accepted, 0, &views);
    // A copy, because the record holds only pointers and the comparison must not depend on what
    // later set-ups do to that memory.
    const std::vector<double> in_force(views.raster_waveform, views.raster_waveform + 32);
    EXPECT_EQ(*std::max_element(in_force.begin(), in_force.end()), 10.0);
    // Just above the limit that the accepted pattern meets exactly. It is also larger, 8 x 8, so a
    // size taken over from a refused pattern would show in the final check as 64 samples instead
    // of 16.
    const ScanPattern above = Raster(8, 8, 10.000001);
    ScanWaveforms untouched{};
    EXPECT_EQ(OutcomeOf([&] { board->SetupPattern(&above, 0, &untouched); }), Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED));
    // The caller's record is not filled in when the pattern is refused.
    EXPECT_EQ(untouched.raster_waveform, nullptr);
    ScanPattern not_finite = Raster(8, 8, 1.0);
    not_finite.amplitude_y = NAN;
    EXPECT_EQ(OutcomeOf([&] { board->SetupPattern(&not_finite, 1, nullptr); }),
              WithDetail(INVALID_SCAN_PARAMETERS, "scan pattern field amplitude_y is not a finite number"));
    board->ConfigureAndStart(1, false);
    EXPECT_EQ(LastWrite(), in_force);
    EXPECT_EQ(nicaiu::Writes().back().samples_per_channel, 16);
}

// In a child process: with room for what the process has and 512 MiB more, a 10,000 x 10,000
// pattern cannot be built. Exits 0 when it was refused and the pattern before it stayed in force.
[[noreturn]] void RefuseAPatternWithoutRoom(ZoDAQmxDevice& board, const ScanPattern& before) {
    ScanWaveforms views{};
    board.SetupPattern(&before, 0, &views);
    const std::vector<double> in_force(views.raster_waveform, views.raster_waveform + 32);
    // Set only after the small pattern is in force, so that the limit meets the large one alone.
    LimitAddressSpace(size_t{512} << 20);
    // 10,000 x 10,000 points with two doubles each need 1.6 GB, well beyond the 512 MiB of room.
    ScanPattern largest = before;
    largest.samples_x = 10000;
    largest.samples_y = 10000;
    const Outcome refused = OutcomeOf([&] { board.SetupPattern(&largest, 0, &views); });
    board.ConfigureAndStart(1, false);
    const bool kept = nicaiu::Writes().back().values == in_force;
    // The exit code is the only result the parent sees. _exit ends the child at once, without
    // running destructors or exit handlers under the tight memory limit.
    _exit(refused.code == MEMORY_ALLOCATION_FAILED && kept ? 0 : 1);
}

TEST_F(GalvoOutput, APatternThatCannotBeAllocatedLeavesTheOldOneInForce) {
    if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizers' allocators do not return failures";
    // In this style the child starts the test program anew and runs this test up to the statement,
    // rather than continuing from a bare fork. The memory limit ends with the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RefuseAPatternWithoutRoom(*board, Raster(4, 4, 3.0, 2.0)), ::testing::ExitedWithCode(0), "");
}

TEST_F(GalvoOutput, RoundingOvershootOfALargeRasterStillReachesTheBoard) {
    // 148 lines of 10 V: the generator's last line is 10.000000000000004 V, which a board with
    // a 10 V range would refuse.
    const ScanPattern p = Raster(4, 148, 1.0, 10.0);
    ASSERT_EQ(OutcomeOf([&] { board->SetupPattern(&p, 0, nullptr); }), kSucceeded);
    EXPECT_EQ(OutcomeOf([&] { board->ConfigureAndStart(1, true); }), kSucceeded);
    // An exact comparison: the overshoot of about 4e-15 V is accepted and does not appear in the
    // write, whereas 10.000001 V is refused as a real excess.
    EXPECT_EQ(nicaiu::Writes().back().max, 10.0);
}

TEST_F(GalvoOutput, UserWaveformsAreCheckedAndWrittenAsLoaded) {
    std::vector<double> line = {0, 1, 2, 1, 3, 1, 4, 1};
    std::vector<double> raster(32);
    // Runs from -5 V to -5 + 0.25 * 31 = 2.75 V with no value repeated, so a swapped or shifted
    // sample would show.
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = -5.0 + 0.25 * static_cast<double>(i);
    ScanWaveforms record{4, 4, line.data(), raster.data()};
    board->LoadUserWaveforms(&record);
    board->ConfigureAndStart(1, true);
    EXPECT_EQ(LastWrite(), raster);
    board->ConfigureAndStart(0, true);
    EXPECT_EQ(LastWrite(), line);

    raster[3] = -10.5;
    EXPECT_EQ(OutcomeOf([&] { board->LoadUserWaveforms(&record); }), Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED));
    // The index in the message counts single values, not points: value 3 is the Y of the second
    // point.
    raster[3] = NAN;
    EXPECT_EQ(OutcomeOf([&] { board->LoadUserWaveforms(&record); }),
              WithDetail(INVALID_SCAN_PARAMETERS, "raster waveform value 3 is not a finite number"));
    // raster[3] is still NAN here. The bare code, with no detail about a value, shows that the
    // sizes are refused before the values are looked at.
    ScanWaveforms short_lines{3, 4, line.data(), raster.data()};
    EXPECT_EQ(OutcomeOf([&] { board->LoadUserWaveforms(&short_lines); }), Bare(INVALID_SCAN_PARAMETERS));
    EXPECT_EQ(OutcomeOf([&] { board->LoadUserWaveforms(nullptr); }), Bare(INVALID_SCAN_PARAMETERS));
    board->ConfigureAndStart(0, true);
    EXPECT_EQ(LastWrite(), line);  // the loaded ones stay
}

// Follows the armed state: it is gained by the set-up, survives a start, and is lost when a wait
// succeeds or a pattern is set. Without it StartBurstRaster refuses with a bare code of its own;
// with it, errors come from DAQmx and carry a native status.
TEST_F(GalvoOutput, BurstNeedsItsSetUpEveryTime) {
    EXPECT_EQ(OutcomeOf([&] { board->StartBurstRaster(); }), Bare(BURST_RASTER_NOT_SETUP));
    ScanPattern p = Raster(4, 4, 2.0, 3.0);
    board->SetupPattern(&p, 0, nullptr);
    SetupBurst();
    // The mirrors wait at the raster's first point.
    EXPECT_EQ(nicaiu::Device("Dev1")->ao_values, (std::vector<double>{-2.0, -3.0}));
    EXPECT_EQ(TaskState(kGalvoTask).state, nicaiu::TaskState::STOPPED);
    board->StartBurstRaster();
    board->WaitUntilDone(10.0);
    EXPECT_EQ(TaskState(kGalvoTask).state, nicaiu::TaskState::DONE);
    EXPECT_EQ(TaskState(kGalvoTask).samples_generated, 16u);
    // The successful wait above disarmed the burst, so a second one needs the whole set-up again.
    EXPECT_EQ(OutcomeOf([&] { board->StartBurstRaster(); }), Bare(BURST_RASTER_NOT_SETUP));

    // Still armed after a start: a second start goes to DAQmx, which refuses a task not stopped.
    SetupBurst();
    board->StartBurstRaster();
    EXPECT_EQ(OutcomeOf([&] { board->StartBurstRaster(); }),
              WithDetail(DEVICE_CONFIGURE_FAILED, "Task is running or done and must be stopped first.(-250104)",
                         nicaiu::SIM_ERR_RUNNING));

    // Any pattern disarms.
    SetupBurst();
    // The same pattern as before, so it is the call that disarms and not a change in the waveform.
    board->SetupPattern(&p, 0, nullptr);
    EXPECT_EQ(OutcomeOf([&] { board->StartBurstRaster(); }), Bare(BURST_RASTER_NOT_SETUP));
}

TEST_F(GalvoOutput, AWaitThatTimesOutKeepsTheBurstArmed) {
    // With manual triggers the started output stays waiting for its edge, so the wait of 0 s is
    // certain to time out. Firing PFI5 then lets the same burst finish without a new set-up.
    nicaiu::SetManualTriggers(true);
    SetupBurst();
    board->StartBurstRaster();
    EXPECT_EQ(OutcomeOf([&] { board->WaitUntilDone(0.0); }),
              WithDetail(TASK_TIMEOUT, "Wait timed out before the task was done.(-250107)", nicaiu::SIM_ERR_TIMEOUT));
    nicaiu::FireTrigger("/Dev1/PFI5");
    EXPECT_EQ(OutcomeOf([&] { board->WaitUntilDone(10.0); }), kSucceeded);
}

// One planted failure: the clock mode in use, the DAQmx function that fails, and the code and form
// that the start must report.
struct StepFailure {
    int32_t clock_mode;
    const char* function;
    int after;  // calls of it that pass first
    int32_t status;
    Outcome expected;
};

TEST_F(GalvoOutput, EachStepOfAStartFailsInItsOwnForm) {
    const int32_t s = nicaiu::SIM_ERR_BAD_VALUE;
    const std::string text = "Value is not supported by this device.(-250103)";
    // The form depends on the step: some give a bare code, others add the DAQmx text and status,
    // and the timebase call does either according to the clock mode. With after = 1 the first call
    // passes, so the second StopTask row hits the output task and the second StartTask row the
    // counter. Only an out-of-range write is reported as a voltage limit.
    const StepFailure cases[] = {
        {0, "DAQmxStopTask", 0, s, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxStopTask", 1, DAQMX_WARNING_STOPPED_BEFORE_DONE, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxSetCOPulseLowTicks", 0, s, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxCfgSampClkTiming", 0, s, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxSetCOCtrTimebaseSrc", 0, s, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
        {1, "DAQmxSetCOCtrTimebaseSrc", 0, s, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxSetSampQuantSampPerChan", 0, s, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxWriteAnalogF64", 0, DAQMX_ERROR_VALUE_OUT_OF_RANGE, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
        {0, "DAQmxWriteAnalogF64", 0, s, Bare(DEVICE_CONFIGURE_FAILED)},
        {0, "DAQmxStartTask", 0, s, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
        {0, "DAQmxStartTask", 1, s, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
    };
    for (const StepFailure& c : cases) {
        Build("USB-6211");
        board->SetClockMode(c.clock_mode);
        // Planted after the clock mode is set, so that the failure is met by ConfigureAndStart.
        nicaiu::FailNext(c.function, c.status, 1, "", c.after);
        EXPECT_EQ(OutcomeOf([&] { board->ConfigureAndStart(1, true); }), c.expected) << c.function << " " << c.after;
    }
}

TEST_F(GalvoOutput, ABusyBoardRefusesAfterItsLockTimeout) {
    nicaiu::PauseCalls("DAQmxWaitUntilTaskDone");
    auto waiting = std::async(std::launch::async, [&] { return OutcomeOf([&] { board->WaitUntilDone(1.0); }); });
    // Makes sure the other thread is inside the DAQmx wait, and so holds the board's lock, before
    // this one tries to take it. Otherwise SetClockMode could get in first and succeed.
    ASSERT_TRUE(nicaiu::WaitForPausedCall("DAQmxWaitUntilTaskDone", 10s));
    EXPECT_EQ(OutcomeOf([&] { board->SetClockMode(1); }), Bare(MUTEX_TIMEOUT));
    // Must come before get(), which would otherwise wait for a call that is still paused.
    nicaiu::ResumeCalls("DAQmxWaitUntilTaskDone");
    EXPECT_EQ(waiting.get(), kSucceeded);
    EXPECT_EQ(OutcomeOf([&] { board->SetClockMode(1); }), kSucceeded);
}

// The arguments are valid, so only the removal can be the reason. The empty log shows that it is
// checked before the task stops with which a static position normally begins.
TEST_F(GalvoOutput, ARemovedBoardRefusesEveryOperation) {
    board->MarkRemoved();
    EXPECT_EQ(OutcomeOf([&] { board->SetStaticPosition(0, 0); }), Bare(DEVICE_NOT_FOUND));
    EXPECT_EQ(OutcomeOf([&] { board->MoveToRasterStart(); }), Bare(DEVICE_NOT_FOUND));
    EXPECT_TRUE(nicaiu::Calls().empty());
}

}  // namespace
}  // namespace zolvo::test
