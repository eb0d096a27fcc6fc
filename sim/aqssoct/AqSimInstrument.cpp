/*
 * Simulates the digitizer's state and its supply of images. A driver call passes through Enter,
 * which logs it, holds it if asked and may give it an injected status. A fetch then takes a plan
 * from NextImage under the mutex, and Generate fills the samples from that plan without touching
 * shared state. Images come either from a count raised by hand or from a clock rate with a limited
 * memory.
 */
#include "sim/aqssoct/AqSimInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "sim/aqvisa/AqVisaSim.h"

namespace zolvo::sim::aqssoct {

Instrument& Instrument::Get() {
    static Instrument instrument;
    return instrument;
}

std::optional<int32_t> Instrument::Enter(const char* function, const std::string& arguments, uint32_t on_session) {
    // Logged before the wait, so a test can see that a held call has arrived.
    AqSimLog_Append(function, arguments.c_str(), on_session);
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return control.held.count(function) == 0; });
    // Looked up after the hold ends, so a status injected while the call was held still applies to
    // it.
    auto it = control.injections.find(function);
    if (it == control.injections.end() || it->second.second <= 0) return std::nullopt;
    --it->second.second;
    return it->second.first;
}

void Instrument::StartAcquisition() {
    // A fresh record restarts image numbers and losses, and drops images made ready earlier.
    acquisition = Acquisition{};
    acquisition.running = true;
    acquisition.epoch = Clock::now();
}

// The delivered and lost counts stay readable after the stop.
void Instrument::StopAcquisition() {
    acquisition.running = false;
    acquisition.ready = 0;
}

// Does not lock; the caller must hold the mutex.
void Instrument::ResetAll() {
    control = Control{};
    configuration = Configuration{};
    acquisition = Acquisition{};
    open = false;
    session = 0;
    resource.clear();
    options.clear();
    calibration_required = true;
    sessions_opened = 0;
    last_fetch_capacity = 0;
}

// At 100 images per second, 0.5 s after the epoch with 20 delivered, 50 are due and 30
// outstanding. The memory keeps 16, so 14 are added to the lost count. Lost images count as
// consumed, so the next call does not lose them again.
int64_t Instrument::AvailableNow(Clock::time_point now) {
    if (control.rate <= 0) return 1;
    const double elapsed = std::chrono::duration<double>(now - acquisition.epoch).count();
    const auto due = static_cast<int64_t>(std::floor(elapsed * control.rate));
    const int64_t consumed = acquisition.delivered + acquisition.lost - acquisition.consumed_at_epoch;
    int64_t available = due - consumed;
    if (available > kMemoryImages) {
        acquisition.lost += available - kMemoryImages;
        available = kMemoryImages;
    }
    return available;
}

// Reached only with a rate above 0, since a rate of 0 always has an image available. With 4
// consumed at 100 per second, the fifth is due 50 ms after the epoch.
Clock::time_point Instrument::NextDue() const {
    const int64_t consumed = acquisition.delivered + acquisition.lost - acquisition.consumed_at_epoch;
    const std::chrono::duration<double> offset(static_cast<double>(consumed + 1) / control.rate);
    return acquisition.epoch + std::chrono::duration_cast<Clock::duration>(offset);
}

std::optional<FetchPlan> Instrument::NextImage(std::unique_lock<std::mutex>& lock) {
    if (!acquisition.running) return std::nullopt;
    if (!control.free_running) {
        if (acquisition.ready <= 0) return std::nullopt;
        --acquisition.ready;
    } else if (AvailableNow(Clock::now()) < 1) {
        // Like a driver's fetch with a short time-out: an image about due is waited for.
        const Clock::time_point due = NextDue();
        if (due - Clock::now() > kFetchWait) return std::nullopt;
        // Other calls can go on during the sleep, including a stop or a competing fetch. That is
        // why both conditions are tested again afterwards.
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
        if (!acquisition.running || AvailableNow(Clock::now()) < 1) return std::nullopt;
    }
    FetchPlan plan;
    // Incremented first, so the first image is number 1.
    plan.image = ++acquisition.delivered;
    plan.ascans = configuration.ascans;
    plan.ascan_length = configuration.ascan_length;
    plan.reported_ascans = configuration.ascans + control.fetch_mismatch;
    plan.reported_ascan_length = control.fetch_ascan_length != 0
                                     ? control.fetch_ascan_length
                                     : static_cast<int32_t>(configuration.ascan_length);
    plan.format = configuration.format;
    plan.overruns = acquisition.lost;
    return plan;
}

// Image 1, A-scan 2, sample 3 gives 31 + 14 + 3 = 48. The mask keeps values from 0 to 32767, so
// they fit the signed type.
int16_t Instrument::Sample(int64_t image, int64_t ascan, int64_t sample) {
    return static_cast<int16_t>(static_cast<uint64_t>(image * 31 + ascan * 7 + sample) & 0x7FFF);
}

// Gives the same values as Sample, with the A-scan's part computed once per row. The capacity may
// cut a row short: 3 A-scans of 4 samples into room for 10 are written as 4, 4 and 2.
int64_t Instrument::Generate(const FetchPlan& plan, int16_t* destination, int64_t capacity) {
    if (!destination || capacity <= 0 || plan.ascan_length <= 0) return 0;
    const int64_t total = std::min(capacity, plan.ascans * plan.ascan_length);
    int64_t written = 0;
    for (int64_t a = 0; written < total; ++a) {
        // Reduced first: the pattern only keeps the low 15 bits.
        const auto base = static_cast<uint32_t>(static_cast<uint64_t>(plan.image * 31 + a * 7) & 0x7FFF);
        const int64_t count = std::min(plan.ascan_length, total - written);
        int16_t* out = destination + written;
        for (int64_t j = 0; j < count; ++j) out[j] = static_cast<int16_t>((base + static_cast<uint32_t>(j)) & 0x7FFF);
        written += count;
    }
    return written;
}

std::string ArgumentText(const char* text) {
    // Left unquoted, so a null pointer differs in the log from the text "null".
    if (!text) return "null";
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

std::string ArgumentText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string ArgumentText(int64_t value) { return std::to_string(value); }

}  // namespace zolvo::sim::aqssoct
