// The square wave, the digital line and the DC output of the boards that have them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/scanner/BoardFixture.h"

namespace zolvo::test {
namespace {

// Checks the outputs that only some boards have, so each test builds the model it needs instead of
// sharing one from a set-up. Each setter is followed from its logged DAQmx calls to the simulated
// task, line or voltage. Values that the board class refuses must leave the log empty, while
// errors from the simulated board must carry its text and native status. The log is cleared
// between steps wherever a test compares the calls of one setter alone.
class OutputCapabilities : public BoardFixture {};

// The task is stopped first in both cases, so 0.001 Hz serves to switch the wave off. Only a
// frequency strictly above that is set and started, as 0.0011 shows.
TEST_F(OutputCapabilities, SquareWaveStartsOnlyAboveAMillihertz) {
    Build("USB-6211");
    // Tasks are numbered in the simulator's log; on this board 1 and 2 are the sync counter and
    // the galvo output.
    constexpr uint64_t kSquareTask = 3;
    board->SetSquareWaveFrequency(0.001);
    EXPECT_EQ(CallTexts(), std::vector<std::string>{"DAQmxStopTask(task3)"});
    EXPECT_EQ(TaskState(kSquareTask).state, nicaiu::TaskState::STOPPED);
    nicaiu::ClearCalls();
    board->SetSquareWaveFrequency(0.0011);
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{"DAQmxStopTask(task3)",
                                                     "DAQmxSetCOPulseFreq(task3, \"Dev1/ctr0\", 0.0011)",
                                                     "DAQmxStartTask(task3)"}));
    EXPECT_EQ(TaskState(kSquareTask).state, nicaiu::TaskState::RUNNING);
    EXPECT_EQ(TaskState(kSquareTask).frequency, 0.0011);
    // No call above sets the duty cycle, so it dates from the building of the task.
    EXPECT_EQ(TaskState(kSquareTask).duty_cycle, 0.5);
    nicaiu::ClearCalls();
    EXPECT_EQ(OutcomeOf([&] { board->SetSquareWaveFrequency(NAN); }),
              WithDetail(INVALID_ARGUMENTS, "square wave frequency is not a finite number"));
    EXPECT_TRUE(nicaiu::Calls().empty());
    nicaiu::FailNext("DAQmxStartTask", nicaiu::SIM_ERR_BAD_VALUE);
    EXPECT_EQ(OutcomeOf([&] { board->SetSquareWaveFrequency(5); }).code, DEVICE_CONFIGURE_FAILED);
}

TEST_F(OutputCapabilities, DigitalLineWritesAllOrNothing) {
    Build("USB-6008");
    board->SetDigitalOut(true);
    EXPECT_EQ(CallTexts(), std::vector<std::string>{"DAQmxWriteDigitalU8(task1, 1, 1, -1, 0, data[1], out, null)"});
    EXPECT_EQ(nicaiu::Writes().back().values, std::vector<double>{255});
    EXPECT_EQ(nicaiu::Device("Dev1")->lines[2], 1);
    board->SetDigitalOut(false);
    EXPECT_EQ(nicaiu::Device("Dev1")->lines[2], 0);
    nicaiu::FailNext("DAQmxWriteDigitalU8", nicaiu::SIM_ERR_NO_DEVICE);
    EXPECT_EQ(OutcomeOf([&] { board->SetDigitalOut(true); }),
              WithDetail(DEVICE_CONFIGURE_FAILED, "Device is not present or was removed.(-250100)",
                         nicaiu::SIM_ERR_NO_DEVICE));
}

// The first two outputs drive the mirrors, which leaves index 2 for the DC value. A single scalar
// write with automatic start is enough, with no stop or start call around it.
TEST_F(OutputCapabilities, DcOutputOf6343IsOnItsThirdChannel) {
    Build("USB-6343");
    board->SetDCOutput(-7.25);
    EXPECT_EQ(CallTexts(), std::vector<std::string>{"DAQmxWriteAnalogScalarF64(task5, 1, 0, -7.25, null)"});
    EXPECT_EQ(nicaiu::Device("Dev1")->ao_values[2], -7.25);
}

// One row: an optional new upper limit, the voltage then asked for, and how that must end. The
// name labels a failed row.
struct DcCase {
    const char* name;
    double max;  // NAN: left as built
    double volts;
    Outcome expected;
};

// The limits themselves are allowed: 4 V passes once the maximum is 4 V, and 4.5 V, which the
// built range of 5 V would take, is then refused. These errors have no native status because DAQmx
// was not asked.
TEST_F(OutputCapabilities, DcValuesOutsideTheRangeNeverReachTheBoard) {
    const DcCase cases[] = {
        {"within", NAN, 5.0, kSucceeded},
        {"above", NAN, 6.0, WithDetail(DEVICE_CONFIGURE_FAILED, "DC output of 6 V is outside its range of 0 V to 5 V")},
        {"below", NAN, -0.5,
         WithDetail(DEVICE_CONFIGURE_FAILED, "DC output of -0.5 V is outside its range of 0 V to 5 V")},
        {"not a number", NAN, NAN, WithDetail(INVALID_ARGUMENTS, "DC output is not a finite number")},
        {"narrowed", 4.0, 4.5,
         WithDetail(DEVICE_CONFIGURE_FAILED, "DC output of 4.5 V is outside its range of 0 V to 4 V")},
        {"within the narrowed", 4.0, 4.0, kSucceeded},
    };
    for (const DcCase& c : cases) {
        Build("USB-6008");
        // NAN never compares equal to itself, so the mark for "left as built" has to be tested
        // with isnan.
        if (!std::isnan(c.max)) board->SetDCOutputMax(c.max);
        nicaiu::ClearCalls();
        EXPECT_EQ(OutcomeOf([&] { board->SetDCOutput(c.volts); }), c.expected) << c.name;
        if (c.expected != kSucceeded) {
            EXPECT_TRUE(nicaiu::Calls().empty()) << c.name;
        }
    }
}

// A range change leaves the task stopped, and the next accepted value starts it again.
TEST_F(OutputCapabilities, DcRangeChangesStopTheTaskAndAreCheckedByTheBoard) {
    Build("USB-6001");
    constexpr uint64_t kDcTask = 2;
    board->SetDCOutput(1.0);
    ASSERT_EQ(TaskState(kDcTask).state, nicaiu::TaskState::RUNNING);
    nicaiu::ClearCalls();
    board->SetDCOutputMin(-2.0);
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{"DAQmxStopTask(task2)", "DAQmxSetAOMin(task2, \"Dev1/ao0\", -2)"}));
    EXPECT_EQ(TaskState(kDcTask).state, nicaiu::TaskState::STOPPED);
    // The class passes this limit on and the board refuses it, hence the native status. The new
    // minimum stays in force: -2 V is accepted below and -2.5 V is not.
    EXPECT_EQ(OutcomeOf([&] { board->SetDCOutputMax(11.0); }),
              WithDetail(DEVICE_CONFIGURE_FAILED, "Value is not supported by this device.(-250103)",
                         nicaiu::SIM_ERR_BAD_VALUE));
    EXPECT_EQ(OutcomeOf([&] { board->SetDCOutput(-2.0); }), kSucceeded);  // starts it again
    EXPECT_EQ(TaskState(kDcTask).state, nicaiu::TaskState::RUNNING);
    EXPECT_EQ(OutcomeOf([&] { board->SetDCOutput(-2.5); }).code, DEVICE_CONFIGURE_FAILED);
}

}  // namespace
}  // namespace zolvo::test
