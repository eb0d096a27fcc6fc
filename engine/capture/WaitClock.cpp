#include "engine/capture/WaitClock.h"

#include <thread>

namespace zolvo {

namespace {

class SystemWaitClock final : public WaitClock {
public:
    void Sleep(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

WaitClock::~WaitClock() = default;

WaitClock& WaitClock::System() {
    // Never destroyed: a sequence may still be waiting while the process exits.
    static WaitClock* const clock = new SystemWaitClock;
    return *clock;
}

}  // namespace zolvo
