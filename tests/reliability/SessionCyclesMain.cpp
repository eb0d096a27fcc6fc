// The long run of session cycles (SessionCycles.h): prints what the process holds after the
// warm-up, every few hundred cycles, at the end and at most in between, and exits non-zero
// when the end differs from the start beyond what the allocator's caches explain.
// Run it under an X server of its own (xvfb-run -a), so the X figures are this process's.
//
// Usage: session_cycles [ethernet|pcie|both] [cycles (1000)] [sample every (100)]
// The Ethernet run needs root for its network namespaces; it is skipped, saying why, without.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "tests/reliability/SessionCycles.h"
#include "tests/support/NetnsHarness.h"

namespace {

using namespace zolvo::test;

constexpr uint64_t kHeapSlack = 192 * 1024;

void Print(const char* when, const ProcessFigures& f) { std::printf("  %-22s %s\n", when, Describe(f).c_str()); }

// 0 when the run came back to its start.
int Run(CapturePath path, const DaqLink* link, uint32_t cycles, uint32_t every) {
    XServerProbe probe;
    if (!probe.Usable()) std::printf("  (no X server with the X-Resource extension: X figures not taken)\n");
    CyclePlan plan;
    plan.path = path;
    plan.link = link;
    plan.warmup = 5;
    plan.cycles = cycles;
    plan.sample_every = every;
    plan.export_folder = std::filesystem::temp_directory_path() / ("zolvo-cycles-" + std::to_string(getpid()));
    plan.probe = probe.Usable() ? &probe : nullptr;
    plan.on_sample = [](uint32_t done, const ProcessFigures& f) {
        Print(("after " + std::to_string(done)).c_str(), f);
        std::fflush(stdout);
    };
    CycleFigures figures;
    try {
        figures = RunSessionCycles(plan);
    } catch (const CycleFailure& failure) {
        std::printf("  FAILED: %s\n", failure.what());
        std::filesystem::remove_all(plan.export_folder);
        return 1;
    }
    std::filesystem::remove_all(plan.export_folder);
    Print("after the warm-up", figures.start);
    Print("at the end", figures.end);
    Print("highest sampled", figures.highest);
    std::printf("  %u cycles in %.1f s (%.1f ms each), %llu images requested, %llu exports started\n", figures.cycles,
                figures.seconds, 1000.0 * figures.seconds / figures.cycles,
                static_cast<unsigned long long>(figures.images_requested),
                static_cast<unsigned long long>(figures.exports_started));
    const ProcessFigures& s = figures.start;
    const ProcessFigures& e = figures.end;
    const long long heap_change = static_cast<long long>(e.heap_bytes) - static_cast<long long>(s.heap_bytes);
    const long long resident_change = static_cast<long long>(e.resident_bytes) - static_cast<long long>(s.resident_bytes);
    std::printf("  change: threads %+lld, descriptors %+lld, X clients %+lld, X resources %+lld, heap %+lld bytes, "
                "resident %+lld KiB\n",
                static_cast<long long>(e.threads) - static_cast<long long>(s.threads),
                static_cast<long long>(e.descriptors) - static_cast<long long>(s.descriptors),
                static_cast<long long>(e.x.clients) - static_cast<long long>(s.x.clients),
                static_cast<long long>(e.x.resources) - static_cast<long long>(s.x.resources), heap_change,
                resident_change / 1024);
    const bool back = e.threads == s.threads && e.descriptors == s.descriptors && e.x.clients == s.x.clients &&
                      e.x.resources == s.x.resources && heap_change <= static_cast<long long>(kHeapSlack);
    std::printf("  %s\n", back ? "back to where it started" : "NOT back to where it started");
    return back ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "both";
    const uint32_t cycles = argc > 2 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[2]))) : 1000;
    const uint32_t every = argc > 3 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[3]))) : 100;
    if (which != "ethernet" && which != "pcie" && which != "both") {
        std::fprintf(stderr, "usage: session_cycles [ethernet|pcie|both] [cycles] [sample every]\n");
        return 2;
    }
    SteadyAllocator();
    int failed = 0;
    // Ethernet first: its child is forked while this process runs no other thread.
    if (which != "pcie") {
        std::printf("Ethernet (real capture over a veth pair), %u cycles:\n", cycles);
        std::fflush(stdout);
        try {
            DaqLink link;
            const int status = link.Capture().RunInChild([&] { return Run(CapturePath::ETHERNET, &link, cycles, every); });
            failed |= status != 0;
        } catch (const NetnsUnavailable& why) {
            std::printf("  skipped: no DAQ link (%s)\n", why.what());
        }
    }
    if (which != "ethernet") {
        std::printf("PCIe (the simulated board's DMA stream), %u cycles:\n", cycles);
        std::fflush(stdout);
        failed |= Run(CapturePath::PCIE, nullptr, cycles, every);
    }
    return failed;
}
