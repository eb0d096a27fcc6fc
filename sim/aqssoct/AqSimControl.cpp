// The control interface of the simulated driver: what tests and benchmarks set and read.

#include <algorithm>

#include "sim/aqssoct/AqSimInstrument.h"
#include "sim/aqssoct/AqSsoctSim.h"

using zolvo::sim::aqssoct::Instrument;

namespace {

// Applies a setting under the mutex, then wakes the waiting calls after unlocking so that they do
// not wake straight into a locked mutex. Each waiter tests its own hold again, so waking them for
// an unrelated change is harmless.
template <class Fn>
void Change(Fn&& change) {
    Instrument& instrument = Instrument::Get();
    {
        std::lock_guard lock(instrument.mutex);
        change(instrument);
    }
    instrument.released.notify_all();
}

// Returns by value, so the copy is made while the mutex is still held.
template <class Fn>
auto Read(Fn&& read) {
    Instrument& instrument = Instrument::Get();
    std::lock_guard lock(instrument.mutex);
    return read(instrument);
}

// A change of mode counts the rate's images from now on.
void Rebase(Instrument& instrument) {
    // Images already used up are set aside so that the new rate does not count against them. With
    // 40 delivered and 10 lost, consumed_at_epoch becomes 50, and at 10 images per second the next
    // one is due 100 ms from now.
    auto& acquisition = instrument.acquisition;
    acquisition.epoch = zolvo::sim::aqssoct::Clock::now();
    acquisition.consumed_at_epoch = acquisition.delivered + acquisition.lost;
}

}  // namespace

extern "C" {

// Clearing the controls also empties the set of held names, so calls blocked in Enter go on.
AQSIM_API void AqSim_Reset(void) {
    Change([](Instrument& instrument) { instrument.ResetAll(); });
    AqSimVisa_Reset();
}

AQSIM_API void AqSim_SetFreeRunning(double images_per_second) {
    Change([&](Instrument& instrument) {
        instrument.control.free_running = true;
        // A negative rate becomes 0, which makes an image available at every fetch.
        instrument.control.rate = std::max(images_per_second, 0.0);
        Rebase(instrument);
    });
}

AQSIM_API void AqSim_SetManual(void) {
    Change([](Instrument& instrument) {
        instrument.control.free_running = false;
        Rebase(instrument);
    });
}

// Ignored unless an acquisition is running, and starting one sets the count to zero, so call it
// after the start. Repeated calls add up.
AQSIM_API void AqSim_MakeImagesReady(int64_t count) {
    Change([&](Instrument& instrument) {
        if (instrument.acquisition.running) instrument.acquisition.ready += std::max<int64_t>(count, 0);
    });
}

// Replaces any earlier injection for the same function. With `calls` at 2, the next two calls get
// the status and the third runs normally; 0 or less injects nothing. A null name is replaced
// because std::string cannot be built from null.
AQSIM_API void AqSim_InjectStatus(const char* function, int32_t status, int32_t calls) {
    Change([&](Instrument& instrument) { instrument.control.injections[function ? function : ""] = {status, calls}; });
}

// Changes only the reported count: with 100 A-scans and a delta of -1, a fetch reports 99 while
// the image still has 100.
AQSIM_API void AqSim_SetFetchMismatch(int64_t delta) {
    Change([&](Instrument& instrument) { instrument.control.fetch_mismatch = delta; });
}

// A length of 0 returns to reporting the configured one.
AQSIM_API void AqSim_SetFetchAscanLength(int32_t length) {
    Change([&](Instrument& instrument) { instrument.control.fetch_ascan_length = length; });
}

AQSIM_API void AqSim_SetMemoryQuery(int64_t padding, int64_t override_memory) {
    Change([&](Instrument& instrument) {
        instrument.control.memory_padding = padding;
        instrument.control.memory_override = override_memory;
    });
}

AQSIM_API void AqSim_SetCalibrationRequired(int32_t required) {
    Change([&](Instrument& instrument) {
        instrument.control.calibration_required_on_open = required != 0;
        instrument.calibration_required = required != 0;
    });
}

// Affects calls that have yet to pass the wait in Enter; one already beyond it runs on. The name
// must match the one given to Enter exactly.
AQSIM_API void AqSim_HoldCalls(const char* function) {
    Change([&](Instrument& instrument) { instrument.control.held.insert(function ? function : ""); });
}

AQSIM_API void AqSim_ReleaseCalls(const char* function) {
    Change([&](Instrument& instrument) { instrument.control.held.erase(function ? function : ""); });
}

AQSIM_API void AqSim_SetUnterminatedErrorText(int32_t on) {
    Change([&](Instrument& instrument) { instrument.control.unterminated_error_text = on != 0; });
}

AQSIM_API int32_t AqSim_SessionsOpened(void) {
    return Read([](Instrument& instrument) { return instrument.sessions_opened; });
}

AQSIM_API int32_t AqSim_SessionOpen(void) {
    return Read([](Instrument& instrument) { return instrument.open ? 1 : 0; });
}

AQSIM_API int32_t AqSim_IsAcquiring(void) {
    return Read([](Instrument& instrument) { return instrument.acquisition.running ? 1 : 0; });
}

AQSIM_API int64_t AqSim_ImagesDelivered(void) {
    return Read([](Instrument& instrument) { return instrument.acquisition.delivered; });
}

// Losses are worked out when a fetch asks for an image, so this count stands still while nothing
// is fetched.
AQSIM_API int64_t AqSim_Overruns(void) {
    return Read([](Instrument& instrument) { return instrument.acquisition.lost; });
}

AQSIM_API int64_t AqSim_LastFetchCapacity(void) {
    return Read([](Instrument& instrument) { return instrument.last_fetch_capacity; });
}

// Returns the window's full length even when fewer values are copied: 1024 values with a capacity
// of 256 copy 256 and return 1024. A null `values` just asks for the length, and -1 means a bad
// index or no window set.
AQSIM_API int32_t AqSim_FftWindow(int32_t index, int16_t* values, int32_t capacity) {
    return Read([&](Instrument& instrument) -> int32_t {
        if (index != 0 && index != 1) return -1;
        const auto& window = instrument.configuration.fft_window[index];
        if (!window) return -1;
        // A negative capacity is raised to 0 before the cast, which would otherwise turn it into a
        // huge size.
        const size_t count = std::min(window->size(), static_cast<size_t>(std::max(capacity, 0)));
        if (values) std::copy_n(window->begin(), count, values);
        return static_cast<int32_t>(window->size());
    });
}

// Needs no lock, as the value depends on the arguments alone.
AQSIM_API int16_t AqSim_Sample(int64_t image, int64_t ascan, int64_t sample) {
    return Instrument::Sample(image, ascan, sample);
}

}  // extern "C"
