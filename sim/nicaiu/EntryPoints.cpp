// The DAQmx entry points of the stand-in. Each formats its arguments for the call log and
// runs through RunCall; the model's rules are checked in the order a caller would meet them.
//
// Built twice: the second build (NICAIU_WITHOUT_TWO_ENTRY_POINTS) lacks DAQmxCfgImplicitTiming
// and DAQmxSetAOMin, for callers that must refuse a library with entry points missing.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

#include "sim/nicaiu/SimState.h"

namespace zolvo::sim::nicaiu {

namespace {

// ---- Argument formatting ----

struct Out {
    // Tested against null and nothing else, so the log shows "out" or "null" and a line does not
    // vary with where the caller's buffer lies.
    const void* pointer;
};
// Input samples as they appear in the log: how many, not which values. The write calls pass
// samples per channel as the count, so 100 samples on each of two channels are logged as data[100]
// although 200 values are read.
struct Data {
    const void* pointer;
    int64_t count;
};

// A null text is logged as a bare null and a real one in quotes, so a null pointer, an empty text
// and the word "null" remain distinct in the log.
std::string Format(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }
std::string Format(double value) {
    // Fixed notation writes out all the places of very large and very small values, which takes
    // over 300 characters, hence the size. With no precision given, to_chars picks the shortest
    // digits that read back to the same value: 5000.0 becomes 5000 and 0.1 stays 0.1.
    char buffer[400];
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
std::string Format(int32_t value) { return std::to_string(value); }
std::string Format(uint32_t value) { return std::to_string(value); }
std::string Format(uint64_t value) { return std::to_string(value); }
// The handle carries the task's id rather than an address, so the task with id 3 is logged as
// task3.
std::string Format(TaskHandle task) { return "task" + std::to_string(reinterpret_cast<uintptr_t>(task)); }
std::string Format(Out out) { return out.pointer ? "out" : "null"; }
std::string Format(Data data) { return data.pointer ? "data[" + std::to_string(data.count) + "]" : "null"; }

template <class... Args>
std::string Arguments(const Args&... args) {
    // The fold below appends the arguments from left to right. Every Format overload gives
    // non-empty text, so an empty `text` marks the first argument, the one without a separator: a
    // task with id 1 and the value 2.5 give "task1, 2.5".
    std::string text;
    ((text += (text.empty() ? "" : ", ") + Format(args)), ...);
    return text;
}

// A handle is the task's id cast to a pointer and is not dereferenced here. A stale or invented
// handle therefore ends as a failed map lookup, not as an access to freed memory. Handle is the
// reverse cast.
uint64_t Id(TaskHandle task) { return reinterpret_cast<uintptr_t>(task); }
TaskHandle Handle(uint64_t id) { return reinterpret_cast<TaskHandle>(static_cast<uintptr_t>(id)); }

// ---- Calls on a task ----

int32_t Lookup(SimState& state, TaskHandle handle, SimTask*& task) {
    auto it = state.tasks.find(Id(handle));
    if (it == state.tasks.end()) return SIM_ERR_BAD_TASK;
    task = &it->second;
    // An empty task has no board yet and passes. For any other kind a missing board ends the call
    // here, which is why the bodies run by TaskCall may dereference BoardOf without a null test
    // once they have ruled out EMPTY.
    if (task->kind != TaskKind::EMPTY && !BoardOf(state, *task)) return SIM_ERR_NO_DEVICE;
    return 0;
}

// Common frame of nearly all calls that take a task handle: find the task, bring it up to the
// present, then run `body`. The reference given to `body` points into the shared task map, so it
// must not be kept beyond the call or used after releasing the context's lock.
int32_t TaskCall(const char* function, std::string arguments, TaskHandle handle,
                 const std::function<int32_t(SimTask&, CallContext&)>& body) {
    return RunCall(function, std::move(arguments), Id(handle), "", [&](CallContext& context) -> int32_t {
        SimTask* task = nullptr;
        if (int32_t status = Lookup(context.state, handle, task)) return status;
        // Comes before the body so that its state tests see the task as it stands now rather than
        // as the previous call left it.
        Advance(context.state, *task, Clock::now());
        return body(*task, context);
    });
}

// DONE counts as well, because it is not STOPPED: a finished generation refuses timing and trigger
// changes until it is stopped or given new samples. Tasks that are not clocked pass in any state.
bool RunningClocked(const SimTask& task) { return task.Clocked() && task.state != TaskState::STOPPED; }
bool ValidMode(int32_t mode) { return mode == DAQMX_VAL_CONTINUOUS_SAMPLES || mode == DAQMX_VAL_FINITE_SAMPLES; }
bool Finite(double value) { return std::isfinite(value); }

// The AO channels of a task that `channel` names: "" or the task's channel name for all, or
// a physical channel or range of the task.
std::vector<AoChannel*> ResolveAo(SimTask& task, const char* channel) {
    // An empty result is the failure value, for a null name, a task of another kind or a name that
    // does not match. The pointers refer to elements of task.ao and hold as long as that vector is
    // not changed.
    std::vector<AoChannel*> found;
    if (!channel || task.kind != TaskKind::AO) return found;
    if (*channel == '\0' || task.channel_name == channel) {
        for (AoChannel& c : task.ao) found.push_back(&c);
        return found;
    }
    std::optional<ParsedChannel> parsed = ParseChannel(channel);
    // A leading slash is refused even where ParseChannel accepts the text, so the terminal style
    // of writing a name does not select an output.
    if (!parsed || parsed->kind != ParsedChannel::AO || parsed->device != task.device || channel[0] == '/') return {};
    for (int index = parsed->first; index <= parsed->last; ++index) {
        auto it = std::find_if(task.ao.begin(), task.ao.end(), [&](const AoChannel& c) { return c.index == index; });
        // A range matches as a whole or not at all. If the task has channels 0 and 1 and the range
        // is 0 to 3, index 2 is not found and the two already collected are dropped, so no caller
        // changes half of a range.
        if (it == task.ao.end()) return {};
        found.push_back(&*it);
    }
    return found;
}

// A counter task holds one counter, so the answer is yes or no rather than a list. The empty name
// and the task's channel name match directly; other texts must parse to that counter on the task's
// own device.
bool ResolveCounter(const SimTask& task, const char* channel) {
    if (!channel || task.kind != TaskKind::CO) return false;
    if (*channel == '\0' || task.channel_name == channel) return true;
    std::optional<ParsedChannel> parsed = ParseChannel(channel);
    return parsed && channel[0] != '/' && parsed->kind == ParsedChannel::CTR && parsed->device == task.device &&
           parsed->first == task.counter;
}

// The board of a channel that is to be added to an empty task, or why it cannot be.
int32_t ChannelBoard(SimState& state, const SimTask& task, const ParsedChannel& channel, Board*& board) {
    board = FindBoard(state, channel.device);
    if (!board) return SIM_ERR_NO_DEVICE;
    // Bind sets the kind, so a task accepts one successful channel call and refuses the next.
    // Several analog outputs therefore have to be created as one range in a single call.
    return task.kind == TaskKind::EMPTY ? 0 : SIM_ERR_BAD_VALUE;
}

// The task now lives on the channel's board.
void Bind(SimTask& task, const Board& board, TaskKind kind, const char* name) {
    task.kind = kind;
    task.device = board.name;
    // Kept beside the name so that a task can be told from one bound to another board under the
    // same name; DAQmxResetDevice compares both.
    task.generation = board.generation;
    task.channel_name = name ? name : "";
}

int32_t CopyText(const std::string& text, char* out, uint32_t size) {
    // The size counts the terminating NUL: a text of four characters needs 5 bytes. A refusal
    // leaves the caller's buffer untouched.
    if (!out || text.size() + 1 > size) return SIM_ERR_TOO_SMALL;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// Used by DAQmxStartTask and by the writes with auto_start. The task has to be STOPPED: DONE is
// refused like RUNNING, so a finished task must first be stopped or, if clocked, written again.
int32_t StartTask(SimState& state, SimTask& task, Clock::time_point now) {
    if (task.state != TaskState::STOPPED) return SIM_ERR_RUNNING;
    switch (task.kind) {
        case TaskKind::EMPTY:
            return SIM_ERR_BAD_VALUE;
        case TaskKind::AO:
            for (const AoChannel& c : task.ao) {
                // The limits can be set one at a time and are not compared with each other then,
                // so the order is checked here. Moving from 0..5 to 6..8 by way of the minimum
                // passes through 6..5, which is accepted as long as the task is not started in
                // between. Equal limits pass.
                if (c.min > c.max) return SIM_ERR_BAD_VALUE;
            }
            if (task.Clocked()) {
                if (task.buffer_samples == 0) return SIM_ERR_BUFFER_EMPTY;
                task.generated = 0;
                // An armed task returns before `started` is set, because its generation has not
                // begun. It leaves through this early return and so does not reach the counter's
                // trigger step below.
                if (task.start_trigger_type == DAQMX_VAL_DIGITAL_EDGE) {
                    task.state = TaskState::ARMED;
                    return 0;
                }
            }
            break;
        case TaskKind::CO:
        case TaskKind::DO:
            break;
    }
    task.state = TaskState::RUNNING;
    task.started = now;
    // Starting a counter acts as an edge on the terminal its output is wired to. An analog task
    // waiting for that edge has to be armed before the counter starts for this call to reach it.
    // With manual_triggers set, no edge is sent from here.
    if (task.kind == TaskKind::CO && !state.manual_triggers) {
        const Board* board = BoardOf(state, task);
        const auto& outputs = board->resources.counter_output_pfi;
        // A counter beyond the end of the list has no output terminal; it still starts but fires
        // nothing.
        if (task.counter < static_cast<int>(outputs.size())) {
            FireTriggers(state, task.device, PfiTerminal(task.device, outputs[static_cast<size_t>(task.counter)]), now);
        }
    }
    return 0;
}

// Tests the whole write before the caller records or stores any of it, so one bad sample leaves
// the buffer and the outputs as they were.
int32_t CheckAoSamples(const SimTask& task, const double* data, int64_t scans, uint32_t layout) {
    const size_t channels = task.ao.size();
    for (int64_t k = 0; k < scans; ++k) {
        for (size_t c = 0; c < channels; ++c) {
            // For 2 channels and 3 scans, the second sample of the second channel (k = 1, c = 1)
            // is data[1 * 2 + 1] = data[3] by scan and data[1 * 3 + 1] = data[4] by channel.
            const double value = layout == DAQMX_VAL_GROUP_BY_SCAN ? data[static_cast<size_t>(k) * channels + c]
                                                                  : data[c * static_cast<size_t>(scans) + k];
            // Written as a negated test so that NaN, which fails both comparisons, is refused too.
            // Values equal to a limit pass.
            if (!(value >= task.ao[c].min && value <= task.ao[c].max)) return DAQMX_ERROR_VALUE_OUT_OF_RANGE;
        }
    }
    return 0;
}

}  // namespace

}  // namespace zolvo::sim::nicaiu

using namespace zolvo::sim::nicaiu;

extern "C" {

// ---- Devices ----

DAQMX_API int32_t DAQmxGetSysDevNames(char* names, uint32_t size) {
    return RunCall("DAQmxGetSysDevNames", Arguments(Out{names}, size), 0, "", [&](CallContext& context) -> int32_t {
        std::vector<const Board*> present;
        for (const Board& board : context.state.boards) {
            if (board.present) present.push_back(&board);
        }
        // The names come out in the order the boards were plugged in, whatever their order in the
        // state.
        std::sort(present.begin(), present.end(),
                  [](const Board* a, const Board* b) { return a->plug_order < b->plug_order; });
        std::string text;
        for (const Board* board : present) text += (text.empty() ? "" : ", ") + board->name;
        // A size query answers with a positive length in place of a status: "Dev1, Dev2" gives 11,
        // and with no board present the answer is 1, for the NUL alone. A null buffer with a
        // nonzero size is not a query and is refused by CopyText.
        if (!names && size == 0) return static_cast<int32_t>(text.size() + 1);
        return CopyText(text, names, size);
    });
}

DAQMX_API int32_t DAQmxGetDevProductType(const char* device, char* product, uint32_t size) {
    // A std::string cannot be built from a null pointer, so null becomes an empty name for the
    // lookup, while the log still receives the original pointer and shows null.
    const std::string name = device ? device : "";
    return RunCall("DAQmxGetDevProductType", Arguments(device, Out{product}, size), 0, name, [&](CallContext& context) -> int32_t {
        const Board* board = FindBoard(context.state, name);
        return board ? CopyText(board->product, product, size) : SIM_ERR_NO_DEVICE;
    });
}

DAQMX_API int32_t DAQmxGetDevSerialNum(const char* device, uint32_t* serial) {
    const std::string name = device ? device : "";
    return RunCall("DAQmxGetDevSerialNum", Arguments(device, Out{serial}), 0, name, [&](CallContext& context) -> int32_t {
        const Board* board = FindBoard(context.state, name);
        if (!board) return SIM_ERR_NO_DEVICE;
        if (!serial) return SIM_ERR_BAD_VALUE;
        *serial = board->serial;
        return 0;
    });
}

DAQMX_API int32_t DAQmxResetDevice(const char* device) {
    const std::string name = device ? device : "";
    return RunCall("DAQmxResetDevice", Arguments(device), 0, name, [&](CallContext& context) -> int32_t {
        // Checked before the delay, so an unknown device fails at once instead of after the sleep.
        if (!FindBoard(context.state, name)) return SIM_ERR_NO_DEVICE;
        if (context.state.reset_delay.count() > 0) {
            // Copied while the lock is still held, because the shared state must not be read after
            // the unlock below. Releasing the lock lets calls from other threads go on during a
            // slow reset.
            const auto delay = context.state.reset_delay;
            context.lock.unlock();
            std::this_thread::sleep_for(delay);
            context.lock.lock();
        }
        // The board is looked up again because the set of boards may have changed while the lock
        // was released; a pointer from before the sleep could be stale.
        Board* board = FindBoard(context.state, name);
        if (!board) return SIM_ERR_NO_DEVICE;
        for (auto& [id, task] : context.state.tasks) {
            // The tasks of this board are stopped but not removed: they keep their channels,
            // timing and samples and can be started again. Tasks bound to another generation of
            // the same name are left alone.
            if (task.device == name && task.generation == board->generation) task.state = TaskState::STOPPED;
        }
        std::fill(board->ao_values.begin(), board->ao_values.end(), 0.0);
        std::fill(board->lines.begin(), board->lines.end(), uint8_t{0});
        ++board->reset_count;
        // Wakes threads in DAQmxWaitUntilTaskDone, which then find their task stopped and return
        // 0.
        context.state.changed.notify_all();
        return 0;
    });
}

DAQMX_API int32_t DAQmxSelfTestDevice(const char* device) {
    const std::string name = device ? device : "";
    return RunCall("DAQmxSelfTestDevice", Arguments(device), 0, name, [&](CallContext& context) -> int32_t {
        // The self-test reports whether the device is there and changes nothing on it.
        return FindBoard(context.state, name) ? 0 : SIM_ERR_NO_DEVICE;
    });
}

// ---- Tasks and channels ----

DAQMX_API int32_t DAQmxCreateTask(const char* name, TaskHandle* task) {
    return RunCall("DAQmxCreateTask", Arguments(name, Out{task}), 0, "", [&](CallContext& context) -> int32_t {
        // Refused before a task is made, since without a place for the handle the caller could not
        // clear it.
        if (!task) return SIM_ERR_BAD_VALUE;
        SimTask fresh;
        // Ids rise by one with each task made here and are not given back on clearing, so an old
        // handle does not come to mean a newer task.
        fresh.id = context.state.next_task++;
        // A null or empty name is replaced by one built from the id, for example _unnamedTask<3>.
        // Equal names are not refused, because tasks are keyed by id.
        fresh.name = name && *name ? name : "_unnamedTask<" + std::to_string(fresh.id) + ">";
        context.state.tasks.emplace(fresh.id, fresh);
        // RunCall was started with id 0 because the task did not exist yet; this gives the context
        // the real id.
        context.task = fresh.id;
        *task = Handle(fresh.id);
        return 0;
    });
}

DAQMX_API int32_t DAQmxClearTask(TaskHandle task) {
    // Goes to RunCall directly, not through TaskCall, because Lookup would refuse a task whose
    // board is gone, and such a task must still be removable. The state is not checked, so a
    // running task is erased too.
    return RunCall("DAQmxClearTask", Arguments(task), Id(task), "", [&](CallContext& context) -> int32_t {
        if (!context.state.tasks.erase(Id(task))) return SIM_ERR_BAD_TASK;
        // A thread waiting on this task wakes, fails its next Lookup and returns SIM_ERR_BAD_TASK.
        context.state.changed.notify_all();
        return 0;
    });
}

DAQMX_API int32_t DAQmxCreateAOVoltageChan(TaskHandle task, const char* physical_channel, const char* name,
                                           double min_volts, double max_volts, int32_t units,
                                           const char* custom_scale) {
    return TaskCall(
        "DAQmxCreateAOVoltageChan", Arguments(task, physical_channel, name, min_volts, max_volts, units, custom_scale),
        task, [&](SimTask& t, CallContext& context) -> int32_t {
            std::optional<ParsedChannel> channel = ParseChannel(physical_channel ? physical_channel : "");
            if (!channel || channel->kind != ParsedChannel::AO || physical_channel[0] == '/') return SIM_ERR_BAD_CHANNEL;
            Board* board = nullptr;
            if (int32_t status = ChannelBoard(context.state, t, *channel, board)) return status;
            const BoardResources& r = board->resources;
            // Indices start at 0 and a range runs upward, so testing its end covers it: with 2
            // channels on the board, last = 1 passes and last = 2 is refused.
            if (channel->last >= r.ao_channels) return SIM_ERR_BAD_CHANNEL;
            // The negated comparison refuses equal limits and NaN in either one. This is stricter
            // than StartTask, which lets equal limits through after later changes.
            if (units != DAQMX_VAL_VOLTS || custom_scale || !(min_volts < max_volts) || min_volts < r.ao_min ||
                max_volts > r.ao_max) {
                return SIM_ERR_BAD_VALUE;
            }
            // Binding follows all the checks, so a refused call leaves the task empty and the
            // caller can try again on the same handle.
            Bind(t, *board, TaskKind::AO, name);
            // The order of this list is the channel order of every write: for a range of 2 to 3,
            // channel 2 takes position 0 in the data and channel 3 position 1.
            for (int i = channel->first; i <= channel->last; ++i) t.ao.push_back({i, min_volts, max_volts});
            // A new analog task writes straight to the outputs until DAQmxCfgSampClkTiming or
            // DAQmxSetSampTimingType makes it clocked.
            t.timing_type = DAQMX_VAL_ON_DEMAND;
            return 0;
        });
}

DAQMX_API int32_t DAQmxCreateCOPulseChanTicks(TaskHandle task, const char* counter, const char* name,
                                              const char* source_terminal, int32_t idle_state, int32_t initial_delay,
                                              int32_t low_ticks, int32_t high_ticks) {
    return TaskCall(
        "DAQmxCreateCOPulseChanTicks",
        Arguments(task, counter, name, source_terminal, idle_state, initial_delay, low_ticks, high_ticks), task,
        [&](SimTask& t, CallContext& context) -> int32_t {
            std::optional<ParsedChannel> channel = ParseChannel(counter ? counter : "");
            if (!channel || channel->kind != ParsedChannel::CTR || counter[0] == '/') return SIM_ERR_BAD_CHANNEL;
            Board* board = nullptr;
            if (int32_t status = ChannelBoard(context.state, t, *channel, board)) return status;
            if (channel->first >= board->resources.counters || !source_terminal ||
                !ValidTerminal(*board, source_terminal)) {
                return SIM_ERR_BAD_CHANNEL;
            }
            // Both phases need at least one tick, as a phase of zero ticks would leave no pulse.
            if (idle_state != DAQMX_VAL_LOW || initial_delay < 0 || low_ticks < 1 || high_ticks < 1) {
                return SIM_ERR_BAD_VALUE;
            }
            Bind(t, *board, TaskKind::CO, name);
            t.counter = channel->first;
            t.timebase = source_terminal;
            t.low_ticks = low_ticks;
            t.high_ticks = high_ticks;
            return 0;
        });
}

DAQMX_API int32_t DAQmxCreateCOPulseChanFreq(TaskHandle task, const char* counter, const char* name, int32_t units,
                                             int32_t idle_state, double initial_delay, double frequency,
                                             double duty_cycle) {
    return TaskCall(
        "DAQmxCreateCOPulseChanFreq",
        Arguments(task, counter, name, units, idle_state, initial_delay, frequency, duty_cycle), task,
        [&](SimTask& t, CallContext& context) -> int32_t {
            std::optional<ParsedChannel> channel = ParseChannel(counter ? counter : "");
            if (!channel || channel->kind != ParsedChannel::CTR || counter[0] == '/') return SIM_ERR_BAD_CHANNEL;
            Board* board = nullptr;
            if (int32_t status = ChannelBoard(context.state, t, *channel, board)) return status;
            if (channel->first >= board->resources.counters) return SIM_ERR_BAD_CHANNEL;
            // The negated tests also catch NaN. Infinity passes the comparison with zero, so the
            // frequency needs the separate Finite test. The duty cycle excludes 0 and 1, which
            // would give a constant level instead of pulses.
            if (units != DAQMX_VAL_HERTZ || idle_state != DAQMX_VAL_LOW || !(initial_delay >= 0.0) ||
                !(frequency > 0.0) || !Finite(frequency) || !(duty_cycle > 0.0 && duty_cycle < 1.0)) {
                return SIM_ERR_BAD_VALUE;
            }
            Bind(t, *board, TaskKind::CO, name);
            t.counter = channel->first;
            t.frequency = frequency;
            t.duty_cycle = duty_cycle;
            return 0;
        });
}

DAQMX_API int32_t DAQmxCreateDOChan(TaskHandle task, const char* lines, const char* name, int32_t line_grouping) {
    return TaskCall("DAQmxCreateDOChan", Arguments(task, lines, name, line_grouping), task,
                    [&](SimTask& t, CallContext& context) -> int32_t {
                        std::optional<ParsedChannel> channel = ParseChannel(lines ? lines : "");
                        if (!channel || channel->kind != ParsedChannel::LINE) return SIM_ERR_BAD_CHANNEL;
                        Board* board = nullptr;
                        if (int32_t status = ChannelBoard(context.state, t, *channel, board)) return status;
                        if (channel->first >= board->resources.port1_lines) return SIM_ERR_BAD_CHANNEL;
                        // Both groupings are accepted and lead to the same result, since the task
                        // stores a single line.
                        if (line_grouping != DAQMX_VAL_CHAN_PER_LINE && line_grouping != 1) return SIM_ERR_BAD_VALUE;
                        Bind(t, *board, TaskKind::DO, name);
                        t.line = channel->first;
                        return 0;
                    });
}

// ---- Timing and triggers ----

#ifndef NICAIU_WITHOUT_TWO_ENTRY_POINTS
DAQMX_API int32_t DAQmxCfgImplicitTiming(TaskHandle task, int32_t sample_mode, uint64_t samples_per_channel) {
    return TaskCall("DAQmxCfgImplicitTiming", Arguments(task, sample_mode, samples_per_channel), task,
                    [&](SimTask& t, CallContext&) -> int32_t {
                        if (t.kind != TaskKind::CO || !ValidMode(sample_mode)) return SIM_ERR_BAD_VALUE;
                        // Tests the state itself rather than RunningClocked, so a counter has to
                        // be stopped before its mode or pulse count changes, clocked or not.
                        if (t.state != TaskState::STOPPED) return SIM_ERR_RUNNING;
                        t.sample_mode = sample_mode;
                        t.samples_per_channel = samples_per_channel;
                        return 0;
                    });
}
#endif

DAQMX_API int32_t DAQmxCfgSampClkTiming(TaskHandle task, const char* source, double rate, int32_t active_edge,
                                        int32_t sample_mode, uint64_t samples_per_channel) {
    return TaskCall("DAQmxCfgSampClkTiming", Arguments(task, source, rate, active_edge, sample_mode, samples_per_channel),
                    task, [&](SimTask& t, CallContext& context) -> int32_t {
                        if (t.kind != TaskKind::AO) return SIM_ERR_BAD_VALUE;
                        if (RunningClocked(t)) return SIM_ERR_RUNNING;
                        const std::string clock = source ? source : "";
                        // A null or empty source skips the terminal check and is stored as an
                        // empty text; a named source has to exist on the task's board.
                        if (!clock.empty() && !ValidTerminal(*BoardOf(context.state, t), clock)) {
                            return SIM_ERR_BAD_CHANNEL;
                        }
                        if (!(rate > 0.0) || !Finite(rate) || active_edge != DAQMX_VAL_RISING || !ValidMode(sample_mode)) {
                            return SIM_ERR_BAD_VALUE;
                        }
                        // Nothing is stored until all checks have passed, so a refused call leaves
                        // the earlier timing complete.
                        t.timing_type = DAQMX_VAL_SAMPLE_CLOCK;
                        t.clock_source = clock;
                        t.rate = rate;
                        t.sample_mode = sample_mode;
                        t.samples_per_channel = samples_per_channel;
                        return 0;
                    });
}

DAQMX_API int32_t DAQmxCfgDigEdgeStartTrig(TaskHandle task, const char* source, int32_t edge) {
    return TaskCall("DAQmxCfgDigEdgeStartTrig", Arguments(task, source, edge), task,
                    [&](SimTask& t, CallContext& context) -> int32_t {
                        // An empty task has no board to check the terminal against, so a channel
                        // must be created before the trigger is set.
                        if (t.kind == TaskKind::EMPTY) return SIM_ERR_BAD_VALUE;
                        if (RunningClocked(t)) return SIM_ERR_RUNNING;
                        const std::string terminal = source ? source : "";
                        // The timebase is refused by name as a start trigger, even where
                        // ValidTerminal would accept it as a clock.
                        if (terminal == "100kHzTimebase" || !ValidTerminal(*BoardOf(context.state, t), terminal)) {
                            return SIM_ERR_BAD_CHANNEL;
                        }
                        if (edge != DAQMX_VAL_RISING) return SIM_ERR_BAD_VALUE;
                        t.start_trigger_type = DAQMX_VAL_DIGITAL_EDGE;
                        t.start_trigger_source = terminal;
                        return 0;
                    });
}

DAQMX_API int32_t DAQmxSetStartTrigType(TaskHandle task, int32_t type) {
    return TaskCall("DAQmxSetStartTrigType", Arguments(task, type), task, [&](SimTask& t, CallContext&) -> int32_t {
        if (RunningClocked(t)) return SIM_ERR_RUNNING;
        // The edge type can be chosen here once DAQmxCfgDigEdgeStartTrig has stored a source.
        // Choosing DAQMX_VAL_NO_TRIGGER leaves that source in place, so a caller can switch the
        // trigger off and on again without configuring it anew.
        const bool edge_ready = type == DAQMX_VAL_DIGITAL_EDGE && !t.start_trigger_source.empty();
        if (type != DAQMX_VAL_NO_TRIGGER && !edge_ready) return SIM_ERR_BAD_VALUE;
        t.start_trigger_type = type;
        return 0;
    });
}

DAQMX_API int32_t DAQmxSetSampTimingType(TaskHandle task, int32_t type) {
    return TaskCall("DAQmxSetSampTimingType", Arguments(task, type), task, [&](SimTask& t, CallContext&) -> int32_t {
        if (t.kind != TaskKind::AO || (type != DAQMX_VAL_SAMPLE_CLOCK && type != DAQMX_VAL_ON_DEMAND)) {
            return SIM_ERR_BAD_VALUE;
        }
        if (RunningClocked(t)) return SIM_ERR_RUNNING;
        // Clock source, rate and buffered samples stay as they are, so a task can go to on-demand
        // writes and back to its clock without another DAQmxCfgSampClkTiming.
        t.timing_type = type;
        return 0;
    });
}

DAQMX_API int32_t DAQmxSetSampQuantSampMode(TaskHandle task, int32_t mode) {
    return TaskCall("DAQmxSetSampQuantSampMode", Arguments(task, mode), task, [&](SimTask& t, CallContext&) -> int32_t {
        if (!ValidMode(mode)) return SIM_ERR_BAD_VALUE;
        if (RunningClocked(t)) return SIM_ERR_RUNNING;
        t.sample_mode = mode;
        return 0;
    });
}

DAQMX_API int32_t DAQmxSetSampQuantSampPerChan(TaskHandle task, uint64_t samples_per_channel) {
    return TaskCall("DAQmxSetSampQuantSampPerChan", Arguments(task, samples_per_channel), task,
                    [&](SimTask& t, CallContext&) -> int32_t {
                        // Zero is refused here, whereas the two timing calls store the count
                        // unchecked.
                        if (samples_per_channel == 0) return SIM_ERR_BAD_VALUE;
                        if (RunningClocked(t)) return SIM_ERR_RUNNING;
                        t.samples_per_channel = samples_per_channel;
                        return 0;
                    });
}

// ---- Channel attributes ----

DAQMX_API int32_t DAQmxSetCOPulseHighTicks(TaskHandle task, const char* channel, uint32_t ticks) {
    return TaskCall("DAQmxSetCOPulseHighTicks", Arguments(task, channel, ticks), task, [&](SimTask& t, CallContext&) -> int32_t {
        if (!ResolveCounter(t, channel)) return SIM_ERR_BAD_CHANNEL;
        // The value is stored as a signed 32-bit number, so anything above 2147483647 would turn
        // negative in the cast. The task's state is not tested: the ticks may change while the
        // counter runs.
        if (ticks < 1 || ticks > INT32_MAX) return SIM_ERR_BAD_VALUE;
        t.high_ticks = static_cast<int32_t>(ticks);
        return 0;
    });
}

DAQMX_API int32_t DAQmxSetCOPulseLowTicks(TaskHandle task, const char* channel, uint32_t ticks) {
    return TaskCall("DAQmxSetCOPulseLowTicks", Arguments(task, channel, ticks), task, [&](SimTask& t, CallContext&) -> int32_t {
        if (!ResolveCounter(t, channel)) return SIM_ERR_BAD_CHANNEL;
        // The same bounds as for the high phase, for the same signed field type; the high ticks
        // are not touched.
        if (ticks < 1 || ticks > INT32_MAX) return SIM_ERR_BAD_VALUE;
        t.low_ticks = static_cast<int32_t>(ticks);
        return 0;
    });
}

DAQMX_API int32_t DAQmxSetCOPulseFreq(TaskHandle task, const char* channel, double frequency) {
    return TaskCall("DAQmxSetCOPulseFreq", Arguments(task, channel, frequency), task, [&](SimTask& t, CallContext&) -> int32_t {
        if (!ResolveCounter(t, channel)) return SIM_ERR_BAD_CHANNEL;
        if (!(frequency > 0.0) || !Finite(frequency)) return SIM_ERR_BAD_VALUE;
        // Takes effect on the stored task in any state and leaves the duty cycle as it was.
        t.frequency = frequency;
        return 0;
    });
}

DAQMX_API int32_t DAQmxSetCOCtrTimebaseSrc(TaskHandle task, const char* channel, const char* terminal) {
    return TaskCall("DAQmxSetCOCtrTimebaseSrc", Arguments(task, channel, terminal), task,
                    [&](SimTask& t, CallContext& context) -> int32_t {
                        if (!ResolveCounter(t, channel)) return SIM_ERR_BAD_CHANNEL;
                        // ResolveCounter has already established that this is a counter task, so
                        // it has a board and BoardOf can be dereferenced.
                        if (!terminal || !ValidTerminal(*BoardOf(context.state, t), terminal)) return SIM_ERR_BAD_CHANNEL;
                        t.timebase = terminal;
                        return 0;
                    });
}

namespace {

// Sets one limit on all the channels named. The new value is compared with the board's range but
// not with the opposite limit, so the two may be changed in either order; StartTask checks the
// pair. Later writes are tested against the new limits, while samples already buffered are not
// tested again.
int32_t SetAoLimit(SimTask& t, SimState& state, const char* channel, double volts, bool maximum) {
    std::vector<AoChannel*> channels = ResolveAo(t, channel);
    if (channels.empty()) return SIM_ERR_BAD_CHANNEL;
    const BoardResources& r = BoardOf(state, t)->resources;
    if (!(volts >= r.ao_min && volts <= r.ao_max)) return SIM_ERR_BAD_VALUE;
    for (AoChannel* c : channels) (maximum ? c->max : c->min) = volts;
    return 0;
}

}  // namespace

DAQMX_API int32_t DAQmxSetAOMax(TaskHandle task, const char* channel, double volts) {
    return TaskCall("DAQmxSetAOMax", Arguments(task, channel, volts), task, [&](SimTask& t, CallContext& context) -> int32_t {
        return SetAoLimit(t, context.state, channel, volts, true);
    });
}

#ifndef NICAIU_WITHOUT_TWO_ENTRY_POINTS
DAQMX_API int32_t DAQmxSetAOMin(TaskHandle task, const char* channel, double volts) {
    return TaskCall("DAQmxSetAOMin", Arguments(task, channel, volts), task, [&](SimTask& t, CallContext& context) -> int32_t {
        return SetAoLimit(t, context.state, channel, volts, false);
    });
}
#endif

// ---- Running ----

DAQMX_API int32_t DAQmxStartTask(TaskHandle task) {
    return TaskCall("DAQmxStartTask", Arguments(task), task, [&](SimTask& t, CallContext& context) -> int32_t {
        return StartTask(context.state, t, Clock::now());
    });
}

DAQMX_API int32_t DAQmxStopTask(TaskHandle task) {
    return TaskCall("DAQmxStopTask", Arguments(task), task, [&](SimTask& t, CallContext& context) -> int32_t {
        // Worked out before the state changes below. A task still waiting for its trigger counts
        // as unfinished; one that reached DONE, or was stopped already, gives 0.
        const bool unfinished =
            t.Clocked() && t.Finite() && (t.state == TaskState::ARMED || t.state == TaskState::RUNNING);
        // Has to run while the task is still RUNNING. An armed task has generated nothing, so it
        // has no sample to apply.
        if (t.Clocked() && t.state == TaskState::RUNNING) ApplyGeneratedSample(context.state, t);
        t.state = TaskState::STOPPED;
        context.state.changed.notify_all();
        return unfinished ? DAQMX_WARNING_STOPPED_BEFORE_DONE : 0;
    });
}

DAQMX_API int32_t DAQmxWaitUntilTaskDone(TaskHandle task, double seconds) {
    // Uses RunCall directly because the lock is released during the wait: the lookup and the
    // Advance that TaskCall does once must be repeated in every round.
    return RunCall("DAQmxWaitUntilTaskDone", Arguments(task, seconds), Id(task), "", [&](CallContext& context) -> int32_t {
        SimState& state = context.state;
        const Clock::time_point now = Clock::now();
        // The deadline for a negative timeout, and for NaN, which fails the comparison below. Such
        // a wait gives SIM_ERR_TIMEOUT after 24 hours, or after infinite_wait_cap if that is set.
        Clock::time_point deadline = now + std::chrono::hours(24);
        if (seconds >= 0.0) {
            // The limit of 86400 seconds, one day, keeps a huge or infinite timeout from
            // overflowing the clock's duration. A timeout of 0 sets the deadline to now, which
            // makes the call a single check without a wait.
            deadline = now + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(std::min(seconds, 86400.0)));
        } else if (state.infinite_wait_cap) {
            deadline = now + *state.infinite_wait_cap;
        }
        for (;;) {
            SimTask* t = nullptr;
            // The task may have been cleared or its board removed during the wait, so the pointer
            // is fetched afresh each round.
            if (int32_t status = Lookup(state, task, t)) return status;
            Advance(state, *t, Clock::now());
            // An armed task has not begun yet but still has to be waited for. A running task
            // without a sample clock has no end to wait for and returns 0 at once.
            const bool waiting = t->state == TaskState::ARMED || (t->state == TaskState::RUNNING && t->Clocked());
            if (!waiting) return 0;
            // Tested after the state, so a task that finishes right at the deadline is reported as
            // done and not as timed out.
            if (Clock::now() >= deadline) return SIM_ERR_TIMEOUT;
            Clock::time_point wake = deadline;
            // Sleeps until the expected end if one is known, otherwise until the deadline. A
            // notification or a spurious wake-up merely starts another round, which checks
            // everything again.
            if (std::optional<Clock::time_point> done = DoneTime(state, *t)) wake = std::min(wake, *done);
            state.changed.wait_until(context.lock, wake);
        }
    });
}

// ---- Writes ----

DAQMX_API int32_t DAQmxWriteAnalogF64(TaskHandle task, int32_t samples_per_channel, uint32_t auto_start,
                                      double timeout, uint32_t data_layout, const double* data, int32_t* written,
                                      uint32_t* reserved) {
    return TaskCall(
        "DAQmxWriteAnalogF64",
        Arguments(task, samples_per_channel, auto_start, timeout, data_layout, Data{data, samples_per_channel},
                  Out{written}, Out{reserved}),
        task, [&](SimTask& t, CallContext& context) -> int32_t {
            if (t.kind != TaskKind::AO || samples_per_channel < 1 || !data || reserved ||
                (data_layout != DAQMX_VAL_GROUP_BY_SCAN && data_layout != DAQMX_VAL_GROUP_BY_CHANNEL)) {
                return SIM_ERR_BAD_VALUE;
            }
            // The samples of an armed or running generation must not be replaced. A finished one
            // accepts new samples, and a task that is not clocked can be written in any state.
            if (t.Clocked() && t.state != TaskState::STOPPED && t.state != TaskState::DONE) return SIM_ERR_RUNNING;
            if (int32_t status = CheckAoSamples(t, data, samples_per_channel, data_layout)) return status;
            const size_t channels = t.ao.size();
            // Widened before multiplying, because the product of samples and channels can exceed
            // 32 bits.
            const size_t count = static_cast<size_t>(samples_per_channel) * channels;
            // Kept interleaved by scan, whatever the layout written.
            std::vector<double> scans(count <= context.state.write_value_cap ? count : 0);
            // Kept apart from `scans`, which stays empty when the write exceeds write_value_cap.
            // With a cap of 1000, 600 scans of 2 channels make 1200 values: just the final scan is
            // kept, yet buffer_samples still records 600.
            std::vector<double> last(channels);
            for (size_t c = 0; c < channels; ++c) {
                const size_t k_last = static_cast<size_t>(samples_per_channel) - 1;
                // With 3 scans of 2 channels, k_last is 2: channel 1 ends at data[2 * 2 + 1] =
                // data[5] by scan and at data[1 * 3 + 2] = data[5] by channel, while channel 0
                // ends at data[4] and data[2].
                last[c] = data_layout == DAQMX_VAL_GROUP_BY_SCAN ? data[k_last * channels + c]
                                                                 : data[c * static_cast<size_t>(samples_per_channel) + k_last];
                // The bound is the number of scans when the values are kept and 0 when `scans` was
                // left empty, so no write lands in an empty vector.
                for (size_t k = 0; k < scans.size() / channels; ++k) {
                    scans[k * channels + c] = data_layout == DAQMX_VAL_GROUP_BY_SCAN
                                                  ? data[k * channels + c]
                                                  : data[c * static_cast<size_t>(samples_per_channel) + k];
                }
            }
            WriteRecord record;
            record.task = t.id;
            record.function = "DAQmxWriteAnalogF64";
            record.samples_per_channel = samples_per_channel;
            record.auto_start = auto_start != 0;
            record.timeout = timeout;
            record.layout = data_layout;
            // Records the values in the caller's own layout, which record.layout names, and does
            // so before any start, so a write whose automatic start fails is still recorded.
            RecordWrite(context.state, std::move(record), data, count);
            if (written) *written = samples_per_channel;
            if (t.Clocked()) {
                t.buffer = std::move(scans);
                t.last_scan = std::move(last);
                t.buffer_samples = static_cast<uint64_t>(samples_per_channel);
                // New samples make a finished task startable again without DAQmxStopTask; without
                // this step the automatic start below would be skipped.
                if (t.state == TaskState::DONE) t.state = TaskState::STOPPED;
            } else {
                Board* board = BoardOf(context.state, t);
                // Without a clock the values reach the outputs at once, even if the task is not
                // started, and the last scan is what remains. The position in the data is mapped
                // to the board's channel: for a task on channels 2 and 3, last[0] goes to
                // ao_values[2].
                for (size_t c = 0; c < channels; ++c) board->ao_values[static_cast<size_t>(t.ao[c].index)] = last[c];
            }
            // On a task that already runs, auto_start has no effect. The samples stay stored even
            // if the start is refused.
            if (auto_start && t.state == TaskState::STOPPED) return StartTask(context.state, t, Clock::now());
            return 0;
        });
}

DAQMX_API int32_t DAQmxWriteAnalogScalarF64(TaskHandle task, uint32_t auto_start, double timeout, double value,
                                            uint32_t* reserved) {
    return TaskCall("DAQmxWriteAnalogScalarF64", Arguments(task, auto_start, timeout, value, Out{reserved}), task,
                    [&](SimTask& t, CallContext& context) -> int32_t {
                        // A single value has a meaning for exactly one channel without a sample
                        // clock; tasks with more channels have to use DAQmxWriteAnalogF64.
                        if (t.kind != TaskKind::AO || t.ao.size() != 1 || t.Clocked() || reserved) {
                            return SIM_ERR_BAD_VALUE;
                        }
                        // With one sample on one channel both layouts read data[0], so the choice
                        // of layout does not matter.
                        if (int32_t status = CheckAoSamples(t, &value, 1, DAQMX_VAL_GROUP_BY_SCAN)) return status;
                        WriteRecord record;
                        record.task = t.id;
                        record.function = "DAQmxWriteAnalogScalarF64";
                        record.samples_per_channel = 1;
                        record.auto_start = auto_start != 0;
                        record.timeout = timeout;
                        RecordWrite(context.state, std::move(record), &value, 1);
                        // The output changes before the optional start, so the value is on the
                        // board even when the task is not running.
                        BoardOf(context.state, t)->ao_values[static_cast<size_t>(t.ao[0].index)] = value;
                        if (auto_start && t.state == TaskState::STOPPED) return StartTask(context.state, t, Clock::now());
                        return 0;
                    });
}

DAQMX_API int32_t DAQmxWriteDigitalU8(TaskHandle task, int32_t samples_per_channel, uint32_t auto_start,
                                      double timeout, uint32_t data_layout, const uint8_t* data, int32_t* written,
                                      uint32_t* reserved) {
    return TaskCall(
        "DAQmxWriteDigitalU8",
        Arguments(task, samples_per_channel, auto_start, timeout, data_layout, Data{data, samples_per_channel},
                  Out{written}, Out{reserved}),
        task, [&](SimTask& t, CallContext& context) -> int32_t {
            if (t.kind != TaskKind::DO || samples_per_channel < 1 || !data || reserved ||
                (data_layout != DAQMX_VAL_GROUP_BY_SCAN && data_layout != DAQMX_VAL_GROUP_BY_CHANNEL)) {
                return SIM_ERR_BAD_VALUE;
            }
            const size_t count = static_cast<size_t>(samples_per_channel);
            // The record holds doubles, so each byte is widened; the bytes are recorded whole,
            // without the masking applied to the line below.
            std::vector<double> values(data, data + count);
            WriteRecord record;
            record.task = t.id;
            record.function = "DAQmxWriteDigitalU8";
            record.samples_per_channel = samples_per_channel;
            record.auto_start = auto_start != 0;
            record.timeout = timeout;
            record.layout = data_layout;
            RecordWrite(context.state, std::move(record), values.data(), count);
            // All samples are written at once, so the last one decides the level, and its lowest
            // bit alone counts: 3 sets the line to 1 and 2 sets it to 0.
            BoardOf(context.state, t)->lines[static_cast<size_t>(t.line)] = data[count - 1] & 1u;
            if (written) *written = samples_per_channel;
            if (auto_start && t.state == TaskState::STOPPED) return StartTask(context.state, t, Clock::now());
            return 0;
        });
}

DAQMX_API int32_t DAQmxGetErrorString(int32_t status, char* text, uint32_t size) {
    return RunCall("DAQmxGetErrorString", Arguments(status, Out{text}, size), 0, "", [&](CallContext&) -> int32_t {
        // A size of 0 must be refused before the subtraction below, where it would wrap round to a
        // huge unsigned number.
        if (!text || size == 0) return SIM_ERR_TOO_SMALL;
        const std::string description = ErrorText(status);
        // Unlike CopyText, this shortens a text that does not fit: 20 characters into a buffer of
        // 8 give the first 7 and the NUL. The copy carries no terminator of its own, so it is
        // written separately.
        const size_t n = std::min<size_t>(description.size(), size - 1);
        std::memcpy(text, description.data(), n);
        text[n] = '\0';
        return 0;
    });
}

}  // extern "C"
