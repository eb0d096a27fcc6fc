/*
 * Works out clocked generation from elapsed time whenever it is asked, so a task's stored state is
 * only as fresh as its last Advance. FireTriggers stamps an armed task's start time, Advance turns
 * the time since then into a sample count, and at the last sample of a finite task
 * ApplyGeneratedSample copies the output to the board. DoneTime predicts that moment with the same
 * ClockRate. RunCall wraps the work of a call, and the helpers take no lock of their own because
 * its body already runs under the state's mutex.
 */
#include "sim/nicaiu/SimState.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zolvo::sim::nicaiu {

SimState& State() {
    static SimState* state = new SimState;
    return *state;
}

// The pointer leads into the boards vector, so it must not be kept across an insertion or removal
// there, nor across a wait that releases the mutex.
Board* FindBoard(SimState& state, std::string_view name) {
    for (Board& board : state.boards) {
        if (board.present && board.name == name) return &board;
    }
    return nullptr;
}

// The name alone is not enough: after a re-plug the same name finds a board with a newer
// generation, and a task made on the old one must not reach it.
Board* BoardOf(SimState& state, const SimTask& task) {
    Board* board = FindBoard(state, task.device);
    return board && board->generation == task.generation ? board : nullptr;
}

namespace {

// The whole text must be one non-negative number: "", "1x", "-1" and a value too large for int all
// give nullopt.
std::optional<int> ParseIndex(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

// Checks the form only; whether the device exists or has that index is left to the caller.
std::optional<ParsedChannel> ParseChannel(std::string_view text) {
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    ParsedChannel channel;
    channel.device = std::string(text.substr(0, slash));
    std::string_view rest = text.substr(slash + 1);
    std::string_view range;
    if (rest.starts_with("ao")) {
        channel.kind = ParsedChannel::AO;
        range = rest.substr(2);
    } else if (rest.starts_with("ctr")) {
        channel.kind = ParsedChannel::CTR;
        range = rest.substr(3);
    } else if (rest.starts_with("port1/line")) {
        channel.kind = ParsedChannel::LINE;
        range = rest.substr(10);
    } else {
        return std::nullopt;
    }
    const size_t colon = range.find(':');
    std::optional<int> first = ParseIndex(range.substr(0, colon));
    // Without a colon, substr up to npos takes all the digits and the range is a single index.
    // "Dev1/ao0:1" gives first 0 and last 1; "Dev1/ao1:0" is refused.
    std::optional<int> last = colon == std::string_view::npos ? first : ParseIndex(range.substr(colon + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // Only analog outputs may span a range; a counter or a line names exactly one.
    if (channel.kind != ParsedChannel::AO && *last != *first) return std::nullopt;
    channel.first = *first;
    channel.last = *last;
    return channel;
}

std::string PfiTerminal(const std::string& device, int pfi) { return "/" + device + "/PFI" + std::to_string(pfi); }

bool ValidTerminal(const Board& board, std::string_view terminal) {
    if (terminal == "100kHzTimebase") return true;
    const std::string prefix = "/" + board.name + "/PFI";
    if (!terminal.starts_with(prefix)) return false;
    std::optional<int> pfi = ParseIndex(terminal.substr(prefix.size()));
    // Terminals count from 0, so a board with 8 of them accepts PFI0 to PFI7.
    return pfi && *pfi < board.resources.pfi_terminals;
}

// The task's own rate counts only when no clock source is named. With a named terminal the rate
// comes from the clocks map, where a stored 0 means the clock stands still.
double ClockRate(const SimState& state, const SimTask& task) {
    if (task.clock_source.empty()) return task.rate;
    if (task.clock_source == "100kHzTimebase") return 100000.0;
    auto it = state.clocks.find(task.clock_source);
    return it == state.clocks.end() ? 100000.0 : it->second;
}

// Recomputes the count from the start time instead of adding to the old one, so frequent calls
// gather no rounding error. At 100 kHz, 25 microseconds give floor(2.5) = 2 samples.
void Advance(SimState& state, SimTask& task, Clock::time_point now) {
    if (!task.Clocked() || task.state != TaskState::RUNNING) return;
    const double rate = ClockRate(state, task);
    if (rate <= 0.0) return;
    const double elapsed = std::chrono::duration<double>(now - task.started).count();
    const auto samples = static_cast<uint64_t>(std::max(0.0, std::floor(elapsed * rate)));
    task.generated = samples;
    if (task.Finite() && samples >= task.samples_per_channel) {
        // A late call can compute more samples than the task has, so the count is cut back before
        // the last sample is looked up from it.
        task.generated = task.samples_per_channel;
        task.state = TaskState::DONE;
        ApplyGeneratedSample(state, task);
    }
}

std::optional<Clock::time_point> DoneTime(const SimState& state, const SimTask& task) {
    if (!task.Clocked() || !task.Finite() || task.state != TaskState::RUNNING) return std::nullopt;
    const double rate = ClockRate(state, task);
    if (rate <= 0.0) return std::nullopt;
    const auto duration = std::chrono::duration<double>(static_cast<double>(task.samples_per_channel) / rate);
    // The cast drops fractions of a clock tick, so a waiter could wake just before the last sample
    // and Advance would still find the task running. One sample at 3 Hz is due after 0.3333... s;
    // cut short, floor gives 0, and the extra microsecond lifts it past 1.
    return task.started + std::chrono::duration_cast<Clock::duration>(duration) + std::chrono::microseconds(1);
}

void FireTriggers(SimState& state, const std::string& device, const std::string& terminal, Clock::time_point now) {
    for (auto& [id, task] : state.tasks) {
        if (task.device == device && task.state == TaskState::ARMED && task.start_trigger_source == terminal) {
            // The start time and count are set along with the state, since Advance measures a
            // running task from them.
            task.state = TaskState::RUNNING;
            task.started = now;
            task.generated = 0;
        }
    }
    state.changed.notify_all();
}

void ApplyGeneratedSample(SimState& state, SimTask& task) {
    Board* board = BoardOf(state, task);
    if (!board || task.buffer_samples == 0 || task.generated == 0) return;
    const size_t channels = task.ao.size();
    // The buffer repeats when more samples are generated than it holds: with 4 scans, sample 10 is
    // (10 - 1) % 4 = scan 1. For two channels its values begin at index 2.
    const uint64_t scan = (task.generated - 1) % task.buffer_samples;
    const double* values = nullptr;
    if (!task.buffer.empty()) {
        values = task.buffer.data() + scan * channels;
    } else if (scan == task.buffer_samples - 1) {
        values = task.last_scan.data();
    }
    if (!values) return;  // a sample of a capped buffer that is not its last
    for (size_t c = 0; c < channels; ++c) board->ao_values[static_cast<size_t>(task.ao[c].index)] = values[c];
}

void RecordWrite(SimState& state, WriteRecord record, const double* values, size_t count) {
    constexpr size_t kKept = 1000;
    constexpr size_t kMaxRecords = 10000;
    record.value_count = count;
    record.complete = count <= state.write_value_cap;
    // An empty range has no minimum to dereference, so the record keeps its zeros. The extremes
    // cover all values given, also those a capped record drops.
    if (count > 0) {
        auto [lo, hi] = std::minmax_element(values, values + count);
        record.min = *lo;
        record.max = *hi;
    }
    if (record.complete) {
        record.values.assign(values, values + count);
    } else {
        record.values.assign(values, values + kKept);
        record.values.insert(record.values.end(), values + count - kKept, values + count);
    }
    // Drops the oldest record at the limit, so the history holds the latest 10,000 writes.
    if (state.writes.size() >= kMaxRecords) state.writes.erase(state.writes.begin());
    state.writes.push_back(std::move(record));
}

namespace {

// Must run before the state's mutex is taken, or a held call would block every other one. The held
// count is raised before the wait and announced, so another thread can tell that the call has
// arrived.
void WaitAtGate(SimState& state, const std::string& function) {
    std::unique_lock lock(state.gate_mutex);
    if (!state.gated.count(function)) return;
    ++state.held[function];
    state.gate_changed.notify_all();
    state.gate_changed.wait(lock, [&] { return !state.gated.count(function); });
    --state.held[function];
}

// Consumes a matching injected failure.
std::optional<int32_t> TakeInjection(SimState& state, const std::string& function, const std::string& device) {
    for (auto it = state.injections.begin(); it != state.injections.end(); ++it) {
        if (it->function == function && (it->device.empty() || it->device == device)) {
            // The first matching entry decides alone; later ones are not consulted for this call.
            // With pass_first 2 and remaining 1, two calls run as usual, the third fails and the
            // entry is gone.
            if (it->pass_first > 0) {
                --it->pass_first;
                return std::nullopt;
            }
            const int32_t status = it->status;
            if (--it->remaining <= 0) state.injections.erase(it);
            return status;
        }
    }
    return std::nullopt;
}

}  // namespace

int32_t RunCall(const char* function, std::string arguments, uint64_t task, const std::string& device,
                const std::function<int32_t(CallContext&)>& body) {
    SimState& state = State();
    const std::string name = function;
    WaitAtGate(state, name);
    std::unique_lock lock(state.mutex);
    std::string target = device;
    // A call that names only a task is matched by that task's device. This is looked up before the
    // body runs, because injection is decided first.
    if (target.empty() && task != 0) {
        auto it = state.tasks.find(task);
        if (it != state.tasks.end()) target = it->second.device;
    }
    int32_t status = 0;
    CallContext context{lock, state, task};
    if (std::optional<int32_t> injected = TakeInjection(state, name, target)) {
        status = *injected;
    } else {
        status = body(context);
    }
    // Logged after the body so that the status and a task id set by the body are known. A body
    // that releases the lock to wait must hold it again on return, and calls that overlap are
    // logged in the order they finish.
    state.calls.push_back(CallRecord{name, std::move(arguments), context.task, status, Clock::now()});
    state.changed.notify_all();
    return status;
}

std::string ErrorText(int32_t status) {
    switch (status) {
        case 0: return "No error.";
        case DAQMX_ERROR_VALUE_OUT_OF_RANGE: return "Requested value is not within the channel's output range.";
        case DAQMX_WARNING_STOPPED_BEFORE_DONE: return "Finite generation was stopped before it was done.";
        case SIM_ERR_NO_DEVICE: return "Device is not present or was removed.";
        case SIM_ERR_BAD_TASK: return "Task handle is not valid.";
        case SIM_ERR_BAD_CHANNEL: return "Channel, terminal or line does not exist on this device.";
        case SIM_ERR_BAD_VALUE: return "Value is not supported by this device.";
        case SIM_ERR_RUNNING: return "Task is running or done and must be stopped first.";
        case SIM_ERR_BUFFER_EMPTY: return "Output buffer is empty; write data before starting the task.";
        case SIM_ERR_TOO_SMALL: return "Text buffer is too small.";
        case SIM_ERR_TIMEOUT: return "Wait timed out before the task was done.";
        case SIM_ERR_RESET: return "Device reset failed.";
        default: return "Simulated DAQmx status " + std::to_string(status);
    }
}

}  // namespace zolvo::sim::nicaiu
