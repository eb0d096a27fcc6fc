// Binding DAQmx and building the board models: the exact DAQmx calls of each model, what
// each model refuses, and the reset rule.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scanner/DAQmxApi.h"
#include "tests/scanner/Outcome.h"
#include "tests/scanner/ScannerFixture.h"

namespace zolvo::test {
namespace {

// Each constructor runs inside OutcomeOf, so a throwing load becomes a value to compare. The
// detail tells the two failures apart: the path as passed when the file can't be opened, the entry
// point's name when the file opens but lacks one.
TEST(DAQmxApi, LoadFailuresNameTheFileOrTheFirstMissingEntryPoint) {
    EXPECT_EQ(OutcomeOf([] { DAQmxApi api("/nonexistent/libnicaiu.so"); }),
              WithDetail(DAQMX_LIBRARY_NOT_FOUND, "/nonexistent/libnicaiu.so"));
    // Lacks DAQmxCfgImplicitTiming and DAQmxSetAOMin; the first in the order is named.
    EXPECT_EQ(OutcomeOf([] { DAQmxApi api(NICAIU_PARTIAL); }),
              WithDetail(DAQMX_FUNCTION_MISSING, "DAQmxCfgImplicitTiming"));
    // The Windows file name has to load here as well, since the next test binds through the same
    // name.
    EXPECT_EQ(OutcomeOf([] { DAQmxApi api("nicaiu.dll"); }), kSucceeded);
}

// The same nonzero status is checked in both forms. BARE keeps just the library's own code;
// WITH_TEXT also carries the DAQmx description, with the status in brackets straight after it, and
// the status again as a number.
TEST(DAQmxApi, FailuresAreBareOrCarryTheDescriptionAndStatus) {
    nicaiu::ResetAll();
    DAQmxApi api("nicaiu.dll");
    EXPECT_EQ(OutcomeOf([&] { api.Check(nicaiu::SIM_ERR_BAD_VALUE, DEVICE_CONFIGURE_FAILED, DAQmxFailure::BARE); }),
              Bare(DEVICE_CONFIGURE_FAILED));
    EXPECT_EQ(OutcomeOf([&] { api.Check(nicaiu::SIM_ERR_BAD_VALUE, TASK_TIMEOUT, DAQmxFailure::WITH_TEXT); }),
              WithDetail(TASK_TIMEOUT, "Value is not supported by this device.(-250103)", nicaiu::SIM_ERR_BAD_VALUE));
    // A status of 0 passes whatever code and form the caller supplied, so call sites can hand each
    // DAQmx result to Check without testing it first.
    EXPECT_EQ(OutcomeOf([&] { api.Check(0, TASK_TIMEOUT, DAQmxFailure::WITH_TEXT); }), kSucceeded);
}

class DAQmxBoards : public ScannerFixture {
protected:
    // The controller has to exist before Build, which dereferences it to make the device.
    void SetUp() override {
        ScannerFixture::SetUp();
        StartIdleController();
    }

    // Clearing the calls after plugging leaves just the construction's own in the record. Build
    // doesn't reset the simulation, so a test that builds several boards calls ResetAll before
    // each one; otherwise task numbers and plugged devices would carry over.
    std::shared_ptr<ZoDAQmxDevice> Build(const std::string& product, uint32_t serial = 77) {
        nicaiu::Plug(product, "Dev1", serial);
        nicaiu::ClearCalls();
        return MakeDAQmxDevice(*controller, DeviceInfo{product, "Dev1", serial});
    }
};

// Compared as exact text, so spacing and argument order count. The counter is low for 500 ticks
// and high for 500, one pulse per 1000 ticks of PFI0. Entries 2 and 6 hold the terminals that
// differ on the 6343 and are replaced there by index, so inserting a line above them means
// changing those indices too.
const std::vector<std::string> kResetAndGalvo6211 = {
    "DAQmxResetDevice(\"Dev1\")",
    "DAQmxCreateTask(\"\", out)",
    "DAQmxCreateCOPulseChanTicks(task1, \"Dev1/ctr1\", \"Image_sync\", \"/Dev1/PFI0\", 10214, 0, 500, 500)",
    "DAQmxCfgImplicitTiming(task1, 10123, 1000)",
    "DAQmxCreateTask(\"\", out)",
    "DAQmxCreateAOVoltageChan(task2, \"Dev1/ao0:1\", \"GalvoXY\", -10, 10, 10348, null)",
    "DAQmxCfgDigEdgeStartTrig(task2, \"/Dev1/PFI5\", 10280)",
};

// Keeps the order of the parts, which matters where the result is compared with recorded calls.
// The refusal test also uses it to merge lists of operation names.
std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The task number is a parameter because it depends on how many tasks the model created earlier.
// The expected start is 10000 Hz at a duty cycle of 0.5.
std::vector<std::string> SquareWave(int task) {
    const std::string t = "task" + std::to_string(task);
    return {"DAQmxCreateTask(\"\", out)",
            "DAQmxCreateCOPulseChanFreq(" + t + ", \"Dev1/ctr0\", \"Square_wave\", 10373, 10214, 0, 10000, 0.5)",
            "DAQmxCfgImplicitTiming(" + t + ", 10123, 100)"};
}
std::vector<std::string> DigitalOut(int task) {
    return {"DAQmxCreateTask(\"\", out)",
            "DAQmxCreateDOChan(task" + std::to_string(task) + ", \"/Dev1/port1/line2\", \"GP_digital_out\", 0)"};
}
// `range` is pasted in unquoted as two arguments, so "0, 5" becomes the channel's minimum 0 and
// maximum 5.
std::vector<std::string> DcOut(int task, const char* channel, const char* range) {
    return {"DAQmxCreateTask(\"\", out)", "DAQmxCreateAOVoltageChan(task" + std::to_string(task) + ", \"Dev1/" +
                                              channel + "\", \"Aux_DC_analogout\", " + range + ", 10348, null)"};
}

// `calls` is the whole record expected from construction, so an extra call fails the case just as
// a lacking one does.
struct ModelCase {
    const char* name;
    const char* product;
    bool supported;
    std::vector<std::string> calls;
};

TEST_F(DAQmxBoards, EachModelMakesItsCallsInOrder) {
    std::vector<std::string> galvo6343 = kResetAndGalvo6211;
    galvo6343[2] = "DAQmxCreateCOPulseChanTicks(task1, \"Dev1/ctr1\", \"Image_sync\", \"/Dev1/PFI8\", 10214, 0, 500, 500)";
    galvo6343[6] = "DAQmxCfgDigEdgeStartTrig(task2, \"/Dev1/PFI13\", 10280)";
    const std::vector<std::string> reset = {"DAQmxResetDevice(\"Dev1\")"};
    const ModelCase cases[] = {
        {"6211", "USB-6211", true, Joined({kResetAndGalvo6211, SquareWave(3), DigitalOut(4)})},
        {"6211 OEM", "USB-6211 (OEM)", true, Joined({kResetAndGalvo6211, SquareWave(3), DigitalOut(4)})},
        {"6343", "USB-6343", true, Joined({galvo6343, SquareWave(3), DigitalOut(4), DcOut(5, "ao2", "-10, 10")})},
        {"6343 OEM", "USB-6343 (OEM)", true, Joined({galvo6343, SquareWave(3), DigitalOut(4), DcOut(5, "ao2", "-10, 10")})},
        {"6001", "USB-6001", true, Joined({reset, DigitalOut(1), DcOut(2, "ao0", "-10, 10")})},
        {"6001 OEM", "USB-6001 (OEM)", true, Joined({reset, DigitalOut(1), DcOut(2, "ao0", "-10, 10")})},
        {"6008", "USB-6008", true, Joined({reset, DigitalOut(1), DcOut(2, "ao0", "0, 5")})},
        {"6008 OEM", "USB-6008 (OEM)", true, Joined({reset, DigitalOut(1), DcOut(2, "ao0", "0, 5")})},
        {"lower case is another model", "usb-6211", false, reset},
        {"unsupported", "USB-6009", false, reset},
    };
    for (const ModelCase& c : cases) {
        nicaiu::ResetAll();
        // The device lives for one iteration, so its tasks are cleared before the next ResetAll
        // restarts the simulation.
        const std::shared_ptr<ZoDAQmxDevice> device = Build(c.product);
        EXPECT_EQ(device->Supported(), c.supported) << c.name;
        EXPECT_EQ(CallTexts(), c.calls) << c.name;
        EXPECT_EQ(device->ProductType(), c.product);
    }
}

TEST_F(DAQmxBoards, DestroyingABoardStopsAndClearsItsTasks) {
    std::shared_ptr<ZoDAQmxDevice> device = Build("USB-6211");
    device->SetSquareWaveFrequency(100.0);
    // The counter, galvo, square wave and digital tasks; changing the frequency must not leave a
    // fifth behind.
    ASSERT_EQ(nicaiu::Tasks().size(), 4u);
    nicaiu::ClearCalls();
    device.reset();
    EXPECT_TRUE(nicaiu::Tasks().empty());
    const std::vector<std::string> calls = CallTexts();
    // One stop and one clear for each of the four tasks. The first and last calls show teardown
    // running from the newest task back to the oldest.
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.front(), "DAQmxStopTask(task4)");
    EXPECT_EQ(calls.back(), "DAQmxClearTask(task1)");
}

using Operation = std::function<void(ZoDAQmxDevice&)>;

// The keys are what the refusal lists are matched against, so a name must be spelled the same in
// both. Iteration follows the map's sorted order, not the order written here: ArmBurst comes
// first, and SetupPattern comes after the other setters.
const std::map<std::string, Operation>& Operations() {
    static const std::map<std::string, Operation> operations = {
        {"SetupPattern", [](ZoDAQmxDevice& d) {
             const ScanPattern p = MakePattern(4, 4);
             d.SetupPattern(&p, 0, nullptr);
         }},
        {"MoveToRasterStart", [](ZoDAQmxDevice& d) { d.MoveToRasterStart(); }},
        {"SetStaticPosition", [](ZoDAQmxDevice& d) { d.SetStaticPosition(0, 0); }},
        {"ArmBurst", [](ZoDAQmxDevice& d) { d.ArmBurst(); }},
        {"LoadUserWaveforms", [](ZoDAQmxDevice& d) {
             // For a 4 by 4 scan the buffers hold 2 x 4 = 8 and 2 x 4 x 4 = 32 values. The struct
             // just points into the vectors, which outlive the call.
             std::vector<double> line(8), raster(32);
             ScanWaveforms w{4, 4, line.data(), raster.data()};
             d.LoadUserWaveforms(&w);
         }},
        {"ConfigureAndStart", [](ZoDAQmxDevice& d) { d.ConfigureAndStart(0, true); }},
        {"StartBurstRaster", [](ZoDAQmxDevice& d) { d.StartBurstRaster(); }},
        {"SetClockMode", [](ZoDAQmxDevice& d) { d.SetClockMode(1); }},
        {"SetVoltageSafeguard", [](ZoDAQmxDevice& d) { d.SetVoltageSafeguard(5); }},
        {"WaitUntilDone", [](ZoDAQmxDevice& d) { d.WaitUntilDone(0.1); }},
        {"SetDigitalOut", [](ZoDAQmxDevice& d) { d.SetDigitalOut(true); }},
        {"SetSquareWaveFrequency", [](ZoDAQmxDevice& d) { d.SetSquareWaveFrequency(10); }},
        {"SetDCOutput", [](ZoDAQmxDevice& d) { d.SetDCOutput(1); }},
        {"SetDCOutputMax", [](ZoDAQmxDevice& d) { d.SetDCOutputMax(4); }},
        {"SetDCOutputMin", [](ZoDAQmxDevice& d) { d.SetDCOutputMin(0); }},
    };
    return operations;
}

TEST_F(DAQmxBoards, OperationsAModelLacksAreRefused) {
    const std::vector<std::string> galvo = {"SetupPattern", "MoveToRasterStart", "SetStaticPosition", "ArmBurst",
                                            "LoadUserWaveforms", "ConfigureAndStart", "StartBurstRaster",
                                            "SetClockMode", "SetVoltageSafeguard", "WaitUntilDone",
                                            "SetSquareWaveFrequency"};
    const std::vector<std::string> dc = {"SetDCOutput", "SetDCOutputMax", "SetDCOutputMin"};
    // SetDigitalOut is refused by the unsupported model alone, and the 6343 refuses nothing.
    const std::map<std::string, std::vector<std::string>> lacking = {
        {"USB-6211", dc},
        {"USB-6343", {}},
        {"USB-6001", galvo},
        {"USB-6008", galvo},
        {"USB-6009", Joined({galvo, dc, {"SetDigitalOut"}})},
    };
    for (const auto& [product, refused] : lacking) {
        nicaiu::ResetAll();
        const std::shared_ptr<ZoDAQmxDevice> device = Build(product);
        for (const auto& [name, operation] : Operations()) {
            const bool lacks = std::find(refused.begin(), refused.end(), name) != refused.end();
            const Outcome outcome = OutcomeOf([&] { operation(*device); });
            if (lacks) {
                EXPECT_EQ(outcome, WithDetail(CAPABILITY_NOT_SUPPORTED, "")) << product << " " << name;
            } else {
                // Other failures are accepted here: the operations run one after another on the
                // same device, some before the setup they would normally follow, so this checks
                // only that the model doesn't disown the operation.
                EXPECT_NE(outcome.code, CAPABILITY_NOT_SUPPORTED) << product << " " << name;
            }
        }
    }
}

TEST_F(DAQmxBoards, ResetIsTriedTenTimes) {
    nicaiu::Plug("USB-6211", "Dev1", 5);
    // Nine failures leave the tenth attempt to succeed, the last one allowed.
    nicaiu::FailResets("Dev1", 9);
    EXPECT_EQ(OutcomeOf([&] { MakeDAQmxDevice(*controller, DeviceInfo{"USB-6211", "Dev1", 5}); }), kSucceeded);
    EXPECT_EQ(nicaiu::CallCount("DAQmxResetDevice"), 10u);
    nicaiu::ClearCalls();
    // One failure more uses up all ten attempts, and the error carries no DAQmx text.
    nicaiu::FailResets("Dev1", 10);
    EXPECT_EQ(OutcomeOf([&] { MakeDAQmxDevice(*controller, DeviceInfo{"USB-6211", "Dev1", 5}); }),
              Bare(DEVICE_RESET_FAILED));
    EXPECT_EQ(CallTexts(), std::vector<std::string>(10, "DAQmxResetDevice(\"Dev1\")"));  // nothing built
}

struct ConstructionFailure {
    const char* function;
    int nth;  // which call of it fails
    Outcome expected;
};

// Uses the 6343 because it builds all five tasks, so one product reaches every kind of
// construction step.
TEST_F(DAQmxBoards, ConstructionFailuresHaveTheirCodeAndForm) {
    const int32_t s = nicaiu::SIM_ERR_BAD_VALUE;
    const std::string text = "Value is not supported by this device.(-250103)";
    // `nth` selects the task when a function serves several: DAQmxCreateTask call 3 is the square
    // wave, 4 the digital line, 5 the DC output. Galvo and DC failures carry the DAQmx text,
    // square wave and digital ones are bare. A failed digital channel reports the task creation
    // code, unlike the other channels.
    const ConstructionFailure cases[] = {
        {"DAQmxCreateTask", 1, WithDetail(DEVICE_TASK_CREATE_FAILED, text, s)},   // galvo counter
        {"DAQmxCreateCOPulseChanTicks", 1, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
        {"DAQmxCfgImplicitTiming", 1, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
        {"DAQmxCreateAOVoltageChan", 1, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
        {"DAQmxCfgDigEdgeStartTrig", 1, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
        {"DAQmxCreateTask", 3, Bare(DEVICE_TASK_CREATE_FAILED)},                  // square wave
        {"DAQmxCreateCOPulseChanFreq", 1, Bare(DEVICE_CONFIGURE_FAILED)},
        {"DAQmxCfgImplicitTiming", 2, Bare(DEVICE_CONFIGURE_FAILED)},
        {"DAQmxCreateTask", 4, Bare(DEVICE_TASK_CREATE_FAILED)},                  // digital out
        {"DAQmxCreateDOChan", 1, Bare(DEVICE_TASK_CREATE_FAILED)},
        {"DAQmxCreateTask", 5, WithDetail(DEVICE_TASK_CREATE_FAILED, text, s)},   // DC out
        {"DAQmxCreateAOVoltageChan", 2, WithDetail(DEVICE_CONFIGURE_FAILED, text, s)},
    };
    for (const ConstructionFailure& c : cases) {
        nicaiu::ResetAll();
        nicaiu::Plug("USB-6343", "Dev1", 9);
        // The last argument is how many calls to let through first, so `nth` 3 skips 2 and fails
        // the third.
        nicaiu::FailNext(c.function, s, 1, "", c.nth - 1);
        EXPECT_EQ(OutcomeOf([&] { MakeDAQmxDevice(*controller, DeviceInfo{"USB-6343", "Dev1", 9}); }), c.expected)
            << c.function << " #" << c.nth;
        // With the fifth DAQmxCreateTask failing, four tasks already exist and must be gone once
        // the exception has left construction.
        EXPECT_TRUE(nicaiu::Tasks().empty()) << "the tasks of an abandoned board are cleared: " << c.function;
    }
}

}  // namespace
}  // namespace zolvo::test
