/*
 * Samples what the process holds by reading /proc, the allocator and an X server into plain
 * structs that a caller can compare before and after some work. Each sample is taken afresh; the
 * only state kept between calls is the probe's X connection. A source that cannot be read yields
 * zeros instead of an error, so a zero may mean "not measured". `TakeFigures` gathers the sources
 * and `Describe` turns the result into one line.
 */
#include "tests/support/ProcessFigures.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/ProcessThreads.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of bytes allocated and not freed (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zolvo::test {

size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
        closedir(folder);
        // With 0, 1 and 2 open, the listing shows 0 to 3, so 4 becomes 3.
        --count;  // the folder's own descriptor
    }
    return count;
}

uint64_t ResidentBytes() {
    unsigned long long pages_total = 0, pages_resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    // The first two fields are total and resident size in pages, so 2560 resident pages of 4096
    // bytes give 10485760 bytes.
    const int read = std::fscanf(statm, "%llu %llu", &pages_total, &pages_resident);
    std::fclose(statm);
    return read == 2 ? pages_resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

bool SanitizedHeap() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

void SteadyAllocator() {
#if !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    // Threads that contend for the heap get arenas of their own, each keeping some freed memory;
    // the cap limits how far thread timing can move the resident figure.
    mallopt(M_ARENA_MAX, 4);
#endif
}

uint64_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // `uordblks` leaves out blocks mapped by themselves, which `hblkhd` counts, so large buffers
    // would go unseen without the sum.
    return info.uordblks + info.hblkhd;
#endif
}

XServerProbe::XServerProbe(const std::string& display) {
    connection = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!connection) return;
    int event_base = 0, error_base = 0;
    extension = XResQueryExtension(connection, &event_base, &error_base);
}

XServerProbe::~XServerProbe() {
    if (connection) XCloseDisplay(connection);
}

XServerFigures XServerProbe::Take() const {
    XServerFigures figures;
    if (!Usable()) return figures;
    int count = 0;
    XResClient* clients = nullptr;
    if (!XResQueryClients(connection, &count, &clients)) return figures;
    // Set only once the client list has arrived, which tells a real count from the zeros of the
    // early returns.
    figures.known = true;
    figures.clients = static_cast<uint32_t>(count);
    for (int c = 0; c < count; ++c) {
        int kinds = 0;
        XResType* types = nullptr;
        if (XResQueryClientResources(connection, clients[c].resource_base, &kinds, &types)) {
            for (int k = 0; k < kinds; ++k) figures.resources += types[k].count;
            XFree(types);
        }
        unsigned long bytes = 0;
        if (XResQueryClientPixmapBytes(connection, clients[c].resource_base, &bytes)) figures.pixmap_bytes += bytes;
    }
    XFree(clients);
    return figures;
}

// An open probe adds its own socket to the descriptors, so samples to be compared need the same
// probe alive in both.
ProcessFigures TakeFigures(const XServerProbe* probe) {
    ProcessFigures figures;
    figures.threads = ThreadCount();
    figures.descriptors = OpenDescriptors();
    figures.resident_bytes = ResidentBytes();
    figures.heap_bytes = HeapInUse();
    if (probe) figures.x = probe->Take();
    return figures;
}

std::string Describe(const ProcessFigures& f) {
    char text[256];
    const double mib = 1024.0 * 1024.0;
    int length = std::snprintf(text, sizeof text, "threads %zu, descriptors %zu, resident %.2f MiB, heap %.3f MiB",
                               f.threads, f.descriptors, f.resident_bytes / mib, f.heap_bytes / mib);
    // `snprintf` returns the length it wanted, not what fitted; without this check the offset
    // could pass the end and the remaining size wrap around.
    if (f.x.known && length > 0 && static_cast<size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                      ", X clients %u, resources %llu, pixmap bytes %llu", f.x.clients,
                      static_cast<unsigned long long>(f.x.resources), static_cast<unsigned long long>(f.x.pixmap_bytes));
    return text;
}

}  // namespace zolvo::test
