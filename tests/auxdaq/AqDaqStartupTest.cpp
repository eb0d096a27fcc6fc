// The digitizer interface's construction: the driver binding, the VISA search, the worker's
// start-up against the simulated driver's call log, and every way the start-up can fail.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/auxdaq/AqRig.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo::aqtest {
namespace {

// Each test arranges the simulated instrument and the data files first, then calls Select on an
// AqRig, which runs the whole start-up and returns either an empty error or the reason it failed.
// Success is judged from the simulator's call log, failure from the returned error together with a
// null daq and the number of sessions closed. The simulator's settings outlast a rig, so the table
// tests that arrange it reset it before each case. Destroying the rig's daq ends the session, so
// checks on the teardown come after that.
constexpr const char* kFirstResource = "PXI3::0::0::INSTR";

// RTLD_NOLOAD gives a handle only if the module is already in the process and never loads it. That
// handle still adds a reference, so it is closed again; otherwise the probe itself would keep the
// driver mapped.
bool IsLoaded(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module) dlclose(module);
    return module != nullptr;
}

class AqStartupTest : public AqSimTest {};

// Ties the library's own choice of driver to the path compiled into the tests, which other tests
// here pass explicitly.
TEST_F(AqStartupTest, TheLibraryLoadsTheBuildTreesSimulatedDriver) {
    EXPECT_EQ(platform::AuxDigitizerDriverPath(), AQSSOCT_SIM_PATH);
}

// The worked example of the defaults file, checked call by call.
TEST_F(AqStartupTest, GoldenStartupSequence) {
    // The fields reappear in the calls below: 2048 as record length, 2048 as A-scan length, 0 as
    // the 0.5 range of Channel1, 500 as A-scans per image and 1 as the trigger edge (1, 0). The
    // four delays 10 20 30 40 become the trigger (0.5, 10, 20) and the sums 10 + 30 = 40 and 20 +
    // 40 = 60.
    WriteText(DataFolder() / "acq_defaults.txt", "2048 2048 0 10 20 30 40 500 1\n");
    // The window files must have the A-scan length of the defaults file, or the start-up skips
    // loading them.
    WriteWindows(2048);
    AqRig rig(16.0);
    ASSERT_EQ(rig.Select(), ZoErrorMessage());
    EXPECT_EQ(rig.daq->GetDescription(), kFirstResource);
    // The comparison is exact, so an added, missing or reordered call fails. The VISA list and
    // manager are closed before the session opens, and the calibration query comes last, once
    // everything is configured.
    const std::vector<std::string> expected = {
        "viOpenDefaultRM()",
        "viFindRsrc(\"PXI?*::INSTR\")",
        "viFindNext()",
        "viClose(list)",
        "viClose(manager)",
        "AqSsoct_InitWithOptions(\"PXI3::0::0::INSTR\", 0, 0, \"Simulate=false, DriverSetup= Model=SA220P\")",
        "AqSsoct_ConfigureChannel(\"Channel1\", 0.5, 0)",
        "AqSsoct_ConfigureChannel(\"Channel2\", 2.5, 0)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150015, 1)",
        "AqSsoct_SetAttributeViBoolean(\"\", 1150032, 0)",
        "AqSsoct_SetAttributeViString(\"ControlIO1\", 1150042, \"Out-AScanSync\")",
        "AqSsoct_SetAttributeViString(\"ControlIO2\", 1150042, \"In-BScanSync\")",
        "AqSsoct_SetAttributeViString(\"ControlIO3\", 1150042, \"In-CScanSync\")",
        "AqSsoct_AScanAbort()",
        "AqSsoct_AScanConfigure(2048, 1, 1, 0)",
        "AqSsoct_ImageConfigure(8, 2048, 500, 0, 1, 10, 0, 2)",
        "AqSsoct_QueryMinDataMemory(8, 16, 500)",
        "AqSsoct_AScanConfigureTrigger(0.5, 10, 20)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150002, 40)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150003, 60)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150026, 0)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150029, 1)",
        "AqSsoct_ProcessingLoadFftWindow(0, 4096)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150029, 2)",
        "AqSsoct_ProcessingLoadFftWindow(1, 4096)",
        "AqSsoct_SetAttributeViInt32(\"\", 1150029, 2)",
        "AqSsoct_GetAttributeViBoolean(\"\", 1150034)",
        "AqSsoct_SelfCalibrate()",
    };
    EXPECT_EQ(CallTexts(), expected);

    // Both windows went in interleaved: A[0], B[0], A[1], B[1], ...
    std::vector<int16_t> window(4096);
    // The return value is the number of values held, two windows of 2,048 each; it is -1 when no
    // window was loaded.
    ASSERT_EQ(AqSim_FftWindow(1, window.data(), 4096), 4096);
    EXPECT_EQ((std::vector<int16_t>(window.begin(), window.begin() + 4)), (std::vector<int16_t>{500, -500, 501, -501}));
    // Index 4095 is odd, so it is the last entry of the second window, B[2047] = -2547.
    EXPECT_EQ(window[4095], -(500 + 2047));
    // The buffer took the image the driver lays out: 500 A-scans of 2,048 samples.
    EXPECT_EQ(rig.buffer.AscansPerImage(), 500);
    EXPECT_EQ(rig.buffer.SamplesPerImage(), 500 * 2048);
    // One image takes 500 x 2,048 samples of 2 bytes, 2,048,000 bytes, so 16 MiB holds 8 whole
    // images and the rest stays unused.
    EXPECT_EQ(rig.buffer.image_slots.load(), 8u);

    // Remembering the log position limits the next comparison to the teardown, whose one and only
    // call must be the close. No wait follows the reset because the worker has to be finished when
    // it returns.
    const int64_t before_teardown = AqSimLog_Count();
    rig.daq.reset();
    EXPECT_EQ(CallTexts(before_teardown), std::vector<std::string>{"AqSsoct_close()"});
    EXPECT_EQ(AqSim_SessionOpen(), 0);
    EXPECT_EQ(AqSimVisa_OpenObjects(), 0);
}

TEST_F(AqStartupTest, EveryCallIsMadeOnTheOneWorkerThreadOnTheOpenSession) {
    {
        // The rig lives in its own scope so that the log read afterwards also holds the close, and
        // no worker is still adding to it.
        AqRig rig;
        ASSERT_EQ(rig.Select(), ZoErrorMessage());
        rig.Device().ImagingControl(-1);
        rig.Device().ConfigTrigDelays(1, 2, 3, 4);
        rig.Device().ImagingControl(0);
        rig.Drain();
    }
    const std::vector<AqSimCall> calls = Calls();
    ASSERT_GT(calls.size(), 30u);
    const int64_t worker = calls.front().thread;
    EXPECT_NE(worker, ThisThread());
    uint32_t session = 0;
    for (const AqSimCall& call : calls) {
        EXPECT_EQ(call.thread, worker) << CallText(call);
        // VISA calls do not run on the instrument session, and the open call only creates it, so
        // neither is compared. The first other driver call sets the session that the rest must
        // match.
        if (std::string(call.function).rfind("AqSsoct_", 0) != 0 ||
            std::string(call.function) == "AqSsoct_InitWithOptions")
            continue;
        if (session == 0) session = call.session;
        EXPECT_EQ(call.session, session) << CallText(call);
    }
    // Zero doubles as the mark for no session seen yet, so this also catches a log in which every
    // call carried session 0.
    EXPECT_NE(session, 0u);
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_close"), 1);
}

// The driver is loaded from its path and every entry point resolved before anything is
// called; a failure frees the driver again.
TEST_F(AqStartupTest, DriverBindingFailures) {
    const std::string missing = std::string(AQSSOCT_SIM_PATH) + ".absent";
    struct Case {
        std::string driver;
        ZoErrorMessage failure;
    } cases[] = {
        {missing, {AUX_DAQ_LIBRARY_NOT_FOUND, missing, 0}},
        {AQSSOCT_WITHOUT_1, {AUX_DAQ_FUNCTION_MISSING, "AqSsoct_InitWithOptions", 0}},
        {AQSSOCT_WITHOUT_10, {AUX_DAQ_FUNCTION_MISSING, "AqSsoct_SetAttributeViReal64", 0}},
        {AQSSOCT_WITHOUT_20, {AUX_DAQ_FUNCTION_MISSING, "AqSsoct_GetAttributeViSession", 0}},
    };
    // Taken before any rig exists, so a worker thread left behind by a failed construction shows
    // up in the final count.
    const size_t threads = test::ThreadCount();
    for (const Case& c : cases) {
        AqRig rig;
        // Cleared after the rig is built, so the count below covers Select alone.
        AqSimLog_Clear();
        EXPECT_EQ(rig.Select(c.driver), c.failure) << c.driver;
        EXPECT_EQ(rig.daq, nullptr);
        // A module still mapped here would mean the failure path kept its reference to the driver.
        EXPECT_FALSE(IsLoaded(c.driver)) << c.driver;
        EXPECT_EQ(AqSimLog_Count(), 0) << "nothing is called before every entry point is there";
    }
    EXPECT_EQ(test::ThreadCountSettledAt(threads), threads);
}

TEST_F(AqStartupTest, VisaSearch) {
    // The opened field is null where no device may result. With several matches the last one wins:
    // PXI3 and PXI7 give PXI7. The scribbling VISA overwrites the name buffer on the failing
    // viFindNext, so a name may be taken only after a call that succeeded.
    struct Case {
        const char* name;
        const char* resources;
        bool clobber;
        const char* visa;
        ZoErrorMessage failure;
        const char* opened;
    } cases[] = {
        {"VISA missing", kFirstResource, false, "/nonexistent/libAqLio_64.so",
         {AUX_DAQ_LIBRARY_NOT_FOUND, "Exited AqDAQ worker thread due to error.", 0}, nullptr},
        {"no instrument", "", false, visa::kLibraryName,
         {PCIE_DEVICE_OPEN_FAILED, "Auxiliary DAQ session initialization failed.", 0}, nullptr},
        {"nothing matches", "USB0::0x1234::INSTR\nPXI::INSTR", false, visa::kLibraryName,
         {PCIE_DEVICE_OPEN_FAILED, "Auxiliary DAQ session initialization failed.", 0}, nullptr},
        {"two instruments: the last found", "PXI3::0::0::INSTR\nPXI7::0::0::INSTR", false, visa::kLibraryName, {},
         "PXI7::0::0::INSTR"},
        {"a VISA that scribbles when the list ends", "PXI3::0::0::INSTR\nPXI7::0::0::INSTR", true,
         visa::kLibraryName, {}, "PXI7::0::0::INSTR"},
        {"others skipped", "GPIB0::1::INSTR\nPXI12::3::INSTR\nTCPIP::1.2.3.4::INSTR", false, visa::kLibraryName,
         {}, "PXI12::3::INSTR"},
    };
    for (const Case& c : cases) {
        // The resource list and the clobber setting are made after the reset, which would
        // otherwise undo them.
        AqSim_Reset();
        AqSimVisa_SetResources(c.resources);
        AqSimVisa_SetClobberOnFailure(c.clobber ? 1 : 0);
        AqRig rig;
        EXPECT_EQ(rig.Select(AQSSOCT_SIM_PATH, c.visa), c.failure) << c.name;
        if (c.opened) {
            ASSERT_NE(rig.daq, nullptr) << c.name;
            EXPECT_EQ(rig.daq->GetDescription(), c.opened) << c.name;
        }
        // Destroys the device before the open objects are counted; for the failed cases the
        // pointer is already null and this does nothing.
        rig.daq.reset();
        EXPECT_EQ(AqSimVisa_OpenObjects(), 0) << c.name << ": every manager and list is closed";
        EXPECT_EQ(AqSim_SessionOpen(), 0) << c.name;
    }
}

// Failures of the start-up after the session is open: reported as the construction's failure,
// and the session is closed exactly once.
TEST_F(AqStartupTest, StartupFailures) {
    // A missing window file ends the worker with the general exit text, while a missing defaults
    // file has a text of its own; both carry FILE_OPEN_FAILED.
    const ZoErrorMessage exited_on_missing_file(FILE_OPEN_FAILED, "Exited AqDAQ worker thread due to error.", 0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        ZoErrorMessage failure;
        // Expected number of session closes: 0 only where the open itself was refused and there is
        // nothing to close, else 1.
        int64_t closes;
    } cases[] = {
        {"open refused", [] { AqSim_InjectStatus("AqSsoct_InitWithOptions", AQSIM_ERROR_RESOURCE_BUSY, 1); },
         {PCIE_DEVICE_OPEN_FAILED, "Auxiliary DAQ session initialization failed.", 0}, 0},
        {"defaults file missing", [] { RemoveDataFile("acq_defaults.txt"); },
         {FILE_OPEN_FAILED, "Could not open default parameters file. Installation was incomplete.", 0}, 1},
        {"first window file missing", [] { RemoveDataFile("PrimTrig.bin"); }, exited_on_missing_file, 1},
        {"second window file missing", [] { RemoveDataFile("SecoTrig.bin"); }, exited_on_missing_file, 1},
        {"channel refused", [] { AqSim_InjectStatus("AqSsoct_ConfigureChannel", AQSIM_ERROR_BAD_ARGUMENT, 1); },
         {AUX_DAQ_FUNCTION_ERROR, "AqSsoct code -3005: Bad argument.", AQSIM_ERROR_BAD_ARGUMENT}, 1},
        {"image configuration refused",
         [] { AqSim_InjectStatus("AqSsoct_ImageConfigure", AQSIM_ERROR_NOT_CONFIGURED, 1); },
         {AUX_DAQ_FUNCTION_ERROR, "AqSsoct code -3003: Acquisition is not configured.", AQSIM_ERROR_NOT_CONFIGURED},
         1},
        {"calibration fails",
         [] { AqSim_InjectStatus("AqSsoct_SelfCalibrate", AQSIM_ERROR_CALIBRATION_REQUIRED, 1); },
         {AUX_DAQ_FUNCTION_ERROR, "AqSsoct code -1074116603: Calibration required.",
          AQSIM_ERROR_CALIBRATION_REQUIRED},
         1},
        {"a status without text", [] { AqSim_InjectStatus("AqSsoct_SelfCalibrate", -42, 1); },
         {AUX_DAQ_FUNCTION_ERROR, "AqSsoct code -42 (no message available)", -42}, 1},
        {"an image the area cannot hold", [] { AqSim_SetMemoryQuery(0, int64_t{1} << 40); },
         {INVALID_ARGUMENTS, "Image memory reported by the driver does not fit the image slots.", 0}, 1},
    };
    for (const Case& c : cases) {
        // The order matters: the reset drops the last case's fault, then good files are written,
        // and only then does arrange break one thing. Writing the files after arrange would bring
        // back the one it removed.
        AqSim_Reset();
        WriteDefaults(Defaults{});
        WriteWindows(kAscanLength);
        c.arrange();
        {
            // The rig is destroyed before the closes are counted, so a second close from its
            // teardown would be noticed.
            AqRig rig;
            EXPECT_EQ(rig.Select(), c.failure) << c.name;
            EXPECT_EQ(rig.daq, nullptr) << c.name;
        }
        EXPECT_EQ(AqSimLog_CountOf("AqSsoct_close"), c.closes) << c.name;
        EXPECT_EQ(AqSim_SessionOpen(), 0) << c.name;
    }
}

// The instrument cannot say whether it needs a calibration: it is calibrated, and only the
// calibration's own failure is an error.
TEST_F(AqStartupTest, AFailedCalibrationQueryCalibrates) {
    // With no calibration required, the one SelfCalibrate expected below can come only from the
    // failed query. The fault covers a single call, so the next query is answered normally.
    AqSim_SetCalibrationRequired(0);
    AqSim_InjectStatus("AqSsoct_GetAttributeViBoolean", AQSIM_ERROR_BAD_ARGUMENT, 1);
    AqRig rig;
    ASSERT_EQ(rig.Select(), ZoErrorMessage());
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_SelfCalibrate"), 1);
    // Asked again, it answers that none is needed.
    rig.Device().ImagingControl(-1);
    // Starting imaging asks again, which makes two queries in all: the start-up's and this one.
    rig.Drain();
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_GetAttributeViBoolean"), 2);
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_SelfCalibrate"), 1);
}

TEST_F(AqStartupTest, AnUnterminatedVendorTextIsCutAtTheBuffer) {
    AqSim_SetUnterminatedErrorText(1);
    AqSim_InjectStatus("AqSsoct_SelfCalibrate", AQSIM_ERROR_BAD_ARGUMENT, 1);
    AqRig rig;
    const ZoErrorMessage failure = rig.Select();
    EXPECT_EQ(failure.code, AUX_DAQ_FUNCTION_ERROR);
    const std::string prefix = "AqSsoct code -3005: ";
    // An assertion, not an expectation, because substr below throws when the text is shorter than
    // the prefix.
    ASSERT_EQ(failure.detail.rfind(prefix, 0), 0u) << failure.detail;
    // The vendor part is exactly 255 characters, what a 256-character buffer holds with one place
    // kept for the terminator.
    EXPECT_EQ(failure.detail.size(), prefix.size() + 255);
    EXPECT_EQ(failure.detail.substr(prefix.size(), 13), "Bad argument.");
}

TEST_F(AqStartupTest, WindowsOfAnotherLengthAreLeftAsTheDigitizerHasThem) {
    // Half the A-scan length: the files can be read but do not fit, which is no error and leaves
    // both windows unloaded, reported as -1.
    WriteWindows(kAscanLength / 2);
    AqRig rig;
    ASSERT_EQ(rig.Select(), ZoErrorMessage());
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_ProcessingLoadFftWindow"), 0);
    EXPECT_EQ(AqSim_FftWindow(0, nullptr, 0), -1);
    EXPECT_EQ(AqSim_FftWindow(1, nullptr, 0), -1);
}

// A short or malformed defaults file is no error: the value that fails reads 0, those after it
// keep the worker's own defaults (10 A-scans, trigger edge 0).
TEST_F(AqStartupTest, ShortAndMalformedDefaultsFiles) {
    // In the third case reading stops at x: the third value becomes 0, giving 0.5 for Channel1,
    // and the 32 and 1 further on are never read, so the image has 10 A-scans and the edge stays
    // (0, 0). In the complete first case, edge 2 gives (0, 1).
    struct Case {
        const char* text;
        const char* channel1;
        const char* ascan_configure;
        const char* image_configure;
    } cases[] = {
        {"512 256 1 1 2 3 4 32 2", "AqSsoct_ConfigureChannel(\"Channel1\", 2.5, 0)", "AqSsoct_AScanConfigure(512, 1, 0, 1)",
         "AqSsoct_ImageConfigure(8, 256, 32, 0, 1, 10, 0, 2)"},
        {"512 256 1", "AqSsoct_ConfigureChannel(\"Channel1\", 2.5, 0)", "AqSsoct_AScanConfigure(512, 1, 0, 0)",
         "AqSsoct_ImageConfigure(8, 256, 10, 0, 1, 10, 0, 2)"},
        {"512 256 x 1 2 3 4 32 1", "AqSsoct_ConfigureChannel(\"Channel1\", 0.5, 0)",
         "AqSsoct_AScanConfigure(512, 1, 0, 0)", "AqSsoct_ImageConfigure(8, 256, 10, 0, 1, 10, 0, 2)"},
    };
    for (const auto& c : cases) {
        AqSim_Reset();
        WriteText(DataFolder() / "acq_defaults.txt", c.text);
        AqRig rig;
        ASSERT_EQ(rig.Select(), ZoErrorMessage()) << c.text;
        const std::vector<std::string> calls = CallTexts();
        // Only the presence of the three calls is checked, not their order, which the golden
        // sequence covers.
        for (const char* expected : {c.channel1, c.ascan_configure, c.image_configure})
            EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << c.text << ": " << expected;
    }
}

}  // namespace
}  // namespace zolvo::aqtest
