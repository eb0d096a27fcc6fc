// Throughput of the PCIe DMA path: payload bytes per second from the simulated board's DMA
// buffers through the DMA reader thread (synchronisation, every slot pushed into the packet
// intake) and the packet thread (frame and image assembly) to published images. The board
// is played by this program's main thread from a replay pool of the board's own datagrams
// (framed, big-endian, A-scans of 1,024 16-bit samples, images of 1,024 A-scans): it fills
// each buffer's 455 slots and reports it complete, never more than half a ring ahead of the
// reader, so nothing is skipped or dropped. A real board's DMA costs the processors nothing,
// so in the main figure the board writes all of each packet only in its first round of the
// ring and from then on only the packet's header (the payload of the round before stays);
// a second figure has it write every byte, as a processor doing the board's work would.
// The baseline, measured in the same run on one thread, copies the same 1,024-byte payloads
// out of the same DMA buffers into a ring as large as the session's packet area. Figures
// are medians, with the range.
//
// A second part lets the board's own clock run it, paced at 1,000,000 packets per second for
// 10 seconds (by default), with packets generated as it goes, and reports what the reader
// skipped and what the intake and the assembly lost.
//
// Usage: dma_path_bench [repetitions] [paced seconds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/ReplayPool.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "engine/capture/ZoPCIe.h"
#include "sim/wdapi/WdapiControl.h"

namespace {

using namespace zolvo;
namespace wdapi = sim::wdapi;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSlots = 455;
constexpr uint32_t kSlotBytes = 1152;
constexpr uint32_t kPoolFrames = 40;  // 20,480 packets, about 22 MB: ten images of 1,024 A-scans
constexpr uint32_t kPoolImages = 10;
constexpr uint32_t kBuffersPerRun = 8800;  // about 4 million packets
constexpr uint32_t kMostAhead = 40;        // buffers the board may be ahead of the reader
constexpr double kMegabytes = 64;          // 65,536 packet slots

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figures {
    double median, low, high;
};

Figures Spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

wdapi::BoardConfig Board(bool free_running, double ascan_rate) {
    wdapi::BoardConfig config;
    config.free_running = free_running;
    config.ascan_rate = ascan_rate;
    config.pattern = sim::SamplePattern::INDEX;  // cheap to generate, so the clock keeps its pace
    return config;
}

// Copies the payload of every slot of the locked DMA buffers, `packets` in all, into `ring`.
double TimeMemcpy(const std::vector<wdapi::LockedBuffer>& buffers, uint8_t* ring, uint32_t ring_slots,
                  uint64_t packets) {
    const uint32_t mask = ring_slots - 1;
    const auto start = Clock::now();
    for (uint64_t n = 0; n < packets; ++n) {
        const uint8_t* slot = buffers[(n / kSlots) % buffers.size()].user_address + (n % kSlots) * kSlotBytes;
        std::memcpy(ring + (n & mask) * 1024, slot + bench::ReplayPool::kPayload, 1024);
    }
    return SecondsSince(start);
}

struct Run {
    double seconds = 0;
    uint64_t packets = 0;
    uint32_t images = 0;
    uint64_t lost = 0;  // skipped by the reader, dropped by the intake or the assembly
};

// The board played by this thread, as fast as the reader takes its buffers; after the first
// round of the ring only headers are written unless `whole_packets`.
Run TimeDmaPath(bench::ReplayPool& pool, bool whole_packets) {
    wdapi::Reset(Board(false, 0));
    auto buffer = std::make_unique<ZoImageBuffer>(nullptr, kMegabytes);
    ZoPCIe pcie(buffer.get(), nullptr, &buffer->Intake());
    uint32_t next = 1;
    constexpr uint32_t kRing = kDmaRingBuffers * kSlots;
    const wdapi::SlotWriter writer = [&](std::span<uint8_t> slot) {
        const uint32_t n = next++;
        const uint8_t* datagram = pool.Numbered(n);
        if (whole_packets || n <= kRing)
            std::memcpy(slot.data(), datagram, bench::ReplayPool::kDatagramBytes);
        else
            std::memcpy(slot.data() + bench::ReplayPool::kHeader, datagram + bench::ReplayPool::kHeader, 24);
        return bench::ReplayPool::kDatagramBytes;
    };
    const auto start = Clock::now();
    for (uint32_t b = 0; b < kBuffersPerRun; ++b) {
        while (b - pcie.Reader().Stats().total_buffers > kMostAhead ||
               buffer->Intake().QueueUsed() > PacketIntake::kQueueCapacity / 2)
            std::this_thread::yield();
        wdapi::CompleteBuffer(writer);
    }
    const uint64_t packets = uint64_t{kBuffersPerRun} * kSlots;
    while (buffer->Counters().records_taken + buffer->Intake().OverrunPackets() < packets) std::this_thread::yield();
    Run run;
    run.seconds = SecondsSince(start);
    run.packets = buffer->Counters().records_taken;
    uint32_t newest = 0, frame = 0, image = 0, dropped = 0, since = 0;
    buffer->GetStatus(&newest, &frame, &image, &dropped, &since);
    run.images = image;
    run.lost = pcie.Reader().SkippedBuffers() * kSlots + buffer->Intake().OverrunPackets() + dropped;
    return run;
}

void PacedRun(double seconds) {
    constexpr double kPacketsPerSecond = 1'000'000;
    wdapi::Reset(Board(true, kPacketsPerSecond / 2));  // two packets per A-scan
    auto buffer = std::make_unique<ZoImageBuffer>(nullptr, kMegabytes);
    ZoPCIe pcie(buffer.get(), nullptr, &buffer->Intake());
    uint32_t deepest = 0;
    const auto start = Clock::now();
    pcie.Device().WriteRegBit(BOARD_1_0, true);
    while (SecondsSince(start) < seconds) {
        deepest = std::max(deepest, buffer->Intake().QueueUsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pcie.Device().WriteRegBit(BOARD_1_0, false);
    const double elapsed = SecondsSince(start);
    const wdapi::KitCounters board = wdapi::Counters();
    while (pcie.Reader().Stats().total_buffers < board.completed_buffers ||
           buffer->Counters().records_taken + buffer->Intake().OverrunPackets() < board.packets_sent)
        std::this_thread::yield();
    uint32_t newest = 0, frame = 0, image = 0, dropped = 0, since = 0;
    buffer->GetStatus(&newest, &frame, &image, &dropped, &since);
    const DmaStats stats = pcie.Reader().Stats();
    std::printf("paced at 1,000,000 packets/s for %.0f s: board sent %llu packets in %llu buffers (%.3f Mpkt/s, its "
                "clock restarted %llu times)\n",
                seconds, static_cast<unsigned long long>(board.packets_sent),
                static_cast<unsigned long long>(board.completed_buffers), board.packets_sent / elapsed / 1e6,
                static_cast<unsigned long long>(board.late_buffers));
    std::printf("  reader took %llu buffers, skipped %llu, most in one pass %llu; intake overruns %u, unrecognised "
                "%u; packets dropped %u; images %u; deepest queue %u of %u\n",
                static_cast<unsigned long long>(stats.total_buffers),
                static_cast<unsigned long long>(pcie.Reader().SkippedBuffers()),
                static_cast<unsigned long long>(stats.max_pass_buffers), buffer->Intake().OverrunPackets(),
                buffer->Intake().UnrecognisedPackets(), dropped, image, deepest, PacketIntake::kQueueCapacity);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double paced_seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;

    wdapi::Reset(Board(false, 0));
    bench::ReplayPool pool(wdapi::StreamConfig(), kPoolFrames, kPoolImages);
    const uint32_t ring_slots = 65536;
    std::vector<uint8_t> ring(size_t{ring_slots} * 1024, 0);  // every page faulted in before timing

    std::vector<double> memcpy_rates, path_rates, ratios, whole_ratios;
    Run worst;
    for (int r = 0; r < repetitions; ++r) {
        const Run run = TimeDmaPath(pool, false);
        const Run whole = TimeDmaPath(pool, true);
        // The same bytes out of DMA buffers of the same kind, locked for the baseline.
        wdapi::Reset(Board(false, 0));
        auto buffer = std::make_unique<ZoImageBuffer>(nullptr, kMegabytes);
        double copy = 0;
        {
            ZoPCIe pcie(buffer.get(), nullptr, &buffer->Intake());
            wdapi::CompleteBuffers(80);
            copy = TimeMemcpy(wdapi::LockedBuffers(), ring.data(), ring_slots, run.packets);
        }
        const double bytes = static_cast<double>(run.packets) * 1024;
        memcpy_rates.push_back(bytes / copy);
        path_rates.push_back(bytes / run.seconds);
        ratios.push_back(copy / run.seconds);
        whole_ratios.push_back(copy * static_cast<double>(whole.packets) / static_cast<double>(run.packets) / whole.seconds);
        if (run.lost + whole.lost >= worst.lost) worst = run.lost >= whole.lost ? run : whole;
    }
    const Figures m = Spread(memcpy_rates), p = Spread(path_rates), q = Spread(ratios), w = Spread(whole_ratios);
    std::printf("DMA path, %u buffers of %u packets per run (A-scans of 1,024 16-bit samples), median of %d runs "
                "[range]\n",
                kBuffersPerRun, kSlots, repetitions);
    std::printf("  memcpy baseline   %5.2f GB/s payload [%.2f-%.2f]\n", m.median / 1e9, m.low / 1e9, m.high / 1e9);
    std::printf("  reader+assembly   %5.2f GB/s payload [%.2f-%.2f] | ratio to memcpy %.2f [%.2f-%.2f]\n",
                p.median / 1e9, p.low / 1e9, p.high / 1e9, q.median, q.low, q.high);
    std::printf("  the same with the board's thread writing every byte of every packet: ratio %.2f [%.2f-%.2f]\n",
                w.median, w.low, w.high);
    std::printf("  most lost in a run %llu of %llu packets; images %u\n", static_cast<unsigned long long>(worst.lost),
                static_cast<unsigned long long>(worst.packets), worst.images);
    PacedRun(paced_seconds);
    return 0;
}
