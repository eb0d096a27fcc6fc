// A long soak of one live session: the simulated PCIe board streams at a set packet rate
// while host threads request the newest image (each request timed), show images in a display
// window, and export images of a second session loaded from a save file of a short capture. Prints
// the figures every few seconds and, at the end, dropped packets, memory growth since the
// first minute (or the first fifth of a shorter run) and the request latency percentiles.
// Exits non-zero when a packet was dropped, a call failed, or memory grew.
//
// Usage: soak [seconds (3600)] [packets per second (1000000)]
// Run it under an X server (xvfb-run -a); scripts/soak.sh does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZolvoImagingLib.h"
#include "sim/wdapi/WdapiControl.h"
#include "tests/reliability/SessionStatus.h"
#include "tests/support/ProcessFigures.h"

namespace {

namespace wdapi = zolvo::sim::wdapi;
using namespace zolvo::test;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecordLength = 1024;  // one packet per A-scan of 512 16-bit samples
constexpr uint32_t kImageWidth = 1024;
constexpr float kBufferMegabytes = 256.0f;
constexpr size_t kImageBytes = size_t{kImageWidth} * kRecordLength;
// Growth of resident memory beyond the first minute that still counts as none: the
// allocator's caches and the GL stack's settle within a few MiB.
constexpr uint64_t kGrowthSlack = 8 * 1024 * 1024;

using Status = SessionStatus;

// Failures of the host threads, kept for the end (the first few printed as they happen).
class Failures {
public:
    // `status`: the live session's when the call failed.
    void Add(const char* who, int32_t code, const Status& status) {
        const std::lock_guard lock(mutex);
        if (++count <= 5)
            std::printf("  %s failed: %s (packet %u, frame %u, image %u, dropped %u)\n", who, CodeAndText(code).c_str(),
                        status.packet, status.frame, status.image, status.dropped);
    }
    uint64_t Count() const {
        const std::lock_guard lock(mutex);
        return count;
    }

private:
    mutable std::mutex mutex;
    uint64_t count = 0;
};

// The requester: the newest image, again and again, each call timed.
// The latencies kept are the first 4 Mi requests' (about 15 minutes' worth); `requests` counts
// them all.
void RequestLoop(SessionHandle handle, const std::atomic<bool>& stop, std::vector<double>& latencies_us,
                 uint64_t& requests, Failures& failures) {
    std::vector<uint8_t> image(kImageBytes);
    latencies_us.reserve(1 << 22);
    while (!stop.load()) {
        PacketHeader header{};
        uint32_t height = 0, width = 0, type = 0;
        uint8_t forced = 0, too_fast = 0;
        const auto start = Clock::now();
        const int32_t code = zoRequestImageAdv(handle, -1, image.data(), &header, &height, &width, &type,
                                               static_cast<uint32_t>(image.size()), RequestPrefs{}, &forced, &too_fast);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (code != 0) {
            failures.Add("request", code, StatusOf(handle));
            continue;
        }
        ++requests;
        if (latencies_us.size() < latencies_us.capacity()) latencies_us.push_back(us);
    }
}

// The display: the newest image in the window, about 50 times a second.
void DisplayLoop(SessionHandle handle, const std::atomic<bool>& stop, uint64_t& shown, Failures& failures) {
    while (!stop.load()) {
        uint32_t number = 0, height = 0, width = 0;
        const int32_t code = zoDisplayImage(handle, -1, &number, &height, &width);
        if (code != 0)
            failures.Add("display", code, StatusOf(handle));
        else
            ++shown;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The exporter: the images of a second session, loaded from a save file of the first,
// exported as PNG pictures over and over.
void ExportLoop(SessionHandle loaded, SessionHandle live, const std::filesystem::path& folder, const std::atomic<bool>& stop,
                uint64_t& exported, Failures& failures) {
    RequestPrefs prefs{};
    prefs.to8bit_shift = 8;
    const ExportParams params{};
    while (!stop.load()) {
        int32_t count = 0;
        const int32_t code =
            zoExportImagesAdv(loaded, folder.c_str(), &count, ZO_EXPORT_PNG, 1, 4, &prefs, &params);
        if (code != 0)
            failures.Add("export", code, StatusOf(live));
        else
            exported += static_cast<uint64_t>(count);
    }
}

double Percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[index];
}

wdapi::BoardConfig Streaming(double packets_per_second) {
    wdapi::BoardConfig config;
    config.record_length = kRecordLength;
    config.image_width = kImageWidth;
    config.first_trigger = 0;
    config.pattern = zolvo::sim::SamplePattern::INDEX;
    config.ascan_rate = packets_per_second;
    return config;
}

void Check(int32_t code, const char* what);

// The exporter's session: a short capture of its own saved to `file` and loaded into a
// session without a capture interface (exports are refused while data arrive).
SessionHandle LoadedSession(const std::filesystem::path& file) {
    SessionHandle source = nullptr;
    Check(zoStartSession(&source, 16.0f), "zoStartSession (source)");
    Check(zoSelectInterface(source, ZO_INTERFACE_PCIE), "zoSelectInterface (source)");
    Check(zoImagingCntrlPCIe(source, ZO_IMAGING_LIVE), "zoImagingCntrlPCIe (source)");
    while (StatusOf(source).image < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Check(zoImagingCntrlPCIe(source, ZO_IMAGING_OFF), "zoImagingCntrlPCIe (source)");
    while ((StatusOf(source).imaging & ZO_STATUS_LIVE_DATA) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int32_t count = 0;
    Check(zoSaveFile(source, file.c_str(), 1, &count), "zoSaveFile");
    Check(zoStopSession(source), "zoStopSession (source)");
    SessionHandle loaded = nullptr;
    Check(zoStartSession(&loaded, 32.0f), "zoStartSession (loaded)");
    Check(zoLoadFile(loaded, file.c_str(), &count), "zoLoadFile");
    return loaded;
}

void Check(int32_t code, const char* what) {
    if (code == 0) return;
    std::printf("  %s failed: %s\n", what, CodeAndText(code).c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(10.0, std::atof(argv[1])) : 3600.0;
    const double rate = argc > 2 ? std::max(1000.0, std::atof(argv[2])) : 1'000'000.0;
    const double settle = std::min(60.0, seconds / 5);
    SteadyAllocator();
    std::printf("Soak: %.0f s, the board streaming %.0f packets/s of %u bytes; memory growth counted after %.0f s\n",
                seconds, rate, kRecordLength + 50u, settle);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zolvo-soak-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    wdapi::Reset(Streaming(rate));
    SessionHandle loaded = LoadedSession(folder / "soak.zsf");
    SessionHandle live = nullptr;
    Check(zoStartSession(&live, kBufferMegabytes), "zoStartSession");
    Check(zoSelectInterface(live, ZO_INTERFACE_PCIE), "zoSelectInterface");
    Check(zoSetupDisplay(live, ZO_WINDOW_STYLE_BORDERLESS, 0, 0, 256, 256, 0), "zoSetupDisplay");
    Check(zoHideWindow(live, 1, ZO_WINDOW_SHOW), "zoHideWindow");
    Check(zoImagingCntrlPCIe(live, ZO_IMAGING_LIVE), "zoImagingCntrlPCIe");
    while (StatusOf(live).image < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Status at_start = StatusOf(live);
    const wdapi::KitCounters board_at_start = wdapi::Counters();

    std::atomic<bool> stop{false};
    Failures failures;
    std::vector<double> latencies;
    uint64_t requests = 0, shown = 0, exported = 0;
    std::thread requester(RequestLoop, live, std::cref(stop), std::ref(latencies), std::ref(requests),
                          std::ref(failures));
    std::thread display(DisplayLoop, live, std::cref(stop), std::ref(shown), std::ref(failures));
    std::thread exporter(ExportLoop, loaded, live, folder / "export", std::cref(stop), std::ref(exported),
                         std::ref(failures));

    XServerProbe probe;
    const auto started = Clock::now();
    ProcessFigures settled{};
    bool have_settled = false;
    ProcessFigures now{};
    for (double elapsed = 0; elapsed < seconds;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        now = TakeFigures(probe.Usable() ? &probe : nullptr);
        if (!have_settled && elapsed >= settle) {
            settled = now;
            have_settled = true;
        }
        static int tick = 0;
        if (++tick % 30 == 0) {
            const Status s = StatusOf(live);
            std::printf("  %6.0f s: packet %u, image %u, dropped %u; %s\n", elapsed, s.packet, s.image,
                        s.dropped - at_start.dropped, Describe(now).c_str());
            std::fflush(stdout);
        }
    }
    stop = true;
    requester.join();
    display.join();
    exporter.join();

    const Status end = StatusOf(live);
    const wdapi::KitCounters board = wdapi::Counters();
    Check(zoStopSession(loaded), "zoStopSession (loaded)");
    Check(zoStopSession(live), "zoStopSession");
    std::filesystem::remove_all(folder);

    const uint64_t sent = board.packets_sent - board_at_start.packets_sent;
    const uint64_t dropped = end.dropped - at_start.dropped;
    const double run = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("Stream: %llu packets sent by the board in %.0f s (%.0f per second), %llu dropped by the library, "
                "%llu lost on the board, %llu buffers the board's clock fell behind on\n",
                static_cast<unsigned long long>(sent), run, static_cast<double>(sent) / run,
                static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(board.packets_dropped - board_at_start.packets_dropped),
                static_cast<unsigned long long>(board.late_buffers - board_at_start.late_buffers));
    std::sort(latencies.begin(), latencies.end());
    std::printf("Requests: %llu of the newest image (%zu bytes); latency over the first %zu: p50 %.0f us, p90 %.0f "
                "us, p99 %.0f us, p99.9 %.0f us, max %.0f us\n",
                static_cast<unsigned long long>(requests), kImageBytes, latencies.size(), Percentile(latencies, 50), Percentile(latencies, 90),
                Percentile(latencies, 99), Percentile(latencies, 99.9), latencies.empty() ? 0 : latencies.back());
    std::printf("Display: %llu images shown; export: %llu images written; failed calls: %llu\n",
                static_cast<unsigned long long>(shown), static_cast<unsigned long long>(exported),
                static_cast<unsigned long long>(failures.Count()));
    const long long resident_growth =
        static_cast<long long>(now.resident_bytes) - static_cast<long long>(settled.resident_bytes);
    const long long heap_growth = static_cast<long long>(now.heap_bytes) - static_cast<long long>(settled.heap_bytes);
    std::printf("Memory after %.0f s: %s\nMemory at the end:  %s\nGrowth since then: resident %+lld KiB, heap %+lld "
                "KiB, threads %+lld, descriptors %+lld\n",
                settle, Describe(settled).c_str(), Describe(now).c_str(), resident_growth / 1024, heap_growth / 1024,
                static_cast<long long>(now.threads) - static_cast<long long>(settled.threads),
                static_cast<long long>(now.descriptors) - static_cast<long long>(settled.descriptors));
    const bool good = dropped == 0 && failures.Count() == 0 && resident_growth <= static_cast<long long>(kGrowthSlack);
    std::printf("%s\n", good ? "PASS" : "FAIL");
    return good ? 0 : 1;
}
