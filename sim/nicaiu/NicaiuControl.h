#pragma once
// Control and observation of the simulated DAQmx library, for tests, benchmarks and the demo.
// The functions live in libnicaiu.so itself, so a program that links it shares the state
// with the library that the scanner code loads by name.
//
// The model: USB boards are plugged and unplugged by name; each has the channels, counters,
// lines and PFI terminals of its model. Tasks are configured, started and stopped as DAQmx
// does; clocked generation advances with elapsed time at the rate of its sample clock and
// needs no thread. A counter started on a board fires the start trigger of the board's
// tasks that wait on that counter's output terminal (unless triggers are manual). Every call
// is logged with its arguments and status; every write is recorded, its values capped.
// Everything is guarded by one mutex; waits release it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/nicaiu/DAQmx.h"

// The control interface is exported from the stand-in; everything else in it stays hidden.
#pragma GCC visibility push(default)

namespace zolvo::sim::nicaiu {

// The stand-in's own error statuses (the fixed ones are in DAQmx.h).
enum SimStatus : int32_t {
    SIM_ERR_NO_DEVICE = -250100,    // device not present, or unplugged since the task was made
    SIM_ERR_BAD_TASK = -250101,     // handle not a live task
    SIM_ERR_BAD_CHANNEL = -250102,  // channel, terminal or line not on the model
    SIM_ERR_BAD_VALUE = -250103,    // unsupported constant, or a value outside the model
    SIM_ERR_RUNNING = -250104,      // start of a task that is not stopped; timing change of a running clocked task
    SIM_ERR_BUFFER_EMPTY = -250105, // start of a clocked output with nothing written
    SIM_ERR_TOO_SMALL = -250106,    // text output too small
    SIM_ERR_TIMEOUT = -250107,      // wait elapsed
    SIM_ERR_RESET = -250108,        // reset failure injected by a test
};

// What a board offers. The four models have their own; any other product type gets what the
// test gives (nothing by default).
struct BoardResources {
    int ao_channels = 0;
    double ao_min = 0.0;
    double ao_max = 0.0;
    int counters = 0;
    int port1_lines = 0;
    int pfi_terminals = 0;
    // PFI terminal that carries each counter's output (index = counter).
    std::vector<int> counter_output_pfi;
};

// The resources of "USB-6211", "USB-6343", "USB-6001" or "USB-6008" (also with " (OEM)").
std::optional<BoardResources> ModelResources(const std::string& product);

// ---- Control ----

// Unplugs everything and forgets every task, log, injection and setting.
void ResetAll();
// Adds a present board; its name goes to the end of the device list. `resources` defaults to
// the model's. Re-plugging a name gives a fresh board: handles of the old one stay invalid.
void Plug(const std::string& product, const std::string& name, uint32_t serial,
          std::optional<BoardResources> resources = std::nullopt);
void Unplug(const std::string& name);
// After `after` calls that run as usual, the next `count` calls of `function` (optionally
// only those on `device`) return `status` and do nothing.
void FailNext(const std::string& function, int32_t status, int count = 1, const std::string& device = "",
              int after = 0);
// The next `count` resets of `device` fail with SIM_ERR_RESET.
void FailResets(const std::string& device, int count);
// Every reset takes this long (outside the lock).
void SetResetDelay(std::chrono::milliseconds delay);
// Rate of the clock on a board terminal ("/Dev1/PFI0"), 100 kHz unless set; 0 stops it.
void SetClock(const std::string& terminal, double hertz);
// Manual triggers: starting a counter no longer fires start triggers; FireTrigger does.
void SetManualTriggers(bool manual);
void FireTrigger(const std::string& terminal);
// Waits "without limit" end after this long with the time-out status.
void CapInfiniteWait(std::chrono::milliseconds cap);
// Writes keep all their values up to this many (16 M by default); longer writes keep a summary.
void SetWriteValueCap(size_t values);

// Calls of `function` block on entry until ResumeCalls; lets tests hold a thread at a known point.
void PauseCalls(const std::string& function);
void ResumeCalls(const std::string& function);
// True once a call of `function` is held by PauseCalls.
bool WaitForPausedCall(const std::string& function, std::chrono::milliseconds timeout);

// ---- Observation ----

struct CallRecord {
    std::string function;
    std::string arguments;  // as "task3, \"Dev1/ao0:1\", -10, 10"; text in quotes, null pointers as null
    uint64_t task = 0;      // task the call named or created, 0 when none
    int32_t status = 0;
    std::chrono::steady_clock::time_point time;

    std::string Text() const { return function + "(" + arguments + ")"; }
};

std::vector<CallRecord> Calls();
void ClearCalls();
size_t CallCount(const std::string& function);
// True once `function` has been called at least `count` times since the last ClearCalls.
bool WaitForCalls(const std::string& function, size_t count, std::chrono::milliseconds timeout);

struct WriteRecord {
    uint64_t task = 0;
    std::string function;
    int32_t samples_per_channel = 0;
    bool auto_start = false;
    double timeout = 0.0;
    uint32_t layout = 0;
    size_t value_count = 0;
    bool complete = true;        // `values` holds every value; otherwise the first and last 1,000
    std::vector<double> values;  // digital writes as their byte values
    double min = 0.0;
    double max = 0.0;
};

std::vector<WriteRecord> Writes();

enum class TaskState { STOPPED, ARMED, RUNNING, DONE };

struct AoChannelSnapshot {
    std::string physical;  // "Dev1/ao0"
    double min = 0.0;
    double max = 0.0;
};

// A task's timing, trigger and counter settings.
struct TaskSettings {
    int32_t timing_type = DAQMX_VAL_ON_DEMAND;
    std::string clock_source;
    double rate = 0.0;
    int32_t sample_mode = DAQMX_VAL_FINITE_SAMPLES;
    uint64_t samples_per_channel = 0;
    int32_t start_trigger_type = DAQMX_VAL_NO_TRIGGER;
    std::string start_trigger_source;
    std::string timebase;
    int32_t low_ticks = 0;
    int32_t high_ticks = 0;
    double frequency = 0.0;
    double duty_cycle = 0.0;
};

struct TaskSnapshot : TaskSettings {
    uint64_t id = 0;
    std::string device;
    std::string channel_name;
    std::vector<AoChannelSnapshot> ao_channels;
    std::string counter;  // "Dev1/ctr1"
    std::string lines;    // "Dev1/port1/line2"
    TaskState state = TaskState::STOPPED;
    uint64_t samples_generated = 0;
    uint64_t buffer_samples = 0;  // per channel
};

std::optional<TaskSnapshot> Task(uint64_t id);
std::vector<TaskSnapshot> Tasks();

struct DeviceSnapshot {
    std::string name;
    std::string product;
    uint32_t serial = 0;
    bool present = false;
    uint32_t reset_count = 0;
    std::vector<double> ao_values;  // present output of each channel
    std::vector<uint8_t> lines;     // state of each port1 line
};

std::optional<DeviceSnapshot> Device(const std::string& name);

}  // namespace zolvo::sim::nicaiu

#pragma GCC visibility pop
