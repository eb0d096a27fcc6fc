// The auxiliary digitizer's image path against the simulated driver writing the same images
// with no library work, measured in the same run, on images of 2,048,000 bytes in a 256 MiB
// area (128 whole-image slots): 500 A-scans of 2,048 16-bit samples (the digitizer's defaults
// of the worked example), or 1,000 A-scans of 1,024, where the en-face mean (samples 8 to 759
// of every A-scan) reads three quarters of the image instead of three eighths.
//
// Baseline: the driver's fetch called in a loop, each image into the next of 128 slots.
// Library: the digitizer's worker fetching free-running images into the auxiliary buffer, which
// files them, posts them and queues them for the post-processing thread; an image counts once
// its en-face mean is computed. Figures are images per second, medians of the repetitions with
// their range, and the ratio library / baseline.
//
// Then the driver is paced at 100 images per second for 10 seconds and every image is followed
// from the driver's memory to its en-face mean: none may be lost.
//
// Usage: aux_digitizer_bench [repetitions] [images per repetition] [paced seconds] [A-scan length]

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auxdaq/AqDAQ.h"
#include "auxdaq/AqImageBuffer.h"
#include "core/ArrayPairFile.h"
#include "core/SharedDefinitions.h"
#include "engine/buffer/AlignedZeroBuffer.h"
#include "sim/aqssoct/AqSsoctSim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kImageSamples = 1'024'000;
constexpr uint64_t kImageBytes = kImageSamples * 2;  // 2,048,000
int32_t ascan_length = 2048;                         // A-scans: the image's samples / this
constexpr double kMegabytes = 256;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Summary {
    double median, low, high;
};
Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The data folder the worker reads its defaults and window files from: one of this run's own.
void PrepareDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolvo-aqbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::exit(1);
    std::filesystem::create_directories(std::filesystem::path(pattern) / "Zolvo");
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    std::ofstream(zolvo::DataFolder() / "acq_defaults.txt")
        << "2048 " << ascan_length << " 1 10 20 30 40 " << kImageSamples / ascan_length << " 0\n";
    const std::vector<int16_t> window(static_cast<size_t>(ascan_length), 1000);
    zolvo::WriteArrayPair(window, window, zolvo::DataFolder() / "PrimTrig.bin");
    zolvo::WriteArrayPair(window, window, zolvo::DataFolder() / "SecoTrig.bin");
}

// The driver alone: `images` fetches into the slots of an area of the library's size.
double BaselineImagesPerSecond(int64_t images) {
    const uint64_t area_bytes = static_cast<uint64_t>(kMegabytes * 1024 * 1024);
    const uint32_t slots = static_cast<uint32_t>(std::bit_floor(area_bytes / kImageBytes));
    zolvo::AlignedZeroBuffer area(area_bytes, 32);
    AqSim_SetFreeRunning(0);
    uint32_t session = 0;
    if (AqSsoct_InitWithOptions("PXI3::0::0::INSTR", 0, 0, "", &session) != 0 ||
        AqSsoct_ImageConfigure(session, 8, ascan_length, static_cast<int32_t>(kImageSamples / ascan_length), 0, 1, 10,
                               0, 2) != 0 ||
        AqSsoct_AScanStart(session) != 0)
        std::exit(1);
    int64_t written = 0, ascans = 0, time = 0;
    int32_t format = 0, bytes = 0, length = 0, report = 0;
    const auto start = Clock::now();
    for (int64_t n = 0; n < images; ++n) {
        auto* slot = reinterpret_cast<int16_t*>(area.data() + (n % slots) * kImageBytes);
        AqSsoct_FetchImageInt16(session, "Channel1", kImageSamples / ascan_length, kImageSamples, slot, &written,
                                &format, &bytes, &length, &report, &ascans, &time);
    }
    const double seconds = SecondsSince(start);
    AqSsoct_close(session);
    return static_cast<double>(images) / seconds;
}

// The digitizer's interface over a buffer, as a session makes them.
struct Digitizer {
    Digitizer() : buffer(nullptr, kMegabytes), daq(&buffer, nullptr) {}
    zolvo::PCIeDevice& Device() { return dynamic_cast<zolvo::PCIeDevice&>(daq.GetDevice()); }
    zolvo::AqImageBuffer buffer;
    zolvo::AqDAQ daq;
};

void WaitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Free-running images through fetch, filing, queue and en-face mean.
double LibraryImagesPerSecond(int64_t images) {
    Digitizer digitizer;
    AqSim_SetFreeRunning(0);
    digitizer.Device().ImagingControl(-1);
    WaitUntil([&] { return digitizer.buffer.ImagesPostProcessed() >= 1; });
    const uint64_t first = digitizer.buffer.ImagesPostProcessed();
    const auto start = Clock::now();
    WaitUntil([&] { return digitizer.buffer.ImagesPostProcessed() >= first + static_cast<uint64_t>(images); });
    const double seconds = SecondsSince(start);
    const uint64_t done = digitizer.buffer.ImagesPostProcessed() - first;
    digitizer.Device().ImagingControl(0);
    return static_cast<double>(done) / seconds;
}

struct PacedResult {
    int64_t delivered, overruns, filed, not_queued, post_processed;
};

PacedResult Paced(double seconds) {
    Digitizer digitizer;
    AqSim_SetFreeRunning(100);
    digitizer.Device().ImagingControl(-1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    digitizer.Device().ImagingControl(0);
    WaitUntil([] { return AqSim_IsAcquiring() == 0; });
    // Every image filed is post-processed once the queue is empty.
    WaitUntil([&] {
        uint64_t used = 1;
        digitizer.buffer.GetStatusAdv(nullptr, nullptr, &used, nullptr);
        return used == 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {AqSim_ImagesDelivered(), AqSim_Overruns(), digitizer.buffer.image_table.Newest(),
            static_cast<int64_t>(digitizer.buffer.ImagesNotQueued()),
            static_cast<int64_t>(digitizer.buffer.ImagesPostProcessed())};
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int64_t images = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
    const double paced_seconds = argc > 3 ? std::atof(argv[3]) : 10.0;
    if (argc > 4) ascan_length = std::atoi(argv[4]);
    if (ascan_length != 2048 && ascan_length != 1024) return 1;
    PrepareDataFolder();
    AqSim_Reset();
    AqSimLog_SetEnabled(0);  // counted, not kept: neither side pays for a growing log

    std::vector<double> baseline, library, ratio;
    for (int r = 0; r < repetitions; ++r) {
        const double b = BaselineImagesPerSecond(images);
        const double l = LibraryImagesPerSecond(images);
        baseline.push_back(b);
        library.push_back(l);
        ratio.push_back(l / b);
        std::printf("run %d: driver alone %.0f images/s, library %.0f images/s, ratio %.3f\n", r + 1, b, l, l / b);
    }
    const Summary b = Summarise(baseline), l = Summarise(library), q = Summarise(ratio);
    std::printf("images of %llu bytes (%lld A-scans of %d samples), %d runs of %lld images\n",
                static_cast<unsigned long long>(kImageBytes), static_cast<long long>(kImageSamples / ascan_length),
                ascan_length, repetitions, static_cast<long long>(images));
    std::printf("driver writing the images alone: %.0f images/s (%.0f-%.0f), %.2f GB/s\n", b.median, b.low, b.high,
                b.median * kImageBytes / 1e9);
    std::printf("library (fetch, queue, en-face mean): %.0f images/s (%.0f-%.0f)\n", l.median, l.low, l.high);
    std::printf("ratio library / driver alone: %.3f (%.3f-%.3f), goal >= 0.8\n", q.median, q.low, q.high);

    if (paced_seconds > 0) {
        const PacedResult p = Paced(paced_seconds);
        const int64_t lost = p.overruns + (p.delivered - p.filed) + p.not_queued + (p.filed - p.post_processed);
        std::printf("paced at 100 images/s for %.0f s: driver delivered %lld, overruns %lld, filed %lld, not queued "
                    "%lld, post-processed %lld: %lld lost\n",
                    paced_seconds, static_cast<long long>(p.delivered), static_cast<long long>(p.overruns),
                    static_cast<long long>(p.filed), static_cast<long long>(p.not_queued),
                    static_cast<long long>(p.post_processed), static_cast<long long>(lost));
        return lost == 0 ? 0 : 2;
    }
    return 0;
}
