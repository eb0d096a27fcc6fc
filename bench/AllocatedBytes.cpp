/*
 * Replaces the plain, array, sized and nothrow forms of global operator new and delete, adding
 * each block's usable size to a live total, raising the peak with it, and subtracting it on
 * release.
 */
#include "bench/AllocatedBytes.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

void* Counted(void* p) noexcept {
    if (!p) return nullptr;
    // Counts what malloc set aside, not what was asked for, so Release can subtract the same
    // figure from the pointer alone.
    const size_t size = malloc_usable_size(p);
    const size_t now = live_bytes.fetch_add(size) + size;
    size_t peak = peak_bytes.load();
    // A failed exchange reloads peak: with now 300 and peak 200, another thread storing 350 ends
    // the loop.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (!p) return;
    // The size must be read before free ends the block's life.
    live_bytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

void* Allocate(size_t size) {
    // malloc(0) may return null, which would pass for exhaustion here.
    if (void* p = Counted(std::malloc(size ? size : 1))) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Counted(std::malloc(size ? size : 1)); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace zolvo::bench {

size_t LiveBytes() { return live_bytes.load(); }
size_t PeakBytes() { return peak_bytes.load(); }
// Starts from the live total, not zero, so blocks still held count towards the next peak.
void ResetPeakBytes() { peak_bytes.store(live_bytes.load()); }

}  // namespace zolvo::bench
