#pragma once
// A wait clock for the board's sequences that records each wait, and where in the simulated
// board's log it came, instead of sleeping: a test sees that a sequence waits, how long and
// between which accesses, without the time passing (an erase that never ends gives up at
// once). Trace lines "wait <n>us" merge the waits into the board's trace.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/capture/WaitClock.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo::test {

class RecordingWaitClock final : public WaitClock {
public:
    struct Wait {
        uint64_t after_events;  // entries in the board's log when it began
        std::chrono::microseconds duration;
    };

    void Sleep(std::chrono::microseconds duration) override {
        std::lock_guard lock(mutex);
        waits.push_back({wdapi::EventCount(), duration});
    }

    std::vector<Wait> Waits() const {
        std::lock_guard lock(mutex);
        return waits;
    }
    // The durations only, in order.
    std::vector<int64_t> Microseconds() const {
        std::vector<int64_t> all;
        for (const Wait& w : Waits()) all.push_back(w.duration.count());
        return all;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        waits.clear();
    }

    // The board's trace (Trace()) with a line for each wait where it came; for a log cleared
    // when the clock was.
    std::vector<std::string> TraceWithWaits() const {
        const std::vector<std::string> lines = Trace();
        const std::vector<Wait> all = Waits();
        std::vector<std::string> merged;
        size_t next = 0;
        for (size_t i = 0; i <= lines.size(); ++i) {
            for (; next < all.size() && all[next].after_events == i; ++next)
                merged.push_back("wait " + std::to_string(all[next].duration.count()) + "us");
            if (i < lines.size()) merged.push_back(lines[i]);
        }
        return merged;
    }

private:
    mutable std::mutex mutex;
    std::vector<Wait> waits;
};

}  // namespace zolvo::test
