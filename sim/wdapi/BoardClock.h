#pragma once
// The clock that drives the board's DMA engine while imaging is on: one thread, started when
// the device is opened and joined when it is closed, that fills a buffer every buffer period
// (slots per buffer / packet rate) on an absolute schedule. Like a real board it never waits
// for the reader. A thread of a busy machine can be held up where a board's clock is not: the
// clock catches up on buffers it is late with, but once it is more than kMaxBehind periods
// behind (half the ring, so that catching up never laps a reader that kept pace) it starts
// the schedule over, and counts that. While imaging is off,
// or the rate is 0, it waits for imaging to change; a stop wakes every wait.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace zolvo::sim::wdapi {

class BoardClock {
public:
    static constexpr int kMaxBehind = 40;

    // What the clock drives: whether imaging is on; the buffer period now (zero: as fast as
    // possible, nullopt: send nothing); filling one buffer; counting a restart.
    struct Engine {
        std::function<bool()> imaging;
        std::function<std::optional<std::chrono::nanoseconds>()> period;
        std::function<void()> fill;
        std::function<void()> late;
    };

    explicit BoardClock(Engine engine) : engine(std::move(engine)) {}
    ~BoardClock() { Stop(); }
    BoardClock(const BoardClock&) = delete;
    BoardClock& operator=(const BoardClock&) = delete;

    void Start();
    void Stop();
    // Imaging was switched on or off.
    void Wake();

private:
    void Run(std::stop_token stop);
    void RunWhileImaging(const std::stop_token& stop, std::unique_lock<std::mutex>& lock);

    Engine engine;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread thread;
};

}  // namespace zolvo::sim::wdapi
