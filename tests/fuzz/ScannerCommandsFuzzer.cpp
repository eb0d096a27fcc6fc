// Fuzz target: scanner command arguments through zoScanCmd and its LabVIEW form, on the
// simulated DAQmx library with one board plugged in.
//
// The input is a byte choosing the board, then up to 16 calls (ScannerProgram.h): the
// command, the value, the pattern and the waveforms a host passes. Host arrays are exactly as
// large as the call gives them. Each call must return 0, a result, or a status of the
// library's own; the views a pattern command gives must be readable whole; and no value the
// board was told to put out may be beyond its outputs' range or not a number.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/ErrorText.h"
#include "scanner/ScannerSession.h"
#include "sim/nicaiu/NicaiuControl.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ScannerProgram.h"

namespace zolvo::fuzz {
namespace {

using namespace scanner;
namespace nicaiu = sim::nicaiu;
using namespace std::chrono_literals;

constexpr int kMaxCalls = 16;
// Host arrays beyond this many values are not made: a C host's arrays must hold what the counts
// ask, which may be hundreds of megabytes.
constexpr int64_t kMaxValues = int64_t{1} << 20;

const char* const kProducts[] = {"USB-6211", "USB-6343", "USB-6001", "USB-6008", "PCI-9999"};

void Listed(void* user) {
    auto* promise = static_cast<std::promise<void>*>(user);
    try {
        promise->set_value();
    } catch (const std::future_error&) {
        // Later board changes: the first one was what the input waited for.
    }
}

// A fresh controller over one fresh board, listed before the first command.
void PlugBoard(uint8_t choice) {
    ResetScannerForTesting();
    nicaiu::ResetAll();
    nicaiu::CapInfiniteWait(20ms);
    SetScannerSettingsForTesting(ScannerSettings{"nicaiu.dll", {1h, 10ms}});
    nicaiu::Plug(kProducts[choice % std::size(kProducts)], "Dev1", 4242);
    static std::promise<void> listed;
    listed = std::promise<void>();
    // Registering creates the controller, whose first poll must not list the board before the
    // callback is in place.
    nicaiu::PauseCalls("DAQmxGetSysDevNames");
    const ::ZoErr registered = zoRegisterScannerConnectCallback(&Listed, &listed);
    nicaiu::ResumeCalls("DAQmxGetSysDevNames");
    if (registered != NO_ERROR) Fault("no scanner controller");
    if (listed.get_future().wait_for(20s) != std::future_status::ready) Fault("the board was never listed");
    zoRegisterScannerConnectCallback(nullptr, nullptr);
}

// The values of a host array: `fill` scaled by a small saw tooth, so that a finite fill gives
// values on both sides of zero.
std::vector<double> Values(int64_t count, double fill) {
    std::vector<double> values(static_cast<size_t>(std::max<int64_t>(count, 0)));
    for (size_t i = 0; i < values.size(); ++i) values[i] = fill * (static_cast<double>(i % 7) - 3.0) / 3.0;
    return values;
}

// Host memory holding `values` exactly.
struct HostArray {
    explicit HostArray(const std::vector<double>& values) : memory(values.size() * sizeof(double)) {
        if (!values.empty()) std::memcpy(memory.data(), values.data(), memory.size());
    }
    double* data() const { return reinterpret_cast<double*>(memory.data()); }
    HostMemory memory;
};

// A LabVIEW array block: the count, 4 bytes of padding, the values, and the handle to it.
struct LabVIEWArray {
    LabVIEWArray(const std::vector<double>& values, int32_t count) : memory(8 + values.size() * sizeof(double)) {
        std::memcpy(memory.data(), &count, sizeof count);
        if (!values.empty()) std::memcpy(memory.data() + 8, values.data(), values.size() * sizeof(double));
        block = memory.data();
    }
    void** handle() { return &block; }
    HostMemory memory;
    void* block;
};

void CheckResult(int32_t result, int32_t command) {
    if (result >= 0) {
        if (result > 0 && command != GET_DEVICE_SERIAL && command != GET_DEVICE_COUNT && command != GET_DEVICE_MODEL)
            Fault("command " + std::to_string(command) + " returned " + std::to_string(result));
        return;
    }
    // A standard exception escaping the command comes back as UNKNOWN_ERROR; a status of the
    // library's own has a text.
    const bool known = std::ranges::any_of(ErrorTextTable(), [&](const ErrorTextEntry& e) { return e.code == result; });
    if (result == UNKNOWN_ERROR || !known)
        Fault("command " + std::to_string(command) + " failed with " + std::to_string(result));
}

// Reads the views a pattern command put into the host's record, every value.
void ReadViews(const ScanWaveforms& views, int32_t command) {
    if (views.line_waveform == nullptr && views.raster_waveform == nullptr) return;
    if (views.samples_x <= 0 || views.samples_y <= 0)
        Fault("command " + std::to_string(command) + " gave views of " + std::to_string(views.samples_x) + " x " +
              std::to_string(views.samples_y) + " samples");
    const int64_t line = 2 * int64_t{views.samples_x}, raster = line * views.samples_y;
    double sum = 0;
    for (int64_t i = 0; views.line_waveform && i < line; ++i) sum += views.line_waveform[i];
    for (int64_t i = 0; views.raster_waveform && i < raster; ++i) sum += views.raster_waveform[i];
    if (!std::isfinite(sum)) Fault("a view holds a value that is not a number");
}

void RunCall(const CallStep& step, InputReader& in) {
    ScanPattern pattern = step.flags & kWithPattern ? in.Record<ScanPattern>() : ScanPattern{};
    const WaveformsStep w = step.flags & kWithWaveforms ? in.Record<WaveformsStep>() : WaveformsStep{};
    double value = step.value;
    // A wait without limit ends at the stand-in's cap; a long one is not waited for.
    if (step.command == WAIT_UNTIL_DONE && !(value < 0.5)) value = 0;
    ScanPattern* const pattern_arg = step.flags & kWithPattern ? &pattern : nullptr;

    const int64_t line_values = 2 * int64_t{w.samples_x} + w.line_slack;
    const int64_t raster_values = 2 * int64_t{w.samples_x} * w.samples_y + w.raster_slack;
    if (line_values > kMaxValues || raster_values > kMaxValues) return;
    const std::vector<double> line = Values(line_values, w.fill), raster = Values(raster_values, w.fill);

    int32_t result = 0;
    if (step.flags & kLabVIEW) {
        LabVIEWArray line_array(line, static_cast<int32_t>(line_values)),
            raster_array(raster, static_cast<int32_t>(raster_values));
        LVScanWaveforms waveforms{w.samples_x, w.samples_y, line_array.handle(), raster_array.handle()};
        result = zoScanCmd_LVwrapper(step.command, value, pattern_arg, step.flags & kWithWaveforms ? &waveforms : nullptr);
    } else {
        // A C host's arrays hold what the counts ask for; the slack only shortens LabVIEW's.
        const HostArray line_array(Values(std::max<int64_t>(2 * int64_t{w.samples_x}, 0), w.fill));
        const HostArray raster_array(Values(std::max<int64_t>(2 * int64_t{w.samples_x} * w.samples_y, 0), w.fill));
        ScanWaveforms waveforms{w.samples_x, w.samples_y, line_array.data(), raster_array.data()};
        result = zoScanCmd(step.command, value, pattern_arg, step.flags & kWithWaveforms ? &waveforms : nullptr);
        const bool pattern_command = step.command == SETUP_TRIANGLE_RASTER || step.command == SETUP_SINE_RASTER ||
                                     step.command == SETUP_DUAL_SINE_RASTER;
        if (result == 0 && pattern_command && (step.flags & kWithWaveforms)) ReadViews(waveforms, step.command);
    }
    CheckResult(result, step.command);
}

// Every value written to an analog output must be a number within the board's range.
void CheckWrites(const std::string& product) {
    const std::optional<nicaiu::BoardResources> board = nicaiu::ModelResources(product);
    if (!board) return;
    for (const nicaiu::WriteRecord& write : nicaiu::Writes()) {
        if (write.function != "DAQmxWriteAnalogF64" && write.function != "DAQmxWriteAnalogScalarF64") continue;
        for (double v : write.values)
            if (!(v >= board->ao_min && v <= board->ao_max))
                Fault(write.function + " put out " + std::to_string(v) + " V");
    }
}

void FuzzScannerCommands(const uint8_t* data, size_t size) {
    InputReader in(data, size);
    const uint8_t choice = in.U8();
    PlugBoard(choice);
    for (int calls = 0; calls < kMaxCalls && !in.Done(); ++calls) RunCall(in.Record<CallStep>(), in);
    CheckWrites(kProducts[choice % std::size(kProducts)]);
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzScannerCommands(data, size);
    return 0;
}
