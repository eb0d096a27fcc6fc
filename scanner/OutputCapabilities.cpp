/*
 * Drives three auxiliary outputs, each through its own DAQmx task. The constructors create and
 * configure the tasks but start nothing, so an output begins with a setter call. The setters take
 * the operation lock before touching their task and report DAQmx failures with text. The DC output
 * also keeps the range in force, which SetDCOutput checks and SetLimit changes.
 */
#include "scanner/OutputCapabilities.h"

#include <charconv>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

constexpr double kSquareWaveOffHz = 0.001;
constexpr double kSquareWaveStartHz = 10000.0;

// to_chars writes the shortest text that reads back as the same value, at most 24 characters, so
// the buffer suffices and the end pointer replaces a terminator.
std::string Volts(double volts) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, volts);
    return std::string(text, end.ptr) + " V";
}

}  // namespace

ZoSquarewaveOutCapability::ZoSquarewaveOutCapability(const char* counter_suffix)
    : channel(device_name + counter_suffix) {
    const DAQmxApi& api = Api();
    // Moved into the member at once, so if a later call here throws, the member's destructor
    // clears the task.
    task = DAQmxTask(api, DEVICE_TASK_CREATE_FAILED, DAQmxFailure::BARE);
    api.Check(api.DAQmxCreateCOPulseChanFreq(task.get(), channel.c_str(), "Square_wave", DAQMX_VAL_HERTZ,
                                             DAQMX_VAL_LOW, 0.0, kSquareWaveStartHz, 0.5),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::BARE);
    api.Check(api.DAQmxCfgImplicitTiming(task.get(), DAQMX_VAL_CONTINUOUS_SAMPLES, 100), DEVICE_CONFIGURE_FAILED,
              DAQmxFailure::BARE);
}

void ZoSquarewaveOutCapability::SetSquareWaveFrequency(double hertz) {
    std::unique_lock lock = LockForOperation();
    RequireFiniteValue(hertz, "square wave frequency");
    const DAQmxApi& api = Api();
    constexpr auto text = DAQmxFailure::WITH_TEXT;
    // Stopping comes first, so a frequency that DAQmx refuses leaves the output off, not running
    // at the old rate.
    api.Check(api.DAQmxStopTask(task.get()), DEVICE_CONFIGURE_FAILED, text);
    // 0, a negative value and exactly 0.001 Hz all leave the train stopped; 0.002 starts it.
    if (hertz > kSquareWaveOffHz) {
        api.Check(api.DAQmxSetCOPulseFreq(task.get(), channel.c_str(), hertz), DEVICE_CONFIGURE_FAILED, text);
        api.Check(api.DAQmxStartTask(task.get()), DEVICE_CONFIGURE_FAILED, text);
    }
}

// Unlike the counter's channel, this name begins with a slash: Dev1 gives /Dev1/port1/line2.
ZoDigitalOutCapability::ZoDigitalOutCapability(const char* line_suffix) : lines("/" + device_name + line_suffix) {
    const DAQmxApi& api = Api();
    task = DAQmxTask(api, DEVICE_TASK_CREATE_FAILED, DAQmxFailure::BARE);
    api.Check(api.DAQmxCreateDOChan(task.get(), lines.c_str(), "GP_digital_out", DAQMX_VAL_CHAN_PER_LINE),
              DEVICE_TASK_CREATE_FAILED, DAQmxFailure::BARE);
}

void ZoDigitalOutCapability::SetDigitalOut(bool on) {
    std::unique_lock lock = LockForOperation();
    const DAQmxApi& api = Api();
    // All eight bits are set or cleared, so the line's own bit is right wherever it sits in the
    // byte.
    const uint8_t value = on ? 255 : 0;
    int32_t written = 0;
    api.Check(api.DAQmxWriteDigitalU8(task.get(), 1, 1, DAQMX_VAL_WAIT_INFINITELY, DAQMX_VAL_GROUP_BY_CHANNEL, &value,
                                      &written, nullptr),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
}

ZoDCAnalogOutCapability::ZoDCAnalogOutCapability(const char* output_suffix, double range_min, double range_max)
    : channel(device_name + output_suffix), range_min(range_min), range_max(range_max) {
    const DAQmxApi& api = Api();
    task = DAQmxTask(api, DEVICE_TASK_CREATE_FAILED, DAQmxFailure::WITH_TEXT);
    api.Check(api.DAQmxCreateAOVoltageChan(task.get(), channel.c_str(), "Aux_DC_analogout", range_min, range_max,
                                           DAQMX_VAL_VOLTS, nullptr),
              DEVICE_CONFIGURE_FAILED, DAQmxFailure::WITH_TEXT);
}

void ZoDCAnalogOutCapability::SetDCOutput(double volts) {
    std::unique_lock lock = LockForOperation();
    RequireFiniteValue(volts, "DC output");
    // NaN would pass both comparisons, hence the finite check above. The bounds themselves are
    // allowed: with 0 to 5 V, 5.0 is written and 5.5 throws.
    if (volts < range_min || volts > range_max) {
        throw ZoErrorMessage(DEVICE_CONFIGURE_FAILED, "DC output of " + Volts(volts) + " is outside its range of " +
                                                          Volts(range_min) + " to " + Volts(range_max));
    }
    const DAQmxApi& api = Api();
    // The 1 is auto-start: the write also starts a stopped task.
    api.Check(api.DAQmxWriteAnalogScalarF64(task.get(), 1, 0.0, volts, nullptr), DEVICE_CONFIGURE_FAILED,
              DAQmxFailure::WITH_TEXT);
}

void ZoDCAnalogOutCapability::SetLimit(double volts, bool maximum) {
    std::unique_lock lock = LockForOperation();
    RequireFiniteValue(volts, maximum ? "DC output maximum" : "DC output minimum");
    const DAQmxApi& api = Api();
    constexpr auto text = DAQmxFailure::WITH_TEXT;
    api.Check(api.DAQmxStopTask(task.get()), DEVICE_CONFIGURE_FAILED, text);
    // The task stays stopped until the next SetDCOutput starts it again.
    if (maximum) {
        api.Check(api.DAQmxSetAOMax(task.get(), channel.c_str(), volts), DEVICE_CONFIGURE_FAILED, text);
        // The stored bound changes only after DAQmx has accepted it, so a refused limit leaves the
        // old range in force.
        range_max = volts;
    } else {
        api.Check(api.DAQmxSetAOMin(task.get(), channel.c_str(), volts), DEVICE_CONFIGURE_FAILED, text);
        range_min = volts;
    }
}

void ZoDCAnalogOutCapability::SetDCOutputMax(double volts) { SetLimit(volts, true); }
void ZoDCAnalogOutCapability::SetDCOutputMin(double volts) { SetLimit(volts, false); }

}  // namespace zolvo
