/*
 * Drives a board's analog output and line-sync counter through two long-lived DAQmx tasks, which
 * are reconfigured for each use. Waveforms are built, checked against the voltage limit and stored
 * first; they reach the output task only when ConfigureAndStart writes them. A continuous scan
 * also starts there, while a finite burst needs ConfigureAndStart, then ArmBurst, then
 * StartBurstRaster. Public operations hold the board's lock, and the private helpers rely on their
 * caller holding it.
 */
#include "scanner/Zo2ChWaveformCapability.h"

#include <algorithm>
#include <cmath>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

constexpr const char* kSyncChannel = "Image_sync";  // the counter's channel name, as the setters take it
constexpr const char* kInternalTimebase = "100kHzTimebase";
constexpr double kSampleClockHz = 100000.0;
// Half a sync period before a scan is configured: 500 ticks low and 500 high make 1000 ticks, or
// 10 ms at 100 kHz. ConfigureAndStart replaces both halves.
constexpr int32_t kSyncTicks = 500;

// A stop that ended a finite generation early (the warning) counts as done here.
int32_t StopAllowingEarlyEnd(const DAQmxApi& api, TaskHandle task) {
    const int32_t status = api.DAQmxStopTask(task);
    return status == DAQMX_WARNING_STOPPED_BEFORE_DONE ? 0 : status;
}

}  // namespace

// The virtual base is built before this class, so device_name is already set here. DAQmx terminals
// take a leading slash and channels do not: device "Dev1" with suffix "/PFI0" gives "/Dev1/PFI0"
// beside "Dev1/ctr1".
Zo2ChWaveformCapability::Zo2ChWaveformCapability(const char* clock_suffix, const char* trigger_suffix)
    : counter_channel(device_name + "/ctr1"), ao_channel(device_name + "/ao0:1"),
      clock_terminal("/" + device_name + clock_suffix), trigger_terminal("/" + device_name + trigger_suffix) {
    const DAQmxApi& api = Api();
    counter_task = DAQmxTask(api, DEVICE_TASK_CREATE_FAILED, DAQmxFailure::WITH_TEXT);
    // The counter idles low, so its first transition is the rising edge that the output's start
    // trigger waits for.
    api.Check(api.DAQmxCreateCOPulseChanTicks(counter_task.get(), counter_channel.c_str(), kSyncChannel,
                                              clock_terminal.c_str(), DAQMX_VAL_LOW, 0, kSyncTicks, kSyncTicks),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
    api.Check(api.DAQmxCfgImplicitTiming(counter_task.get(), DAQMX_VAL_CONTINUOUS_SAMPLES, 1000),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
    ao_task = DAQmxTask(api, DEVICE_TASK_CREATE_FAILED, DAQmxFailure::WITH_TEXT);
    api.Check(api.DAQmxCreateAOVoltageChan(ao_task.get(), ao_channel.c_str(), "GalvoXY", -safeguard_volts,
                                           safeguard_volts, DAQMX_VAL_VOLTS, nullptr),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
    api.Check(api.DAQmxCfgDigEdgeStartTrig(ao_task.get(), trigger_terminal.c_str(), DAQMX_VAL_RISING),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
    // The waveforms in force start as all zero volts.
    ScanPattern zero{};
    // Even this smallest set-up goes through the normal path, so MoveToRasterStart has a first
    // point to read before a host sets any pattern.
    zero.samples_x = 4;
    zero.samples_y = 4;
    Zo2ChWaveformCapability::SetupPattern(&zero, SCAN_TRIANGLE, nullptr);
}

// The pointers put in `out` are views into this object's own buffers. They hold until the next
// accepted pattern or user record, which replaces those buffers.
void Zo2ChWaveformCapability::Replace(ScanWaveformPair&& waveforms, ScanWaveforms* out) {
    // The old waveforms are released here, after the new ones were built and checked: a
    // change needs the memory of both at most.
    line_waveform = std::move(waveforms.line);
    raster_waveform = std::move(waveforms.raster);
    samples_x = waveforms.samples_x;
    samples_y = waveforms.samples_y;
    // The output task may still hold the former samples, so StartBurstRaster refuses until
    // ArmBurst is called again.
    burst_armed = false;
    if (out) {
        out->samples_x = samples_x;
        out->samples_y = samples_y;
        out->line_waveform = line_waveform.data();
        out->raster_waveform = raster_waveform.data();
    }
}

void Zo2ChWaveformCapability::SetupPattern(const ScanPattern* pattern, int32_t type, ScanWaveforms* out) {
    std::unique_lock lock = LockForOperation();
    if (!pattern) throw INVALID_SCAN_PARAMETERS;
    // The new pair stays local until it has passed the limit check. A throw from either step
    // therefore reaches no member.
    ScanWaveformPair waveforms = MakeRasterWaveforms(*pattern, type);
    AcceptWithinSafeguard(waveforms, safeguard_volts);
    Replace(std::move(waveforms), out);
}

void Zo2ChWaveformCapability::LoadUserWaveforms(const ScanWaveforms* record) {
    std::unique_lock lock = LockForOperation();
    if (!record) throw INVALID_SCAN_PARAMETERS;
    ScanWaveformPair waveforms = CopyUserWaveforms(*record);
    AcceptWithinSafeguard(waveforms, safeguard_volts);
    Replace(std::move(waveforms), nullptr);
}

// The waveform may have been accepted under a higher safeguard than the present one.
// SetStaticPosition checks again, so a raster that starts at -4 V is refused once the safeguard
// has been lowered to 3 V.
void Zo2ChWaveformCapability::MoveToRasterStart() {
    double x = 0.0;
    double y = 0.0;
    {
        // The first point is read under the lock, which is released before the move takes it.
        std::unique_lock lock = LockForOperation();
        // Waveforms are interleaved by scan: element 0 is the first X value and element 1 the
        // first Y value.
        x = raster_waveform[0];
        y = raster_waveform[1];
    }
    SetStaticPosition(x, y);
}

// Checks the point before touching the hardware, then takes the output task from triggered,
// clocked generation to single on-demand writes. ConfigureAndStart later reverses the trigger and
// timing changes.
void Zo2ChWaveformCapability::SetStaticPosition(double x_volts, double y_volts) {
    std::unique_lock lock = LockForOperation();
    RequireFiniteValue(x_volts, "static position x");
    RequireFiniteValue(y_volts, "static position y");
    // The finite checks must come first: a comparison with NaN is false, so NaN would pass this
    // test. The limit itself is allowed, so 10.0 V passes with a safeguard of 10.
    if (std::fabs(x_volts) > safeguard_volts || std::fabs(y_volts) > safeguard_volts) throw SCAN_VOLTAGE_LIMIT_EXCEEDED;
    const DAQmxApi& api = Api();
    constexpr auto bare = DAQmxFailure::BARE;
    // Both tasks are stopped before their trigger and timing are changed, since DAQmx refuses such
    // changes on a running task.
    api.Check(StopAllowingEarlyEnd(api, counter_task.get()), DEVICE_CONFIGURE_FAILED, bare);
    api.Check(StopAllowingEarlyEnd(api, ao_task.get()), DEVICE_CONFIGURE_FAILED, bare);
    // With the sync counter stopped no edge would come, so the output must not wait for one.
    api.Check(api.DAQmxSetStartTrigType(ao_task.get(), DAQMX_VAL_NO_TRIGGER), DEVICE_CONFIGURE_FAILED, bare);
    api.Check(api.DAQmxSetSampTimingType(ao_task.get(), DAQMX_VAL_ON_DEMAND), DEVICE_CONFIGURE_FAILED, bare);
    api.Check(api.DAQmxStartTask(ao_task.get()), DEVICE_CONFIGURE_FAILED, bare);
    const double point[2] = {x_volts, y_volts};
    int32_t written = 0;
    // Writes one scan holding a value for each channel, X then Y. The time-out of 0 means the call
    // does not wait for room.
    api.Check(api.DAQmxWriteAnalogF64(ao_task.get(), 1, 1, 0.0, DAQMX_VAL_GROUP_BY_SCAN, point, &written, nullptr),
              DEVICE_CONFIGURE_FAILED, bare);
    burst_armed = false;
}

// Sets only the flag and leaves the hardware alone. ConfigureAndStart, a new waveform, a static
// move, a new safeguard and a completed wait each clear it, so arming has to follow them.
void Zo2ChWaveformCapability::ArmBurst() {
    std::unique_lock lock = LockForOperation();
    burst_armed = true;
}

// Fills the output buffer without starting the task. A scan is an X and Y pair, so a 4 by 4 raster
// writes 16 scans from 32 values, while a line of 4 writes 4 scans from 8.
void Zo2ChWaveformCapability::WriteWaveform(int32_t type) {
    const Waveform* waveform = nullptr;
    int32_t scans = 0;
    if (type == 0) {
        waveform = &line_waveform;
        scans = samples_x;
    } else if (type == 1) {
        waveform = &raster_waveform;
        scans = samples_x * samples_y;  // at most 10^8: the counts are checked when set
    } else {
        return;
    }
    const DAQmxApi& api = Api();
    int32_t written = 0;
    const int32_t status = api.DAQmxWriteAnalogF64(ao_task.get(), scans, 0, 0.0, DAQMX_VAL_GROUP_BY_SCAN,
                                                   waveform->data(), &written, nullptr);
    // A stored waveform is not checked again when the safeguard is lowered, but the channel range
    // is narrowed. DAQmx then refuses the samples here, and the host gets the same error as from
    // the earlier check.
    if (status == DAQMX_ERROR_VALUE_OUT_OF_RANGE) throw SCAN_VOLTAGE_LIMIT_EXCEEDED;
    api.Check(status, DEVICE_CONFIGURE_FAILED, DAQmxFailure::BARE);
}

// Stops both tasks, sets trigger, clock and sample count, and then writes the samples. The write
// comes last because a buffered write depends on the timing already being set.
void Zo2ChWaveformCapability::ConfigureAndStart(int32_t type, bool continuous) {
    std::unique_lock lock = LockForOperation();
    const DAQmxApi& api = Api();
    constexpr auto bare = DAQmxFailure::BARE;
    constexpr auto text = DAQmxFailure::WITH_TEXT;
    // One sync period per line of samples_x clock ticks.
    const auto half_line = static_cast<uint32_t>(samples_x / 2);
    api.Check(api.DAQmxStopTask(counter_task.get()), DEVICE_CONFIGURE_FAILED, bare);
    // For a line of 500 samples, 250 ticks high and 250 low give one rising edge every 500 clock
    // ticks.
    api.Check(api.DAQmxSetCOPulseHighTicks(counter_task.get(), kSyncChannel, half_line), DEVICE_CONFIGURE_FAILED, bare);
    api.Check(api.DAQmxSetCOPulseLowTicks(counter_task.get(), kSyncChannel, half_line), DEVICE_CONFIGURE_FAILED, bare);
    api.Check(api.DAQmxStopTask(ao_task.get()), DEVICE_CONFIGURE_FAILED, bare);
    // SetStaticPosition may have left the task untriggered and on demand. Only the trigger type is
    // put back here; the terminal and edge come from the constructor.
    api.Check(api.DAQmxSetStartTrigType(ao_task.get(), DAQMX_VAL_DIGITAL_EDGE), DEVICE_CONFIGURE_FAILED, bare);
    api.Check(api.DAQmxSetSampTimingType(ao_task.get(), DAQMX_VAL_SAMPLE_CLOCK), DEVICE_CONFIGURE_FAILED, bare);
    // Modes other than 0 and 1 leave both clock sources as they were.
    if (clock_mode == 0 || clock_mode == 1) {
        const char* clock = clock_mode == 0 ? clock_terminal.c_str() : kInternalTimebase;
        api.Check(api.DAQmxCfgSampClkTiming(ao_task.get(), clock, kSampleClockHz, DAQMX_VAL_RISING,
                                            DAQMX_VAL_CONTINUOUS_SAMPLES, 1000),
                  DEVICE_CONFIGURE_FAILED, bare);
        // The counter must count the same clock that paces the samples, or the sync would drift
        // against the lines.
        api.Check(api.DAQmxSetCOCtrTimebaseSrc(counter_task.get(), kSyncChannel, clock), DEVICE_CONFIGURE_FAILED,
                  clock_mode == 0 ? text : bare);
    }
    // After the clock set-up, which configures continuous samples of its own.
    api.Check(api.DAQmxSetSampQuantSampMode(ao_task.get(),
                                            continuous ? DAQMX_VAL_CONTINUOUS_SAMPLES : DAQMX_VAL_FINITE_SAMPLES),
              DEVICE_CONFIGURE_FAILED, bare);
    // The count is per channel and covers the whole frame: 500 by 500 gives 250,000. Widening
    // before the multiplication keeps the product in 64 bits.
    api.Check(api.DAQmxSetSampQuantSampPerChan(ao_task.get(), uint64_t(samples_x) * uint64_t(samples_y)),
              DEVICE_CONFIGURE_FAILED, bare);
    WriteWaveform(type);
    if (continuous) {
        // The output starts first so that it is already waiting when the counter gives its first
        // rising edge. In the other order that edge could be missed and the scan would begin a
        // line late.
        api.Check(api.DAQmxStartTask(ao_task.get()), DEVICE_CONFIGURE_FAILED, text);
        api.Check(api.DAQmxStartTask(counter_task.get()), DEVICE_CONFIGURE_FAILED, text);
    }
    burst_armed = false;
}

// Needs ArmBurst after the last ConfigureAndStart. The start order is the same as for a continuous
// scan, with the output waiting before the sync begins.
void Zo2ChWaveformCapability::StartBurstRaster() {
    std::unique_lock lock = LockForOperation();
    if (!burst_armed) throw BURST_RASTER_NOT_SETUP;
    const DAQmxApi& api = Api();
    api.Check(api.DAQmxStartTask(ao_task.get()), DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
    api.Check(api.DAQmxStartTask(counter_task.get()), DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
}

// Takes effect at the next ConfigureAndStart; a scan already running keeps its clock.
void Zo2ChWaveformCapability::SetClockMode(int32_t mode) {
    std::unique_lock lock = LockForOperation();
    clock_mode = mode;
}

void Zo2ChWaveformCapability::SetVoltageSafeguard(double volts) {
    std::unique_lock lock = LockForOperation();
    // NaN would go through the clamp unchanged and make each later limit comparison false. Finite
    // values are clamped: 12 becomes 10, and -3 becomes 0, which allows only 0 V.
    RequireFiniteValue(volts, "voltage safeguard");
    // In force for the checks at once, even when the range calls below fail.
    safeguard_volts = std::clamp(volts, 0.0, 10.0);
    const DAQmxApi& api = Api();
    constexpr auto text = DAQmxFailure::WITH_TEXT;
    api.Check(api.DAQmxStopTask(ao_task.get()), DEVICE_CONFIGURE_FAILED, text);
    api.Check(api.DAQmxSetAOMax(ao_task.get(), ao_channel.c_str(), safeguard_volts), DEVICE_CONFIGURE_FAILED, text);
    api.Check(api.DAQmxSetAOMin(ao_task.get(), ao_channel.c_str(), -safeguard_volts), DEVICE_CONFIGURE_FAILED, text);
    burst_armed = false;
}

// Holds the board's lock for the whole wait, so another operation on the board can fail with
// MUTEX_TIMEOUT meanwhile. A continuous generation has no end and runs into the time-out. The sync
// counter is not waited for, as it is set up to run continuously.
void Zo2ChWaveformCapability::WaitUntilDone(double seconds) {
    std::unique_lock lock = LockForOperation();
    const DAQmxApi& api = Api();
    api.Check(api.DAQmxWaitUntilTaskDone(ao_task.get(), seconds), TASK_TIMEOUT, DAQmxFailure::WITH_TEXT);
    burst_armed = false;
}

}  // namespace zolvo
