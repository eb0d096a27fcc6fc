#pragma once
// The simulated DAQmx library's state: boards, tasks, the call log, the write history,
// injected failures and call gates. One mutex guards it all; the entry points run through
// RunCall, which takes it, applies injected failures and logs the call.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/nicaiu/NicaiuControl.h"

namespace zolvo::sim::nicaiu {

using Clock = std::chrono::steady_clock;

struct Board {
    std::string name;
    std::string product;
    uint32_t serial = 0;
    BoardResources resources;
    uint64_t generation = 0;  // changes at every plug: tasks of an older one are dead
    uint64_t plug_order = 0;
    bool present = false;
    uint32_t reset_count = 0;
    std::vector<double> ao_values;
    std::vector<uint8_t> lines;
};

enum class TaskKind { EMPTY, AO, CO, DO };

struct AoChannel {
    int index = 0;
    double min = 0.0;
    double max = 0.0;
};

struct SimTask : TaskSettings {
    uint64_t id = 0;
    std::string name;
    std::string device;
    uint64_t generation = 0;
    TaskKind kind = TaskKind::EMPTY;
    std::string channel_name;
    std::vector<AoChannel> ao;
    int counter = -1;
    int line = -1;
    TaskState state = TaskState::STOPPED;
    Clock::time_point started;
    uint64_t generated = 0;  // samples per channel generated when the state last changed
    std::vector<double> buffer;     // interleaved by scan; empty when the write exceeded the cap
    std::vector<double> last_scan;  // the buffer's last scan, kept also when the buffer is not
    uint64_t buffer_samples = 0;

    bool Clocked() const { return kind == TaskKind::AO && timing_type == DAQMX_VAL_SAMPLE_CLOCK; }
    bool Finite() const { return sample_mode == DAQMX_VAL_FINITE_SAMPLES; }
};

struct Injection {
    std::string function;
    std::string device;
    int32_t status = 0;
    int remaining = 0;
    int pass_first = 0;  // matching calls that still run as usual first
};

struct SimState {
    std::mutex mutex;
    std::condition_variable changed;  // task states, boards and the call log
    std::vector<Board> boards;
    std::map<uint64_t, SimTask> tasks;
    std::map<std::string, double> clocks;  // terminal -> hertz
    std::vector<CallRecord> calls;
    std::vector<WriteRecord> writes;
    std::vector<Injection> injections;
    uint64_t next_task = 1;
    uint64_t next_generation = 1;
    uint64_t next_plug = 1;
    std::chrono::milliseconds reset_delay{0};
    std::optional<std::chrono::milliseconds> infinite_wait_cap;
    bool manual_triggers = false;
    size_t write_value_cap = size_t{16} << 20;

    // Call gates, under their own mutex so that a held call does not hold the state.
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    std::set<std::string> gated;
    std::map<std::string, int> held;
};

// The one state of the process. Never destroyed: the library that loaded this stand-in may
// still call it from its own exit handlers.
SimState& State();

// ---- Helpers for the entry points; all expect the state's mutex held. ----

// The present board of that name, or null.
Board* FindBoard(SimState& state, std::string_view name);
// The board a task lives on, or null when it was unplugged since.
Board* BoardOf(SimState& state, const SimTask& task);

struct ParsedChannel {
    std::string device;
    enum Kind { AO, CTR, LINE } kind = AO;
    int first = 0;
    int last = 0;
};
// "Dev1/ao0", "Dev1/ao0:1", "Dev1/ctr1", "Dev1/port1/line2" (also with a leading "/").
std::optional<ParsedChannel> ParseChannel(std::string_view text);
// A clock or trigger terminal of `board`: "/Dev1/PFI5", or the board-less "100kHzTimebase".
bool ValidTerminal(const Board& board, std::string_view terminal);
std::string PfiTerminal(const std::string& device, int pfi);

// Brings a clocked task's generation up to `now` (finite tasks may become DONE).
void Advance(SimState& state, SimTask& task, Clock::time_point now);
// When a running finite task will have generated its last sample; nullopt when it never will.
std::optional<Clock::time_point> DoneTime(const SimState& state, const SimTask& task);
double ClockRate(const SimState& state, const SimTask& task);
// Starts the tasks of `device` that wait for an edge on `terminal`.
void FireTriggers(SimState& state, const std::string& device, const std::string& terminal, Clock::time_point now);
// Puts the output of a clocked task's present sample on its board.
void ApplyGeneratedSample(SimState& state, SimTask& task);

void RecordWrite(SimState& state, WriteRecord record, const double* values, size_t count);

// ---- Running a call ----

struct CallContext {
    std::unique_lock<std::mutex>& lock;
    SimState& state;
    uint64_t task;  // logged with the call; a call that creates a task sets it
};

// Runs one entry point: waits at its gate, takes the mutex, applies an injected failure
// matching `function` and `device` or runs `body`, logs the call and returns its status.
int32_t RunCall(const char* function, std::string arguments, uint64_t task, const std::string& device,
                const std::function<int32_t(CallContext&)>& body);

std::string ErrorText(int32_t status);

}  // namespace zolvo::sim::nicaiu
