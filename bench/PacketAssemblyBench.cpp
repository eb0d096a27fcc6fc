// Throughput of the main DAQ's data path up to published images: one producer thread pushes
// the board's live-path packets (1,092-byte framed datagrams, big-endian headers, A-scans of
// 2,048 16-bit samples: 1,024 packets per frame, images of 640 A-scans with boundaries in
// mid-frame) through a ZoImageBuffer's intake while its packet thread builds frames and images.
// The baseline, measured in the same run on one thread, copies the same payloads into a ring
// of the same size. Packets come from a pool larger than the caches, generated once; each
// replay of the pool advances the packet, frame and image counters in the headers (both runs
// do that rewrite), so the buffer sees one unbroken stream. Figures are medians.
//
// A second run paces the producer at 1,000,000 packets/s for 10 seconds and reports what the
// intake dropped and how many images were published. Heap allocations are counted during the
// runs (the packet path allocates per frame and per image, never per packet).
//
// Usage: packet_assembly_bench [repetitions] [paced seconds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/buffer/ZoImageBuffer.h"
#include "bench/ReplayPool.h"
#include "sim/daqstream/DaqStream.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// The counting replacements pair operator new with malloc and operator delete with free, which
// GCC cannot see through once it inlines them into the standard containers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zolvo;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPoolFrames = 25;      // 6,400 A-scans: ten images of 640
constexpr uint32_t kPoolImages = 10;
constexpr uint32_t kPacketsPerFrame = 1024;
constexpr size_t kDatagramBytes = bench::ReplayPool::kDatagramBytes;
constexpr size_t kPayload = bench::ReplayPool::kPayload;
constexpr double kMegabytes = 64;          // 65,536 slots
constexpr uint32_t kPackets = 4'000'000;   // per timed run

// Unsigned 16-bit samples, A-scan = record length; images of 640 A-scans from A-scan 0: the
// pool's 25 frames (about 28 MB of datagrams) hold ten of them.
struct Pool : bench::ReplayPool {
    Pool() : ReplayPool(Config(), kPoolFrames, kPoolImages) {}
    static sim::DaqStreamConfig Config() {
        sim::DaqStreamConfig config;
        config.record_length = 2048;
        config.data_format = sim::PipelineModeFormat(1);
        config.image_width = 640;
        config.first_boundary = 0;
        return config;
    }
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeMemcpy(Pool& pool, uint8_t* ring, uint32_t slots) {
    const uint32_t mask = slots - 1;
    const auto start = Clock::now();
    for (uint32_t n = 1; n <= kPackets; ++n)
        std::memcpy(ring + size_t{n & mask} * 1024, pool.Numbered(n) + kPayload, 1024);
    return SecondsSince(start);
}

struct Run {
    double seconds = 0;  // first push to last record taken
    uint64_t taken = 0;
    uint32_t dropped = 0;
    uint32_t images = 0;
    uint32_t frames_refused = 0;
    uint64_t allocations = 0;
    uint32_t deepest_queue = 0;  // records waiting, sampled every 1,024 packets
};

// `pace` > 0: the producer waits for the n-th packet's due time at `pace` packets/s.
Run TimeAssembly(Pool& pool, uint32_t packets, double pace) {
    auto buffer = std::make_unique<ZoImageBuffer>(nullptr, kMegabytes);
    PacketIntake& intake = buffer->Intake();
    const PacketSource source{&intake, 1024, true};
    const uint64_t allocations_before = allocations.load();
    uint32_t deepest = 0;
    const auto start = Clock::now();
    for (uint32_t n = 1; n <= packets; ++n) {
        if (pace > 0) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / pace));
            while (Clock::now() < due) {
            }
        }
        const CaptureTime time{n / 1000000, n % 1000000};
        buffer->PushPacket(source, &time, pool.Numbered(n), kDatagramBytes);
        if (n % 1024 == 0) deepest = std::max(deepest, intake.QueueUsed());
    }
    Run run;
    run.deepest_queue = deepest;
    run.dropped = intake.OverrunPackets() + intake.UnrecognisedPackets() + intake.RefusedPackets();
    while (buffer->Counters().records_taken + run.dropped < packets) {
    }
    run.seconds = SecondsSince(start);
    run.allocations = allocations.load() - allocations_before;
    run.taken = buffer->Counters().records_taken;
    run.images = buffer->image_table.Newest();
    run.frames_refused = buffer->Counters().frames_refused;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double paced_seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
    Pool pool;
    const uint32_t slots = 65536;
    std::vector<uint8_t> ring(size_t{slots} * 1024, 0);  // every page faulted in before timing

    std::vector<double> memcpy_seconds;
    std::vector<double> assembly_seconds;
    Run worst;
    for (int r = 0; r < repetitions; ++r) {
        memcpy_seconds.push_back(TimeMemcpy(pool, ring.data(), slots));
        const Run run = TimeAssembly(pool, kPackets, 0);
        assembly_seconds.push_back(run.seconds);
        if (run.dropped >= worst.dropped) worst = run;
    }
    const double m = Median(memcpy_seconds);
    const double a = Median(assembly_seconds);
    std::printf("packet assembly, %u packets per run (A-scans of 2,048 16-bit samples), %u slots, median of %d runs\n",
                kPackets, slots, repetitions);
    std::printf("  memcpy baseline  %6.2f Mpkt/s %6.2f GB/s payload\n", kPackets / m / 1e6, kPackets * 1024.0 / m / 1e9);
    std::printf("  intake+assembly  %6.2f Mpkt/s %6.2f GB/s payload | ratio to memcpy %.2f\n", kPackets / a / 1e6,
                kPackets * 1024.0 / a / 1e9, m / a);
    std::printf("  most dropped in a run %u of %u; images %u; frames refused %u; heap allocations %.5f per packet\n",
                worst.dropped, kPackets, worst.images, worst.frames_refused,
                static_cast<double>(worst.allocations) / kPackets);

    const auto paced_packets = static_cast<uint32_t>(paced_seconds * 1e6);
    // Every boundary in a completed frame but the first closes an image.
    const uint64_t ascans = uint64_t{paced_packets / kPacketsPerFrame} * 256;
    const auto expected_images = static_cast<uint32_t>((ascans + 639) / 640 - 1);
    const Run paced = TimeAssembly(pool, paced_packets, 1e6);
    std::printf("paced at 1,000,000 packets/s for %.0f s: %.3f s for %u packets, %lu taken, %u dropped, %u images "
                "(expected %u), deepest queue %u of %u, heap allocations %.5f per packet\n",
                paced_seconds, paced.seconds, paced_packets, static_cast<unsigned long>(paced.taken), paced.dropped,
                paced.images, expected_images, paced.deepest_queue, PacketIntake::kQueueCapacity,
                static_cast<double>(paced.allocations) / paced_packets);
    return 0;
}
