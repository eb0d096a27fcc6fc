// Control and observation of the simulated boards (NicaiuControl.h).

#include <algorithm>

#include "sim/nicaiu/SimState.h"

namespace zolvo::sim::nicaiu {

namespace {

// Device "Dev1", kind "ao" and index 0 give "Dev1/ao0".
std::string ChannelText(const std::string& device, const char* kind, int index) {
    return device + "/" + kind + std::to_string(index);
}

// Caller holds state.mutex. The task is advanced to the present before it is copied, so taking a
// snapshot also updates the task, which is why it is passed by non-const reference.
TaskSnapshot Snapshot(SimState& state, SimTask& task) {
    Advance(state, task, Clock::now());
    TaskSnapshot s;
    // Copies just the TaskSettings part, so a field added there is carried along, while one added
    // to the task itself needs its own line below.
    static_cast<TaskSettings&>(s) = task;
    s.id = task.id;
    s.device = task.device;
    s.channel_name = task.channel_name;
    for (const AoChannel& c : task.ao) s.ao_channels.push_back({ChannelText(task.device, "ao", c.index), c.min, c.max});
    // A negative counter or line means the task has none, and the text is left unset.
    if (task.counter >= 0) s.counter = ChannelText(task.device, "ctr", task.counter);
    if (task.line >= 0) s.lines = ChannelText(task.device, "port1/line", task.line);
    s.state = task.state;
    s.samples_generated = task.generated;
    s.buffer_samples = task.buffer_samples;
    return s;
}

}  // namespace

void ResetAll() {
    SimState& state = State();
    {
        // The gate has its own mutex. It is released before state.mutex is taken, so this function
        // does not hold both at once. Emptying the set before the notification lets paused calls
        // find themselves ungated.
        std::lock_guard gate(state.gate_mutex);
        state.gated.clear();
        state.gate_changed.notify_all();
    }
    std::lock_guard lock(state.mutex);
    state.boards.clear();
    state.tasks.clear();
    state.clocks.clear();
    state.calls.clear();
    state.writes.clear();
    state.injections.clear();
    // Task ids start over at 1, but next_generation and next_plug are not reset, so a board
    // plugged after a reset does not get the numbers of an earlier one.
    state.next_task = 1;
    state.reset_delay = std::chrono::milliseconds(0);
    state.infinite_wait_cap.reset();
    state.manual_triggers = false;
    // 16 * 2^20 = 16,777,216 values.
    state.write_value_cap = size_t{16} << 20;
    state.changed.notify_all();
}

void Plug(const std::string& product, const std::string& name, uint32_t serial,
          std::optional<BoardResources> resources) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // A board of the same name is replaced, whether it is still present or was unplugged. The new
    // entry gets a fresh generation and plug order.
    std::erase_if(state.boards, [&](const Board& b) { return b.name == name; });
    Board board;
    board.name = name;
    board.product = product;
    board.serial = serial;
    // Resources passed in win over the model table; a product unknown to the table gets a default
    // BoardResources. The value arrays below are sized from the result, so this has to come first.
    board.resources = resources ? *resources : ModelResources(product).value_or(BoardResources{});
    board.generation = state.next_generation++;
    board.plug_order = state.next_plug++;
    board.present = true;
    board.ao_values.assign(static_cast<size_t>(board.resources.ao_channels), 0.0);
    board.lines.assign(static_cast<size_t>(board.resources.port1_lines), 0);
    state.boards.push_back(std::move(board));
    state.changed.notify_all();
}

void Unplug(const std::string& name) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    for (Board& board : state.boards) {
        // The entry is kept and marked absent, so Device can still report it until a board of that
        // name is plugged again or everything is reset.
        if (board.name == name) board.present = false;
    }
    state.changed.notify_all();  // waits on its tasks end
}

void FailNext(const std::string& function, int32_t status, int count, const std::string& device, int after) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // Appended behind earlier injections, which stay in place. The values are matched by position
    // and the device comes second here, unlike in the parameter list.
    state.injections.push_back({function, device, status, count, after});
}

void FailResets(const std::string& device, int count) { FailNext("DAQmxResetDevice", SIM_ERR_RESET, count, device); }

void SetResetDelay(std::chrono::milliseconds delay) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    state.reset_delay = delay;
}

void SetClock(const std::string& terminal, double hertz) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // One time stamp serves both loops, so no time is lost or counted twice between the old rate
    // and the new.
    const Clock::time_point now = Clock::now();
    // Must run before the rate is stored, or time already passed would be counted at the new rate.
    for (auto& [id, task] : state.tasks) Advance(state, task, now);  // generation so far at the old rate
    state.clocks[terminal] = hertz;
    for (auto& [id, task] : state.tasks) {
        // Moves the start back to where it would lie had the new rate applied all along: 1000
        // samples generated and 500 Hz give a start 2 seconds ago. A rate of 0 or less leaves the
        // start alone, which also avoids the division.
        if (task.Clocked() && task.state == TaskState::RUNNING && task.clock_source == terminal && hertz > 0.0) {
            // Continue from the samples generated so far at the new rate.
            task.started = now - std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(task.generated) / hertz));
        }
    }
    state.changed.notify_all();
}

void SetManualTriggers(bool manual) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    state.manual_triggers = manual;
}

void FireTrigger(const std::string& terminal) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    for (const Board& board : state.boards) {
        // The slash after the name matters: without it "Dev1" would also match "/Dev10/PFI0".
        // Unplugged boards are passed over.
        if (board.present && terminal.starts_with("/" + board.name + "/")) {
            FireTriggers(state, board.name, terminal, Clock::now());
        }
    }
}

void CapInfiniteWait(std::chrono::milliseconds cap) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // Stays in force until ResetAll clears it.
    state.infinite_wait_cap = cap;
}

void SetWriteValueCap(size_t values) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // Values below 2000 are raised to it: a cap of 10 becomes 2000.
    state.write_value_cap = std::max<size_t>(values, 2000);
}

void PauseCalls(const std::string& function) {
    SimState& state = State();
    std::lock_guard lock(state.gate_mutex);
    // Names are kept in a set, so pausing a function twice still takes a single ResumeCalls to
    // undo.
    state.gated.insert(function);
}

void ResumeCalls(const std::string& function) {
    SimState& state = State();
    std::lock_guard lock(state.gate_mutex);
    state.gated.erase(function);
    // Wakes all waiters, as calls paused on other functions share the condition and must check
    // their own name again.
    state.gate_changed.notify_all();
}

bool WaitForPausedCall(const std::string& function, std::chrono::milliseconds timeout) {
    SimState& state = State();
    std::unique_lock lock(state.gate_mutex);
    // Looking up a name not seen before adds a zero entry, so the map changes here; the gate mutex
    // is held whenever the condition is evaluated. False means that the time ran out.
    return state.gate_changed.wait_for(lock, timeout, [&] { return state.held[function] > 0; });
}

std::vector<CallRecord> Calls() {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // A copy made under the lock, so the caller can go through it while further calls are
    // recorded.
    return state.calls;
}

void ClearCalls() {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    // Also restarts the counts of CallCount and WaitForCalls, which are taken from this list.
    state.calls.clear();
    state.writes.clear();
}

namespace {

// Caller holds state.mutex. The count is taken from the record on each use, by exact function
// name.
size_t CountCalls(const SimState& state, const std::string& function) {
    return static_cast<size_t>(std::count_if(state.calls.begin(), state.calls.end(),
                                             [&](const CallRecord& call) { return call.function == function; }));
}

}  // namespace

size_t CallCount(const std::string& function) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    return CountCalls(state, function);
}

bool WaitForCalls(const std::string& function, size_t count, std::chrono::milliseconds timeout) {
    SimState& state = State();
    std::unique_lock lock(state.mutex);
    // Calls made before the wait count too, so a test that wants new ones should clear the record
    // first or ask for a higher total.
    return state.changed.wait_for(lock, timeout, [&] { return CountCalls(state, function) >= count; });
}

std::vector<WriteRecord> Writes() {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    return state.writes;
}

std::optional<TaskSnapshot> Task(uint64_t id) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    auto it = state.tasks.find(id);
    if (it == state.tasks.end()) return std::nullopt;
    return Snapshot(state, it->second);
}

std::vector<TaskSnapshot> Tasks() {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    std::vector<TaskSnapshot> all;
    // All tasks are copied under one lock, so no task is added or removed between them; each is
    // advanced to its own reading of the clock.
    for (auto& [id, task] : state.tasks) all.push_back(Snapshot(state, task));
    return all;
}

std::optional<DeviceSnapshot> Device(const std::string& name) {
    SimState& state = State();
    std::lock_guard lock(state.mutex);
    for (const Board& board : state.boards) {
        // Matched by name alone, so an unplugged board is returned too, with its present flag
        // false.
        if (board.name == name) {
            return DeviceSnapshot{board.name, board.product, board.serial, board.present,
                                  board.reset_count, board.ao_values, board.lines};
        }
    }
    return std::nullopt;
}

}  // namespace zolvo::sim::nicaiu
