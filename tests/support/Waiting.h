#pragma once
// Bounded waits for tests: poll a predicate on the thing's own state, never sleep for a fixed
// time and hope.

#include <chrono>
#include <thread>

namespace zolvo::test {

// Polls `done` until it holds or `limit` passes; true when it held.
template <class Predicate>
bool WaitFor(Predicate&& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace zolvo::test
