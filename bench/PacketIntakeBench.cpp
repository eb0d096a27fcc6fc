// Throughput of the packet intake on the live path, as a ratio to memcpy of the same payloads
// into a ring of the same size in the same run. The packets are the board's own (the
// software acquisition board): 1,092-byte framed datagrams with big-endian headers, A-scans of
// 2,048 16-bit samples (record length 2048, pipeline mode 1), taken in turn from a pool larger
// than the caches. One thread delivers through PushPacket while a second takes the records,
// either as the packet thread does (a 500 us sleep whenever the queue is empty) or spinning
// on an empty queue, the worst case for the cache lines the two threads share. The baseline
// copies each payload into its ring slot on one thread. Each repetition times the baseline
// and the intake once; figures are medians. A last run paces the deliverer at 1,000,000
// packets/s and counts what the intake dropped.
//
// Usage: packet_intake_bench [repetitions]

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

#include "engine/buffer/PacketIntake.h"
#include "sim/daqstream/DaqStream.h"

namespace {

using namespace zolvo;
using Clock = std::chrono::steady_clock;

constexpr size_t kPoolPackets = 32768;  // about 36 MB of datagrams
constexpr size_t kDatagramBytes = 1092;
constexpr uint32_t kPackets = 4000000;  // per timed run
constexpr size_t kPacketNumberAt = 42 + 10;

struct Pool {
    Pool() : bytes(kPoolPackets * kDatagramBytes) {
        sim::DaqStreamConfig config;
        config.record_length = 2048;
        config.data_format = sim::PipelineModeFormat(1);  // unsigned 16-bit, A-scan = record length
        sim::DaqStream stream(config);
        for (size_t i = 0; i < kPoolPackets; ++i)
            if (stream.Next({At(i), kDatagramBytes}) != kDatagramBytes) std::abort();
    }
    uint8_t* At(size_t i) { return bytes.data() + (i % kPoolPackets) * kDatagramBytes; }
    // Keeps the packet numbers consecutive however often the pool is gone through.
    uint8_t* Numbered(uint32_t n) {
        uint8_t* datagram = At(n);
        datagram[kPacketNumberAt] = static_cast<uint8_t>(n >> 24);
        datagram[kPacketNumberAt + 1] = static_cast<uint8_t>(n >> 16);
        datagram[kPacketNumberAt + 2] = static_cast<uint8_t>(n >> 8);
        datagram[kPacketNumberAt + 3] = static_cast<uint8_t>(n);
        return datagram;
    }
    std::vector<uint8_t> bytes;
};

struct Area {
    explicit Area(uint32_t slots) : slots(slots), bytes(new uint8_t[size_t{slots} * 1024]) {
        std::memset(bytes.get(), 0, size_t{slots} * 1024);  // fault every page in before timing
    }
    uint32_t slots;
    std::unique_ptr<uint8_t[]> bytes;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeMemcpy(Pool& pool, Area& ring) {
    const uint32_t mask = ring.slots - 1;
    const auto start = Clock::now();
    for (uint32_t n = 1; n <= kPackets; ++n)
        std::memcpy(ring.bytes.get() + size_t{n & mask} * 1024, pool.Numbered(n) + 42 + 24, 1024);
    return SecondsSince(start);
}

struct IntakeRun {
    double seconds = 0;  // first push to last record taken
    uint32_t taken = 0;
    uint32_t dropped = 0;  // overruns and anything not recognised
};

enum class Consumer { packet_thread, spinning };

// `pace` > 0: the deliverer waits for the n-th packet's due time at `pace` packets/s.
IntakeRun TimeIntake(Pool& pool, Area& area, Consumer consumer, double pace) {
    auto intake = std::make_unique<PacketIntake>();
    intake->SetPacketArea(area.bytes.get(), area.slots);
    std::atomic<bool> delivered_all{false};
    IntakeRun run;
    std::thread packet_thread([&] {
        PacketRecord record;
        uint32_t taken = 0;
        for (;;) {
            if (intake->PopRecord(record)) {
                ++taken;
            } else if (delivered_all.load(std::memory_order_acquire)) {
                if (!intake->PopRecord(record)) break;
                ++taken;
            } else if (consumer == Consumer::packet_thread) {
                std::this_thread::sleep_until(Clock::now() + std::chrono::microseconds(500));
            }
        }
        run.taken = taken;
    });
    const PacketSource source{intake.get(), 1024, true};
    const auto start = Clock::now();
    for (uint32_t n = 1; n <= kPackets; ++n) {
        if (pace > 0) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / pace));
            while (Clock::now() < due) {
            }
        }
        const CaptureTime time{n / 1000000, n % 1000000};
        intake->PushPacket(source, &time, pool.Numbered(n), kDatagramBytes);
    }
    delivered_all.store(true, std::memory_order_release);
    packet_thread.join();
    run.seconds = SecondsSince(start);
    run.dropped = intake->OverrunPackets() + intake->UnrecognisedPackets() + intake->RefusedPackets();
    return run;
}

void Report(const char* name, uint32_t slots, double memcpy_seconds, const std::vector<IntakeRun>& runs) {
    std::vector<double> seconds;
    uint32_t worst_drops = 0;
    for (const IntakeRun& run : runs) {
        seconds.push_back(run.seconds);
        worst_drops = std::max(worst_drops, run.dropped);
    }
    const double intake_seconds = Median(seconds);
    std::printf("%-22s %8u slots: memcpy %6.2f Mpkt/s %6.2f GB/s | intake %6.2f Mpkt/s %6.2f GB/s | ratio %.2f | "
                "most dropped in a run %u of %u\n",
                name, slots, kPackets / memcpy_seconds / 1e6, kPackets * 1024.0 / memcpy_seconds / 1e9,
                kPackets / intake_seconds / 1e6, kPackets * 1024.0 / intake_seconds / 1e9,
                memcpy_seconds / intake_seconds, worst_drops, kPackets);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Pool pool;
    std::printf("packet intake, %u packets per run, median of %d runs; payload bytes per second\n", kPackets,
                repetitions);
    const struct {
        const char* name;
        uint32_t slots;
        Consumer consumer;
    } configurations[] = {
        {"packet-thread consumer", 65536, Consumer::packet_thread},
        {"spinning consumer", 65536, Consumer::spinning},
        {"spinning consumer", 64, Consumer::spinning},
    };
    for (const auto& configuration : configurations) {
        Area area(configuration.slots);
        std::vector<double> memcpy_seconds;
        std::vector<IntakeRun> runs;
        for (int r = 0; r < repetitions; ++r) {
            memcpy_seconds.push_back(TimeMemcpy(pool, area));
            runs.push_back(TimeIntake(pool, area, configuration.consumer, 0));
        }
        Report(configuration.name, configuration.slots, Median(memcpy_seconds), runs);
    }
    Area area(65536);
    const IntakeRun paced = TimeIntake(pool, area, Consumer::packet_thread, 1e6);
    std::printf("paced at 1,000,000 packets/s, packet-thread consumer, 65536 slots: %.3f s for %u packets, "
                "%u taken, %u dropped\n",
                paced.seconds, kPackets, paced.taken, paced.dropped);
    return 0;
}
