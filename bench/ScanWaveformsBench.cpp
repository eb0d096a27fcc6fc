// Building scan waveforms, as ratios to a baseline measured in the same run:
//  - the raster of the largest pattern the scanner takes (10,000 x 10,000 samples, 200 million
//    doubles, 1.6 GB) or the largest square one that fits the memory available, in doubles per
//    second against filling the same array with a plain loop: first the raster's loop over an
//    array written before (the loop alone), then MakeRasterWaveforms, which writes memory
//    freshly allocated as every pattern does, against the plain loop over fresh memory (both
//    then pay the kernel's first touch of every page);
//  - the same pattern change on a simulated board (build, safeguard check, swap, release of
//    the old waveforms), timed the same way;
//  - the memory a pattern change needs: the most bytes allocated at once during the change,
//    counted by this program's operator new, against the old waveforms plus the new ones.
// Each repetition times baseline and operation back to back, so that load from other
// processes shifts both alike; figures are medians with their range. A ratio above 1 is
// faster than the baseline.
//
// Usage: scan_waveforms_bench [repetitions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/AllocatedBytes.h"
#include "scanner/ScanWaveforms.h"
#include "scanner/ScannerController.h"
#include "sim/nicaiu/NicaiuControl.h"

namespace {

using namespace zolvo;
using Clock = std::chrono::steady_clock;
namespace nicaiu = zolvo::sim::nicaiu;

struct Summary {
    double median, low, high;
};

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

size_t AvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    size_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

// The largest even square count up to 10,000 whose change (old and new raster) takes at most
// half of the memory available now.
int32_t LargestCount() {
    const double budget = static_cast<double>(AvailableBytes()) / 2;
    int32_t n = 10000;
    while (n > 2 && 2.0 * 16.0 * n * static_cast<double>(n) > budget) n -= 2;
    return n;
}

ScanPattern Pattern(int32_t n, double amplitude) {
    ScanPattern p{};
    p.samples_x = n;
    p.samples_y = n;
    p.amplitude_x = amplitude;
    p.amplitude_y = amplitude;
    p.ramp_x = 80;
    return p;
}

volatile double sink;

// Seconds to fill `count` freshly allocated doubles with a plain loop.
double PlainFill(size_t count) {
    const auto start = Clock::now();
    std::unique_ptr<double[]> values(new double[count]);
    for (size_t i = 0; i < count; ++i) values[i] = 1.0;
    sink = values[count / 2];
    values.reset();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Print(const char* name, const Summary& ratio, const Summary& baseline_seconds, size_t doubles) {
    std::printf("%-44s %.2f of the baseline (%.2f-%.2f); baseline %.2f G doubles/s (median %.3f s)\n", name,
                ratio.median, ratio.low, ratio.high, static_cast<double>(doubles) / baseline_seconds.median / 1e9,
                baseline_seconds.median);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int32_t n = LargestCount();
    const size_t raster_doubles = 2 * size_t(n) * size_t(n);
    std::printf("raster %d x %d: %zu doubles (%.2f GB); %.1f GB available\n", n, n, raster_doubles,
                static_cast<double>(raster_doubles) * 8 / 1e9, static_cast<double>(AvailableBytes()) / 1e9);

    // The raster's loop against a plain fill of the same array, both over memory written before.
    {
        std::unique_ptr<double[]> array(new double[raster_doubles]);
        for (size_t i = 0; i < raster_doubles; ++i) array[i] = 0.0;
        const std::vector<double> x = TriangleWave(static_cast<uint32_t>(n), 1.0, 0, 0, 80);
        const std::vector<double> y = TriangleWave(static_cast<uint32_t>(n), 1.0, 0, 0, 100);
        std::vector<double> ratios, baselines;
        for (int r = 0; r < repetitions; ++r) {
            auto start = Clock::now();
            for (size_t i = 0; i < raster_doubles; ++i) array[i] = 1.0;
            sink = array[raster_doubles / 2];
            const double baseline = Seconds(start);
            start = Clock::now();
            ComposeRaster(x, y, array.get());
            sink = array[raster_doubles / 2];
            ratios.push_back(baseline / Seconds(start));
            baselines.push_back(baseline);
        }
        Print("raster loop into the same array", Summarise(ratios), Summarise(baselines), raster_doubles);
    }

    // Building the raster, into new memory as every pattern does, against a plain fill of new memory.
    std::vector<double> build_ratios, build_baselines;
    for (int r = 0; r < repetitions; ++r) {
        const double baseline = PlainFill(raster_doubles);
        const auto start = Clock::now();
        ScanWaveformPair waveforms = MakeRasterWaveforms(Pattern(n, 1.0), SCAN_TRIANGLE);
        sink = waveforms.raster[raster_doubles / 2];
        waveforms = ScanWaveformPair();
        build_ratios.push_back(baseline / Seconds(start));
        build_baselines.push_back(baseline);
    }
    Print("MakeRasterWaveforms (new memory)", Summarise(build_ratios), Summarise(build_baselines), raster_doubles);

    // A pattern change on a board: the watcher builds a simulated 6211.
    nicaiu::ResetAll();
    nicaiu::Plug("USB-6211", "Dev1", 1);
    ScannerController controller(ScannerSettings{"nicaiu.dll", {std::chrono::hours(1), std::chrono::milliseconds(10)}});
    while (controller.DeviceCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::shared_ptr<ZoDAQmxDevice> board = controller.ActiveDevice();

    std::vector<double> change_ratios, change_baselines, extra_over_new;
    size_t live_before = 0, peak_during = 0;
    for (int r = 0; r < repetitions; ++r) {
        const ScanPattern old_pattern = Pattern(n, 1.0 + 0.01 * r);
        board->SetupPattern(&old_pattern, SCAN_TRIANGLE, nullptr);
        const double baseline = PlainFill(raster_doubles);
        const ScanPattern new_pattern = Pattern(n, 2.0 + 0.01 * r);
        live_before = bench::LiveBytes();
        bench::ResetPeakBytes();
        const auto start = Clock::now();
        board->SetupPattern(&new_pattern, SCAN_SINE, nullptr);
        change_ratios.push_back(baseline / Seconds(start));
        change_baselines.push_back(baseline);
        peak_during = bench::PeakBytes();
        extra_over_new.push_back(static_cast<double>(peak_during - live_before) /
                                 (static_cast<double>(raster_doubles + 2 * size_t(n)) * 8));
    }
    Print("pattern change on a board", Summarise(change_ratios), Summarise(change_baselines), raster_doubles);
    const double waveform_bytes = static_cast<double>(raster_doubles + 2 * size_t(n)) * 8;
    const Summary extra = Summarise(extra_over_new);
    std::printf("pattern change memory: at most %.4f (%.4f-%.4f) of the new waveforms (%.3f GB) allocated on top of\n"
                "  the %.3f GB live before it (old waveforms and the rest); peak %.3f GB = %.4f of old + new\n",
                extra.median, extra.low, extra.high, waveform_bytes / 1e9, static_cast<double>(live_before) / 1e9,
                static_cast<double>(peak_during) / 1e9, static_cast<double>(peak_during) / (2 * waveform_bytes));
    return 0;
}
