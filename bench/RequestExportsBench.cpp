// zoRequestImage against memcpy, measured in the same run, on images of 1,024 A-scans of 2,048
// 16-bit little-endian samples (4 MiB, four frames of 1,024 packets each) held in a session's
// ring: the 8-bit conversion by shift of one image against memcpy of that image's 4 MiB, and
// the average of 10 images against memcpy of the 40 MiB those images hold. memcpy copies from
// the image's own bytes in the ring (the spans zoRequestImagePointer gives) into a host buffer
// of the same size. Figures are medians.
//
// A second run pushes paced board packets into a session's intake at 1,000,000 packets per
// second from a producer thread while a host thread requests the newest image (8-bit by
// shift) as fast as it can, and reports what the intake and the packet thread dropped.
//
// Usage: request_exports_bench [repetitions] [paced seconds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "bench/PacketPool.h"
#include "sim/daqstream/DaqStream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAscanSamples = 2048;
constexpr uint32_t kImageAscans = 1024;
constexpr uint32_t kImageBytes = kAscanSamples * kImageAscans * 2;
constexpr uint32_t kPacketsPerImage = kImageBytes / 1024;  // 4,096
constexpr uint32_t kPoolImages = 12;
constexpr uint32_t kPoolPackets = kPoolImages * kPacketsPerImage;  // about 54 MB of datagrams
constexpr size_t kDatagramBytes = zolvo::bench::PacketPool::kDatagramBytes;
constexpr float kMegabytes = 256;
constexpr int kAverage = 10;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using zolvo::bench::PacketPool;

// Twelve images of the board's stream make the pool.
zolvo::sim::DaqStreamConfig PoolStream() {
    zolvo::sim::DaqStreamConfig config;
    config.record_length = kAscanSamples;
    config.data_format = zolvo::sim::PipelineModeFormat(1);  // unsigned 16-bit, A-scan = record length
    config.sample_order = zolvo::sim::ByteOrder::LITTLE;
    config.image_width = kImageAscans;  // every boundary at A-scan 0 of a frame
    return config;
}

// A session whose buffer is fed through its intake, as a capture interface feeds it.
class Session {
public:
    Session() {
        if (zoStartSession(&handle, kMegabytes) != 0) std::abort();
        object = zolvo::SessionRegistry::Instance().Find(handle);
    }
    ~Session() {
        object.reset();
        zoStopSession(handle);
    }
    zolvo::ZoImageBuffer& Buffer() { return static_cast<zolvo::ZoLogger*>(object.get())->GetZoImageBuffer(); }
    void Push(const uint8_t* datagram, const zolvo::CaptureTime& time) {
        Buffer().PushPacket(zolvo::PacketSource{&Buffer().Intake(), 1024, true}, &time, datagram, kDatagramBytes);
    }
    uint32_t Status(int which) {
        uint32_t s[6] = {};
        zoGetStatus(handle, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
        return s[which];
    }
    uint32_t NewestImage() { return Status(3); }
    uint32_t Dropped() { return Status(4); }

    SessionHandle handle = nullptr;

private:
    std::shared_ptr<void> object;
};

zolvo::CaptureTime TimeOf(uint32_t n) { return {n / 1000000, n % 1000000}; }

RequestPrefs Request(int16_t shift, uint32_t average) {
    RequestPrefs prefs{};
    prefs.to8bit_shift = shift;
    prefs.average_count = average;
    return prefs;
}

// Copies image `number`'s bytes out of the ring through its spans.
void CopySpans(SessionHandle handle, uint32_t number, uint8_t* destination) {
    ImageInfo info{};
    ImageSpan first{}, second{};
    if (zoRequestImagePointer(handle, number, &info, &first, &second) != 0) std::abort();
    std::memcpy(destination, reinterpret_cast<const void*>(first.address), first.bytes);
    std::memcpy(destination + first.bytes, reinterpret_cast<const void*>(second.address), second.bytes);
}

template <class Work>
double TimeMedian(int repetitions, Work&& work) {
    std::vector<double> seconds;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        work();
        seconds.push_back(SecondsSince(start));
    }
    return Median(seconds);
}

void MeasureRequests(PacketPool& pool, int repetitions) {
    Session session;
    for (uint32_t n = 1; n <= kPoolPackets; ++n) {
        while (session.Buffer().Intake().QueueUsed() > 20000) std::this_thread::yield();
        session.Push(pool.Numbered(n), TimeOf(n));
    }
    while (session.NewestImage() < kPoolImages - 1) std::this_thread::yield();
    const uint32_t newest = session.NewestImage();
    std::vector<uint8_t> out(size_t{kImageBytes} * kAverage, 1);  // every page touched before timing
    ImageInfo info{};
    auto request = [&](const RequestPrefs& prefs) {
        if (zoRequestImage(session.handle, newest, prefs, kImageBytes, out.data(), &info) != 0) std::abort();
    };

    const double copy_one = TimeMedian(repetitions, [&] { CopySpans(session.handle, newest, out.data()); });
    const double shift = TimeMedian(repetitions, [&] { request(Request(8, 1)); });
    const double copy_ten = TimeMedian(repetitions, [&] {
        for (int k = 0; k < kAverage; ++k)
            CopySpans(session.handle, newest - static_cast<uint32_t>(k), out.data() + size_t{kImageBytes} * k);
    });
    const double average = TimeMedian(repetitions, [&] { request(Request(0, kAverage)); });
    const double raw = TimeMedian(repetitions, [&] { request(Request(0, 1)); });

    std::printf("zoRequestImage, %u A-scans of %u 16-bit samples (%u bytes), median of %d runs\n", kImageAscans,
                kAscanSamples, kImageBytes, repetitions);
    std::printf("  memcpy of the image's bytes      %7.3f ms  %6.2f GB/s\n", copy_one * 1e3,
                kImageBytes / copy_one / 1e9);
    std::printf("  8-bit by shift                   %7.3f ms  ratio to memcpy %.2f (goal 0.6)\n", shift * 1e3,
                copy_one / shift);
    std::printf("  unconverted copy                 %7.3f ms  ratio to memcpy %.2f\n", raw * 1e3, copy_one / raw);
    std::printf("  memcpy of 10 images' bytes       %7.3f ms  %6.2f GB/s\n", copy_ten * 1e3,
                double(kImageBytes) * kAverage / copy_ten / 1e9);
    std::printf("  average of 10 images             %7.3f ms  ratio to memcpy of the 10 %.2f (goal 0.4)\n",
                average * 1e3, copy_ten / average);
}

void MeasurePacedCapture(PacketPool& pool, double seconds) {
    Session session;
    const auto packets = static_cast<uint32_t>(seconds * 1e6);
    std::atomic<bool> capturing{true};
    std::map<int32_t, uint64_t> results;
    uint64_t requests = 0;
    std::thread host([&] {
        std::vector<uint8_t> out(kImageBytes);
        ImageInfo info{};
        while (capturing.load(std::memory_order_relaxed)) {
            ++results[zoRequestImage(session.handle, 0, Request(8, 1), kImageBytes, out.data(), &info)];
            ++requests;
        }
    });
    const auto start = Clock::now();
    uint32_t late = 0;
    for (uint32_t n = 1; n <= packets; ++n) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / 1e6));
        if (Clock::now() > due + std::chrono::microseconds(100)) ++late;
        while (Clock::now() < due) {
        }
        session.Push(pool.Numbered(n), TimeOf(n));
    }
    const double pushing = SecondsSince(start);
    zolvo::PacketIntake& intake = session.Buffer().Intake();
    while (session.Buffer().Counters().records_taken + intake.OverrunPackets() + intake.UnrecognisedPackets() < packets)
        std::this_thread::yield();
    capturing.store(false);
    host.join();
    std::printf("paced at 1,000,000 packets/s for %.0f s (%.3f s to push %u packets, %u pushed over 100 us late):\n",
                seconds, pushing, packets, late);
    std::printf("  intake dropped %u, packet thread counted %u dropped, %u unrecognised; %u images\n",
                intake.OverrunPackets(), session.Dropped(), intake.UnrecognisedPackets(), session.NewestImage());
    std::printf("  host requests meanwhile: %lu (%.0f per second);", static_cast<unsigned long>(requests),
                requests / pushing);
    for (const auto& [code, count] : results) std::printf(" code %d: %lu", code, static_cast<unsigned long>(count));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const double paced_seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 5.0;
    PacketPool pool(PoolStream(), kPoolImages);
    MeasureRequests(pool, repetitions);
    MeasurePacedCapture(pool, paced_seconds);
    return 0;
}
