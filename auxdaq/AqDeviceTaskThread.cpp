/*
 * Runs the instrument as a small state machine on one thread: Run reports the start-up result,
 * then Loop repeats RunOnce, which fetches an image, serves one queued task or does both.
 * `imaging` decides whether to fetch, `burst_countdown` when to stop (-1 is no limit, 0 is stop
 * now), and `settings` holds what ConfigureAcquisition last applied in full. Vendor failures are
 * thrown by Check; during start-up they reach the creator, while in the loop they end in
 * RecoverFromFailure. ConfigureAcquisition must come before window tables are loaded, because
 * their length is checked against the stored settings.
 */
#include "auxdaq/AqDeviceTaskThread.h"

#include <array>
#include <fstream>
#include <limits>
#include <locale>
#include <memory>
#include <utility>

#include "auxdaq/AqDAQ.h"
#include "auxdaq/AqDeviceTasks.h"
#include "auxdaq/AqImageBuffer.h"
#include "auxdaq/VisaLibrary.h"
#include "core/ArrayPairFile.h"
#include "core/SharedDefinitions.h"

namespace zolvo {
namespace {

constexpr const char* kExitedText = "Exited AqDAQ worker thread due to error.";
constexpr const char* kUnknownSetupText = "Unknown error during setup of AqDAQ worker thread.";
constexpr const char* kNoChannel = "";
// Used both in the driver's memory query and in taking the header off its answer, so the two must
// stay equal.
constexpr int32_t kHeaderSamples = 16;

// An unknown mode is not rejected: it gets format 8, as the default mode 6 does. AqImageBuffer
// files formats 0 and 6 as signed samples and the rest as unsigned.
int32_t FormatCodeFor(int32_t pipeline_mode) {
    if (pipeline_mode == 1) return 0;
    if (pipeline_mode == 8 || pipeline_mode == 9) return 6;
    return 8;
}

// Sums of two settings as the 32-bit attribute takes them, wrapping instead of overflowing.
int32_t WrappedSum(int32_t a, int32_t b) {
    // The sum is exact in 64 bits and then keeps its low 32: 2147483647 + 1 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(int64_t{a} + int64_t{b}));
}

// The driver's image memory less its header: the samples of one image, which the slots must hold.
int32_t SamplesInMemory(int64_t memory) {
    const int64_t samples = memory - kHeaderSamples;
    // A report of 16 or less leaves no samples. The upper bound keeps the byte count of two-byte
    // samples within int32. A report of 20496 gives 20480 samples.
    if (samples <= 0 || samples > std::numeric_limits<int32_t>::max() / 2)
        throw ZOception::invalid_arguments("Image memory reported by the driver does not fit the image slots.");
    return static_cast<int32_t>(samples);
}

}  // namespace

// Called from the body, when every member is initialised, because Run starts using them at once on
// the new thread.
AqDeviceTaskThread::AqDeviceTaskThread(AqDAQ* owner) : daq(owner) { StartWorkerWithHandshake(); }

AqDeviceTaskThread::~AqDeviceTaskThread() {
    // Tasks queued before the exit still run, one after another, without fetches between them.
    exit_posted.store(true);
    try {
        StopWorker(std::make_unique<ExitAcqirisThreadTask>(), /*front=*/false);
    } catch (const std::bad_alloc&) {
        JoinWorker();  // no exit task could be made: a stop request ends the loop as well
    }
}

const AqSsoctApi& AqDeviceTaskThread::Api() const { return daq->Api(); }

AqImageBuffer& AqDeviceTaskThread::Sink() const { return daq->Sink(); }

ZoErrorMessage AqDeviceTaskThread::VendorError(aqssoct::Session session, aqssoct::Status status) const {
    std::array<char, 256> text{};
    const std::string prefix = "AqSsoct code " + std::to_string(status);
    // When the driver has no text for the status, the number alone is reported. The status also
    // travels as native code, which RecoverFromFailure compares.
    if (Api().AqSsoct_error_message(session, status, text.data()) != 0)
        return ZoErrorMessage(AUX_DAQ_FUNCTION_ERROR, prefix + " (no message available)", status);
    text.back() = '\0';  // the driver may fill the whole buffer
    return ZoErrorMessage(AUX_DAQ_FUNCTION_ERROR, prefix + ": " + text.data(), status);
}

void AqDeviceTaskThread::Check(const AqTaskContext& context, aqssoct::Status status) const {
    // Any non-zero status throws, positive ones included, so a series of checked calls stops at
    // the first failure and the later settings are not sent.
    if (status != 0) throw VendorError(context.session, status);
}

// ---- The thread's body ----

void AqDeviceTaskThread::Run(std::stop_token stop) {
    AqTaskContext context{{*this}, *this};
    bool session_open = false;
    // The vendor session is closed on every way out once it is open.
    struct SessionCloser {
        // References, not copies: StartUp fills in the session and the flag after this object is
        // made, and the destructor must see their final values.
        const AqSsoctApi& api;
        const AqTaskContext& context;
        const bool& open;
        ~SessionCloser() {
            if (open) api.AqSsoct_close(context.session);
        }
    } const closer{Api(), context, session_open};
    try {
        StartUp(context, session_open);
    } catch (...) {
        SetStartupResult(startup_promise, StartupFailureFromCurrentException(kExitedText, kUnknownSetupText));
        return;
    }
    // StartUp has stored `resource_name` by now, so the creator can read it as soon as it sees
    // this result.
    SetStartupResult(startup_promise, ZoErrorMessage(NO_ERROR, resource_name, 0));
    Loop(std::move(stop), context);
    // The loop can end while imaging; left set, the flag would go on blocking operations such as
    // ResizeBuffer.
    Sink().SetAcquiring(false);
}

void AqDeviceTaskThread::StartUp(AqTaskContext& context, bool& session_open) {
    std::string resource;
    if (const int32_t found = FindVisaResource(daq->Visa(), resource); found != NO_ERROR)
        throw static_cast<ZoErr>(found);
    if (Api().AqSsoct_InitWithOptions(resource.c_str(), 0, 0, kOpenOptions, &context.session) != 0)
        throw ZoErrorMessage(PCIE_DEVICE_OPEN_FAILED, "Auxiliary DAQ session initialization failed.");
    // Set after the open succeeds but before configuration: a failed open closes nothing, while a
    // failure in any later step still closes the session.
    session_open = true;
    LoadDefaults(context);
    SelfCalibrate(context);
    resource_name = std::move(resource);
}

void AqDeviceTaskThread::Loop(std::stop_token stop, AqTaskContext& context) {
    while (!stop.stop_requested()) {
        try {
            RunOnce(stop, context);
        } catch (...) {
            RecoverFromFailure(context);
        }
    }
}

void AqDeviceTaskThread::RunOnce(std::stop_token stop, AqTaskContext& context) {
    bool serve_task = true;
    // Once the exit is posted, every round goes straight to the queue. A relaxed read is enough,
    // since seeing the flag a round late costs only one more fetch.
    if (imaging && !exit_posted.load(std::memory_order_relaxed)) {
        int32_t fetched = NO_IMAGE_AVAILABLE;
        try {
            fetched = Sink().FetchImage(Api().AqSsoct_FetchImageInt16, context.session, burst_countdown,
                                        settings.channel);
        } catch (...) {
            // A fetch that keeps failing must not keep the tasks (the host's stop among them)
            // from running: it counts as a fetch that found no image.
            RecoverFromFailure(context);
        }
        // FetchImage also returns NO_IMAGE_AVAILABLE after filing an image whose number is a
        // multiple of its task interval, so a steady stream of images cannot starve the queue.
        serve_task = !imaging || fetched == NO_IMAGE_AVAILABLE;
    }
    if (serve_task) ServeOneTask(stop, context);
    // FetchImage counts a burst down: 3 becomes 2, 1, then 0 after the third image, and imaging
    // stops here. StopImaging sets -1 before it calls the driver, so a failed abort is not
    // repeated each round.
    if (burst_countdown == 0) StopImaging(context);
}

void AqDeviceTaskThread::ServeOneTask(std::stop_token stop, AqTaskContext& context) {
    std::unique_ptr<ZoTask> task;
    // Not imaging, there is nothing to do until a task or the stop comes.
    const auto wait = imaging ? std::optional(kTaskWait) : std::nullopt;
    // A wait that ends without a task just ends the round. While imaging, the short wait also
    // paces the polling when no image is ready.
    if (WaitForTask(std::move(stop), task, wait) == TaskOrigin::Task) task->Execute(context);
}

void AqDeviceTaskThread::RecoverFromFailure(AqTaskContext& context) noexcept {
    try {
        try {
            // Rethrows the exception being handled to sort it by type, so this may only be called
            // from a catch block. The outer handler also takes a failing recalibration, which
            // keeps the noexcept promise. The failed operation itself is not retried.
            throw;
        } catch (const ZoErrorMessage& failure) {
            if (failure.native_code == aqssoct::kCalibrationRequired) SelfCalibrate(context);
        }
    } catch (...) {
        // Swallowed: nobody waits for the result of a task or a fetch.
    }
}

// ---- Start-up configuration ----

void AqDeviceTaskThread::LoadDefaults(AqTaskContext& context) {
    std::ifstream file(DataFolder() / kDefaultsFile);
    if (!file)
        throw ZoErrorMessage(FILE_OPEN_FAILED, "Could not open default parameters file. Installation was incomplete.");
    // Numbers then parse the same way whatever global locale the host has set.
    file.imbue(std::locale::classic());
    // A short or malformed file is no error: the value that fails reads 0 and those after it
    // keep these, the worker's own defaults.
    std::array<int32_t, 9> v{2048, 2048, 0, 0, 0, 0, 0, 10, 0};
    // With the text "1024 4096 x", v[0] is 1024, v[1] is 4096, v[2] becomes 0, and the rest keep
    // their defaults, such as 10 in v[7].
    for (int32_t& value : v) file >> value;
    file.close();

    const AqSsoctApi& api = Api();
    const aqssoct::Session s = context.session;
    Check(context, api.AqSsoct_ConfigureChannel(s, "Channel1", v[2] != 0 ? 2.5 : 0.5, 0.0));
    Check(context, api.AqSsoct_ConfigureChannel(s, "Channel2", 2.5, 0.0));
    Check(context, api.AqSsoct_SetAttributeViInt32(s, kNoChannel, aqssoct::kAttributeMode, 1));
    Check(context, api.AqSsoct_SetAttributeViBoolean(s, kNoChannel, aqssoct::kAttributeInvert, 0));
    Check(context, api.AqSsoct_SetAttributeViString(s, "ControlIO1", aqssoct::kAttributeControlIo, "Out-AScanSync"));
    Check(context, api.AqSsoct_SetAttributeViString(s, "ControlIO2", aqssoct::kAttributeControlIo, "In-BScanSync"));
    Check(context, api.AqSsoct_SetAttributeViString(s, "ControlIO3", aqssoct::kAttributeControlIo, "In-CScanSync"));
    // Also stores the settings, which LoadWindowFunctions below depends on for its length check.
    ConfigureAcquisition(context, {.pipeline_mode = 6,
                                   .channel = 0,
                                   .ascan_config = v[0],
                                   .ascan_length = v[1],
                                   .ascans_per_image = v[7],
                                   .image_option = 0,
                                   .trigger_edge = v[8]});
    // The file holds the trigger values in the order c, d, a, b.
    ConfigTrigDelays(context, v[5], v[6], v[3], v[4]);
    Check(context, api.AqSsoct_SetAttributeViInt32(s, kNoChannel, aqssoct::kAttributeTriggerSource, 0));
    // State 1 is what WriteWindowFunction sets to turn windows off. It comes before the tables,
    // because loading one switches to state 2.
    Check(context, api.AqSsoct_SetAttributeViInt32(s, kNoChannel, aqssoct::kAttributeWindowState, 1));
    LoadWindowFunctions(context);
}

void AqDeviceTaskThread::LoadWindowFunctions(AqTaskContext& context) {
    // Only bit 0 of the number picks the window: 4 loads window 0 and 5 loads window 1.
    const std::pair<const char*, int32_t> windows[] = {{"PrimTrig.bin", 4}, {"SecoTrig.bin", 5}};
    for (const auto& [file, which] : windows) {
        std::vector<int16_t> first, second;
        ReadArrayPair(first, second, DataFolder() / file);
        try {
            WriteWindowFunction(context, which, first, second);
        } catch (const ZoErrorMessage& failure) {
            // Tables of another length leave this window and the next as the digitizer has them.
            if (failure.code == INVALID_ARGUMENTS) return;
            // A vendor failure is passed on and fails the start-up.
            throw;
        }
    }
}

void AqDeviceTaskThread::SelfCalibrate(AqTaskContext& context) {
    aqssoct::Boolean required = 1;
    const aqssoct::Status query = Api().AqSsoct_GetAttributeViBoolean(context.session, kNoChannel,
                                                                       aqssoct::kAttributeCalibrationRequired, &required);
    // A query that fails counts as "required": the calibration runs, and only its own failure
    // is an error.
    if (query == 0 && required == 0) return;
    Sink().PostCalibrationEvent(1);
    Check(context, Api().AqSsoct_SelfCalibrate(context.session));
    Sink().PostCalibrationEvent(0);
}

// ---- Operations ----

void AqDeviceTaskThread::StartImaging(AqTaskContext& context) {
    // Without a slot nothing could be fetched; the driver is not started.
    if (Sink().image_slots.load() == 0)
        throw ZoErrorMessage(INVALID_ARGUMENTS, "The image geometry leaves no image slot.");
    // The newest number goes back to 0, so the first image fetched is number 1.
    Sink().RestartNumbering();
    SelfCalibrate(context);
    Check(context, Api().AqSsoct_AScanStart(context.session));
    // A failed calibration or start throws before this line, so a stopped worker stays stopped.
    imaging = true;
    Sink().SetAcquiring(true);
}

void AqDeviceTaskThread::StopImaging(AqTaskContext& context) {
    // The state is cleared before the driver call, so fetching ends even when the abort fails.
    imaging = false;
    Sink().SetAcquiring(false);
    burst_countdown = -1;
    Check(context, Api().AqSsoct_AScanAbort(context.session));
}

void AqDeviceTaskThread::ImagingControl(AqTaskContext& context, int16_t mode) {
    if (mode == 0) return StopImaging(context);
    if (mode < 0) {
        burst_countdown = -1;
        return StartImaging(context);
    }
    // From idle, this starts continuous imaging first; if that throws, no burst is set. When
    // already imaging, the acquisition runs on and only the numbering restarts, so a burst of 3
    // yields images 1, 2 and 3.
    if (!imaging) ImagingControl(context, -1);
    Sink().RestartNumbering();
    burst_countdown = mode;
}

void AqDeviceTaskThread::ConfigureAcquisition(AqTaskContext& context, const AcquisitionSettings& next) {
    // Must be read before StopImaging clears it.
    const bool was_imaging = imaging;
    StopImaging(context);
    const AqSsoctApi& api = Api();
    const aqssoct::Session s = context.session;
    // Edge 1 sends the flags 1 and 0, edge 2 sends 0 and 1, and any other value sends 0 and 0.
    Check(context, api.AqSsoct_AScanConfigure(s, next.ascan_config, 1, next.trigger_edge == 1 ? 1 : 0,
                                              next.trigger_edge == 2 ? 1 : 0));
    const int32_t format = FormatCodeFor(next.pipeline_mode);
    Check(context, api.AqSsoct_ImageConfigure(s, format, int64_t{next.ascan_length}, next.ascans_per_image,
                                              next.image_option, 1, 10, 0, 2));
    int64_t memory = 0;
    Check(context, api.AqSsoct_QueryMinDataMemory(s, format, kHeaderSamples, next.ascans_per_image, &memory));
    // The new geometry must be in place before a restart, since StartImaging refuses to run
    // without an image slot.
    Sink().SetGeometry(next.ascans_per_image, SamplesInMemory(memory));
    // The channel is not sent to the driver above; it takes effect from here, as the next fetch
    // reads it.
    settings = next;
    if (was_imaging) {
        // An interrupted burst is not resumed: imaging restarts without a limit and numbering
        // begins again at 1.
        burst_countdown = -1;
        StartImaging(context);
    }
}

void AqDeviceTaskThread::ConfigTrigDelays(AqTaskContext& context, int32_t a, int32_t b, int32_t c, int32_t d) {
    const AqSsoctApi& api = Api();
    // With a=100, b=200, c=10, d=20 the trigger gets 10 and 20, and the two delays become 110 and
    // 220. A failure midway leaves the earlier values applied.
    Check(context, api.AqSsoct_AScanConfigureTrigger(context.session, 0.5, c, d));
    Check(context, api.AqSsoct_SetAttributeViInt32(context.session, kNoChannel, aqssoct::kAttributeDelayFirst,
                                                   WrappedSum(a, c)));
    Check(context, api.AqSsoct_SetAttributeViInt32(context.session, kNoChannel, aqssoct::kAttributeDelaySecond,
                                                   WrappedSum(b, d)));
}

void AqDeviceTaskThread::WriteWindowFunction(AqTaskContext& context, int32_t which, const std::vector<int16_t>& first,
                                             const std::vector<int16_t>& second) {
    const AqSsoctApi& api = Api();
    if (which < 0) {
        Check(context, api.AqSsoct_SetAttributeViInt32(context.session, kNoChannel, aqssoct::kAttributeWindowState, 1));
        return;
    }
    // Clamped first, because a negative length cast to size_t would become huge.
    const auto length = static_cast<size_t>(std::max(settings.ascan_length, 0));
    // The explicit test for 0 also rejects empty tables, which would otherwise match. The last
    // bound keeps the doubled length within int32.
    if (settings.ascan_length <= 0 || first.size() != length || second.size() != length ||
        length > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
        throw ZoErrorMessage(INVALID_ARGUMENTS, "Window function length incorrect for configured A-scan size.");
    std::vector<int16_t> interleaved(2 * length);
    for (size_t i = 0; i < length; ++i) {
        // Tables {1, 2} and {3, 4} become 1, 3, 2, 4.
        interleaved[2 * i] = first[i];
        interleaved[2 * i + 1] = second[i];
    }
    Check(context, api.AqSsoct_ProcessingLoadFftWindow(context.session, which & 1,
                                                       static_cast<int32_t>(interleaved.size()), interleaved.data()));
    // Switched on only after the load succeeded.
    Check(context, api.AqSsoct_SetAttributeViInt32(context.session, kNoChannel, aqssoct::kAttributeWindowState, 2));
}

}  // namespace zolvo
