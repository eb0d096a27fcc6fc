#pragma once
// Counting this process's threads, for tests that check a stop leaves none behind.

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace zolvo::test {

inline size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// A joined thread leaves /proc a moment after join returns; wait for that, bounded.
inline size_t ThreadCountSettledAt(size_t expected) {
    for (int round = 0; round < 2000 && ThreadCount() != expected; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ThreadCount();
}

}  // namespace zolvo::test
