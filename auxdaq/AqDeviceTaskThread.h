#pragma once
// AqDeviceTaskThread: the one thread that talks to the auxiliary digitizer. It finds the
// instrument through VISA, opens the vendor session, configures it from "acq_defaults.txt"
// and the two window-function files of the data folder, calibrates it and reports the result
// to its creator (whose construction waits for it). It then loops: while imaging it fetches
// images into the AqImageBuffer, and between fetches, and whenever it is not imaging, it runs
// the tasks AqDaqDevice has queued; every 100th image, or a fetch that finds none, lets one
// task run. Every vendor and VISA call of the digitizer is made here.
//
// The vendor session lives on this thread's stack in the context every task receives and is
// closed when the thread leaves its body, however it leaves. The members are read and written
// only by this thread after construction; host threads only post tasks. Failures inside the
// loop are swallowed (the host's call that queued the task has long returned 0); the vendor's
// "calibration required" status first runs a new self-calibration.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "auxdaq/AqSsoctApi.h"
#include "core/BkgndThreadWithTaskQueue.h"

namespace zolvo {

class AqDAQ;
class AqDeviceTaskThread;
class AqImageBuffer;

// What the tasks of the worker receive: the worker and the open vendor session.
struct AqTaskContext : TaskContext {
    AqDeviceTaskThread& worker;
    aqssoct::Session session = 0;
};

// The acquisition settings ConfigureAcquisition applies as a whole.
struct AcquisitionSettings {
    int32_t pipeline_mode = 6;
    int32_t channel = 0;  // 1 is "Channel2", anything else "Channel1"
    int32_t ascan_config = 2048;
    int32_t ascan_length = 2048;  // window functions must have this length
    int32_t ascans_per_image = 10;
    int32_t image_option = 0;
    int32_t trigger_edge = 0;  // 1 and 2 set the two trigger flags
};

class AqDeviceTaskThread final : public BkgndThreadWithTaskQueue {
public:
    static constexpr std::chrono::microseconds kTaskWait{500};
    static constexpr const char* kOpenOptions = "Simulate=false, DriverSetup= Model=SA220P";
    static constexpr const char* kDefaultsFile = "acq_defaults.txt";

    // Starts the thread and waits for its start-up: the construction fails with what the
    // start-up reported. `daq` gives the entry points, VISA and the image buffer.
    explicit AqDeviceTaskThread(AqDAQ* daq);
    // Queues the exit behind the tasks already queued, stops fetching so they run at once, and
    // joins: the thread is gone before any member is.
    ~AqDeviceTaskThread() override;

    // The VISA resource name of the instrument opened.
    const std::string& ResourceName() const { return resource_name; }

    // ---- Worker-only operations; vendor failures are AUX_DAQ_FUNCTION_ERROR ----

    // 0 stops; negative images continuously; n > 0 records a burst of n images.
    void ImagingControl(AqTaskContext& context, int16_t mode);
    // Stops acquisition, configures A-scans, image and memory, gives the buffer the new
    // geometry, stores the settings and restarts when it was imaging. On failure nothing is
    // stored and imaging stays off.
    void ConfigureAcquisition(AqTaskContext& context, const AcquisitionSettings& settings);
    void ConfigTrigDelays(AqTaskContext& context, int32_t a, int32_t b, int32_t c, int32_t d);
    // which < 0 turns the windows off; otherwise both tables must hold ascan_length values
    // (INVALID_ARGUMENTS) and are loaded interleaved into window which & 1.
    void WriteWindowFunction(AqTaskContext& context, int32_t which, const std::vector<int16_t>& first,
                             const std::vector<int16_t>& second);
    // Calibrates unless the instrument says it need not.
    void SelfCalibrate(AqTaskContext& context);
    void LoadDefaults(AqTaskContext& context);

    const AcquisitionSettings& Settings() const { return settings; }

    // AUX_DAQ_FUNCTION_ERROR with the vendor's text for `status` and the status as native code.
    ZoErrorMessage VendorError(aqssoct::Session session, aqssoct::Status status) const;

protected:
    void Run(std::stop_token stop) override;

private:
    const AqSsoctApi& Api() const;
    AqImageBuffer& Sink() const;
    void Check(const AqTaskContext& context, aqssoct::Status status) const;

    void StartUp(AqTaskContext& context, bool& session_open);
    void LoadWindowFunctions(AqTaskContext& context);
    void StartImaging(AqTaskContext& context);
    void StopImaging(AqTaskContext& context);
    void Loop(std::stop_token stop, AqTaskContext& context);
    void RunOnce(std::stop_token stop, AqTaskContext& context);
    void ServeOneTask(std::stop_token stop, AqTaskContext& context);
    // For catch blocks: a "calibration required" failure runs a new self-calibration.
    void RecoverFromFailure(AqTaskContext& context) noexcept;

    AqDAQ* const daq;
    bool imaging = false;
    AcquisitionSettings settings;
    int32_t burst_countdown = -1;
    std::string resource_name;
    std::atomic<bool> exit_posted{false};
};

}  // namespace zolvo
