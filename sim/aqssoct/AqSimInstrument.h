#pragma once
// The simulated digitizer behind the driver's entry points: what it is configured with, its
// image source, and the control settings tests give it. One object per process, guarded by
// its own mutex; the entry points (AqSsoctEntryPoints.cpp) and the control functions
// (AqSimControl.cpp) are thin layers over it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zolvo::sim::aqssoct {

using Clock = std::chrono::steady_clock;

// What the digitizer holds while a session is open (and keeps after it closes).
struct Configuration {
    bool image_configured = false;
    int32_t format = 8;
    int64_t ascan_length = 0;
    int32_t ascans = 0;
    int32_t option = 0;
    std::map<std::pair<std::string, int32_t>, std::string> attributes;
    double channel_range[2] = {0, 0};
    double channel_offset[2] = {0, 0};
    std::optional<std::vector<int16_t>> fft_window[2];
};

// Where an acquisition's images stand.
struct Acquisition {
    bool running = false;
    int64_t delivered = 0;      // images handed out by fetches
    int64_t lost = 0;           // free-running images the memory could not keep
    int64_t ready = 0;          // manual mode: images made ready and not yet fetched
    Clock::time_point epoch{};  // free-running: when image 1 of the rate's count was due
    int64_t consumed_at_epoch = 0;
};

// The settings tests give; AqSim_Reset restores them.
struct Control {
    bool free_running = false;
    double rate = 0;  // images per second; 0: an image at every fetch
    std::map<std::string, std::pair<int32_t, int32_t>> injections;  // function -> status, calls left
    std::set<std::string> held;
    int64_t fetch_mismatch = 0;
    int32_t fetch_ascan_length = 0;
    int64_t memory_padding = 0;
    int64_t memory_override = 0;
    bool calibration_required_on_open = true;
    bool unterminated_error_text = false;
};

// What a fetch hands out, decided under the lock and written outside it.
struct FetchPlan {
    int64_t image = 0;  // 1-based within the acquisition
    int64_t ascans = 0;
    int64_t ascan_length = 0;
    int64_t reported_ascans = 0;
    int32_t reported_ascan_length = 0;
    int32_t format = 0;
    int64_t overruns = 0;
};

class Instrument {
public:
    static constexpr int64_t kMemoryImages = 16;
    static constexpr std::chrono::milliseconds kFetchWait{2};

    static Instrument& Get();

    std::mutex mutex;
    std::condition_variable released;  // a held call may go on

    // ---- Guarded by mutex ----
    Control control;
    Configuration configuration;
    Acquisition acquisition;
    bool open = false;
    uint32_t session = 0;
    std::string resource;
    std::string options;
    bool calibration_required = true;
    int32_t sessions_opened = 0;
    int64_t last_fetch_capacity = 0;

    // Logs the call, waits while it is held, and returns the status injected for it, if any.
    std::optional<int32_t> Enter(const char* function, const std::string& arguments, uint32_t on_session);

    bool Valid(uint32_t s) const { return open && s == session; }

    // The next image, if one is ready, under the lock; free-running, it may wait for one about
    // due (the lock is released meanwhile).
    std::optional<FetchPlan> NextImage(std::unique_lock<std::mutex>& lock);

    void StartAcquisition();
    void StopAcquisition();
    void ResetAll();

    static int16_t Sample(int64_t image, int64_t ascan, int64_t sample);
    // Samples of `plan`'s image, A-scan after A-scan, at most `capacity`; returns how many.
    static int64_t Generate(const FetchPlan& plan, int16_t* destination, int64_t capacity);

private:
    // Free-running: images due now that the memory still holds; counts the lost ones.
    int64_t AvailableNow(Clock::time_point now);
    Clock::time_point NextDue() const;
};

// "a, b, c" for the call log: text quoted, reals in %g.
std::string ArgumentText(const char* text);
std::string ArgumentText(double value);
std::string ArgumentText(int64_t value);
inline std::string ArgumentText(int32_t value) { return ArgumentText(int64_t{value}); }
inline std::string ArgumentText(uint16_t value) { return ArgumentText(int64_t{value}); }

template <class... Args>
std::string Arguments(const Args&... args) {
    std::string text;
    ((text += (text.empty() ? "" : ", ") + ArgumentText(args)), ...);
    return text;
}

}  // namespace zolvo::sim::aqssoct
