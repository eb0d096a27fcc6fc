#pragma once
// What this process holds, for long-run tests and programs that check sessions leave nothing
// behind: threads, open file descriptors, resident memory, heap in use, and what an X server
// holds for all its clients (through the X-Resource extension, on a connection of its own).
//
// Heap in use is glibc's count of bytes in allocated chunks (mallinfo2: arena and mmapped),
// or, under AddressSanitizer, which replaces the allocator, the sanitizer's own count.

#include <cstddef>
#include <cstdint>
#include <string>

struct _XDisplay;

namespace zolvo::test {

struct XServerFigures {
    bool known = false;      // false when no server could be asked
    uint32_t clients = 0;    // connections the server holds, ours included
    uint64_t resources = 0;  // resource ids of every client: windows, pixmaps, GCs, contexts...
    uint64_t pixmap_bytes = 0;
};

struct ProcessFigures {
    size_t threads = 0;
    size_t descriptors = 0;
    uint64_t resident_bytes = 0;
    uint64_t heap_bytes = 0;
    XServerFigures x;
};

size_t OpenDescriptors();
uint64_t ResidentBytes();
uint64_t HeapInUse();
// True in builds whose allocator is the sanitizer's (resident memory then holds its quarantine).
bool SanitizedHeap();
// Fixes glibc's thresholds for mapping large blocks by themselves and for giving freed memory
// back. Left to itself the allocator raises both each time a large mapped block is freed,
// and its arenas then keep tens of MiB they no longer use: resident memory would measure
// that, not what the process holds. Call before the figures are first taken.
void SteadyAllocator();

// A connection to the server `display` names (the DISPLAY variable when empty).
class XServerProbe {
public:
    explicit XServerProbe(const std::string& display = "");
    ~XServerProbe();
    XServerProbe(const XServerProbe&) = delete;
    XServerProbe& operator=(const XServerProbe&) = delete;

    // False without a server or without the extension.
    bool Usable() const { return connection != nullptr && extension; }
    XServerFigures Take() const;

private:
    _XDisplay* connection = nullptr;
    bool extension = false;
};

// Everything above; the X figures only when `probe` is given and usable.
ProcessFigures TakeFigures(const XServerProbe* probe);

// "threads 12, descriptors 9, resident 41.2 MiB, heap 3.10 MiB, X clients 3, resources 120"
std::string Describe(const ProcessFigures& figures);

}  // namespace zolvo::test
