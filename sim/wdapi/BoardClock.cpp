/*
 * Runs one thread that sleeps until imaging is on, then fills buffers against due times that
 * advance by one period each, so a late pass is followed by shorter waits. Start and Stop do
 * nothing when there is nothing to start or stop.
 */
#include "sim/wdapi/BoardClock.h"

namespace zolvo::sim::wdapi {

using Clock = std::chrono::steady_clock;

void BoardClock::Start() {
    if (thread.joinable()) return;
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void BoardClock::Stop() {
    if (!thread.joinable()) return;
    thread.request_stop();
    Wake();
    thread.join();
}

// Change the imaging state first, then call this. Taking the mutex keeps the notification from
// falling between a waiter's check and its sleep, where it would be lost.
void BoardClock::Wake() {
    std::lock_guard lock(mutex);
    wake.notify_all();
}

void BoardClock::Run(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        wake.wait(lock, stop, [this] { return engine.imaging(); });
        if (!stop.stop_requested()) RunWhileImaging(stop, lock);
    }
}

void BoardClock::RunWhileImaging(const std::stop_token& stop, std::unique_lock<std::mutex>& lock) {
    const auto imaging_off = [this] { return !engine.imaging(); };
    auto due = Clock::now();
    while (!stop.stop_requested() && engine.imaging()) {
        // The engine takes the kit's lock, which is held while imaging changes: never under ours.
        lock.unlock();
        const std::optional<std::chrono::nanoseconds> period = engine.period();
        if (period) engine.fill();
        lock.lock();
        if (!period) {
            wake.wait(lock, stop, imaging_off);  // the laser is off: nothing to send
            return;
        }
        due += *period;
        const auto now = Clock::now();
        // With a 5 ms period the schedule restarts once it is more than 200 ms behind.
        if (now > due + kMaxBehind * *period) {
            engine.late();
            due = now;
        }
        if (*period > std::chrono::nanoseconds::zero()) wake.wait_until(lock, stop, due, imaging_off);
    }
}

}  // namespace zolvo::sim::wdapi
