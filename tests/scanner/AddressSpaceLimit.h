#pragma once
// For tests of allocations that fail, run in a child process: limits the address space to what
// the process maps now and `extra` bytes more. The sanitizers' allocators abort instead of
// failing, so those tests skip under them.

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace zolvo::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

inline void LimitAddressSpace(size_t extra) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    const rlimit room{limit, limit};
    setrlimit(RLIMIT_AS, &room);
}

}  // namespace zolvo::test
