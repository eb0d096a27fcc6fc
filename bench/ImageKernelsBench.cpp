// Throughput of the image conversions, of averaging and of the en-face mean, as ratios to
// memcpy of the same bytes measured in the same run (the en-face mean counts the whole image,
// though it reads samples 8 to 759 of each A-scan). Sources are taken in turn from a ring far larger than the
// caches and outputs go to a second such ring, so neither side is cached; memcpy copies
// between two rings alike. Each repetition times memcpy and every operation once, so that
// load from other processes shifts both alike; the figures are medians over repetitions.
//
// Usage: image_kernels_bench [repetitions]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ContiguousImage.h"
#include "core/LookupTableList.h"

namespace {

using namespace zolvo;

constexpr int32_t kWidth = 2048;        // A-scans
constexpr int32_t kAscanLength = 1024;  // samples per A-scan
constexpr size_t kSamples = size_t{kWidth} * kAscanLength;
constexpr size_t kImageBytes = kSamples * sizeof(uint16_t);
constexpr size_t kRingImages = 64;  // 256 MiB per ring
constexpr int kAveraged = 10;

struct Ring {
    explicit Ring(size_t slot_bytes) : slot(slot_bytes), bytes(new uint8_t[slot_bytes * kRingImages]) {
        std::memset(bytes.get(), 0, slot * kRingImages);  // fault every page in before timing
    }
    uint8_t* At(size_t i) { return bytes.get() + (i % kRingImages) * slot; }
    size_t slot;
    std::unique_ptr<uint8_t[]> bytes;
};

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Bench {
    Ring sources{kImageBytes};
    Ring outputs{kImageBytes};
    std::vector<uint32_t> accumulator = std::vector<uint32_t>(kSamples);
    LookupTableList luts;
    size_t next = 0;  // ring position, advanced by every operation

    Bench() {
        uint32_t x = 2463534242u;  // xorshift: uniform 16-bit samples, every table entry in use
        for (size_t i = 0; i < kRingImages; ++i) {
            auto* s = reinterpret_cast<uint16_t*>(sources.At(i));
            for (size_t j = 0; j < kSamples; ++j) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                s[j] = static_cast<uint16_t>(x >> 7);
            }
        }
    }

    std::unique_ptr<UntypedContiguousImage> Image(size_t i) {
        auto image = MakeContiguousImage(sources.At(i), DATA_U16_LE);
        image->width = kWidth;
        image->ascan_length = kAscanLength;
        return image;
    }

    // Returns source bytes read.
    size_t Memcpy() {
        std::memcpy(outputs.At(next), sources.At(next), kImageBytes);
        ++next;
        return kImageBytes;
    }

    size_t Convert(int16_t shift) {
        RequestPrefs request{};
        request.to8bit_shift = shift;
        request.to8bit_offset = 100;
        const auto image = Image(next);
        const auto cropped = image->Crop(request);
        cropped->Convert(outputs.At(next), kImageBytes, request, luts, 1);
        ++next;
        return kImageBytes;
    }

    // The auxiliary buffer's post-processing of an image; sample 0 of each A-scan changes.
    size_t EnfaceMean() {
        Image(next)->ComputeEnfaceMean(8, 760);
        ++next;
        return kImageBytes;
    }

    // The buffer's averaged request: crop of the newest, BeginAverage, the earlier images
    // accumulated in turn, then the sums divided back into 16-bit samples.
    size_t Average() {
        RequestPrefs request{};
        const auto newest = Image(next + kAveraged - 1)->Crop(request);
        const uint64_t bytes = accumulator.size() * sizeof(uint32_t);
        auto sums = newest->BeginAverage(accumulator.data(), bytes, request);
        for (int k = kAveraged - 2; k >= 0; --k) {
            RequestPrefs earlier = request;
            sums->AccumulateCropped(*Image(next + k), earlier, false);
        }
        RequestPrefs whole = request;
        whole.first_column = 0;
        whole.column_count = sums->ascan_length;
        sums->Convert(outputs.At(next), kImageBytes, whole, luts, kAveraged);
        next += kAveraged;
        return kAveraged * kImageBytes;
    }
};

struct Figure {
    const char* name;
    std::function<size_t()> run;
    std::vector<double> ratios;
    std::vector<double> gbps;
};

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Bench bench;
    std::vector<Figure> figures;
    figures.push_back({"shift to 8 bits (k=4)", [&] { return bench.Convert(4); }, {}, {}});
    figures.push_back({"lookup table to 8 bits", [&] { return bench.Convert(-1); }, {}, {}});
    figures.push_back({"average of 10 (to 16 bits)", [&] { return bench.Average(); }, {}, {}});
    figures.push_back({"en-face mean (8..760)", [&] { return bench.EnfaceMean(); }, {}, {}});
    std::vector<double> memcpy_gbps;

    for (int r = 0; r < repetitions + 1; ++r) {
        for (auto& f : figures) {
            size_t copied = 0;
            size_t read = 0;
            // memcpy of as many bytes as the operation reads, right before it.
            const double t_copy = Seconds([&] {
                for (int k = 0; k < kAveraged; ++k) copied += bench.Memcpy();
            });
            const double t_op = Seconds([&] {
                while (read < copied) read += f.run();
            });
            if (r == 0) continue;  // warm-up
            const double copy_rate = copied / t_copy;
            const double op_rate = read / t_op;
            memcpy_gbps.push_back(copy_rate / 1e9);
            f.ratios.push_back(op_rate / copy_rate);
            f.gbps.push_back(op_rate / 1e9);
        }
    }

    std::printf("image %d x %d uint16 (%zu bytes), rings of %zu images, %d repetitions\n", kWidth, kAscanLength,
                kImageBytes, kRingImages, repetitions);
    std::printf("%-30s %12s %14s\n", "operation", "ratio", "source GB/s");
    std::printf("%-30s %12.2f %14.2f\n", "memcpy (baseline)", 1.0, Median(memcpy_gbps));
    for (const auto& f : figures) std::printf("%-30s %12.2f %14.2f\n", f.name, Median(f.ratios), Median(f.gbps));
    return 0;
}
