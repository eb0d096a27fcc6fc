// Image export against OpenCV's imwrite called directly, measured in the same run: a session
// holds images of 1,024 A-scans of 512 16-bit samples (an OCT-like B-scan from the software
// board); zoExportImagesAdv writes them as 8-bit pictures (shift 8) in PNG and in JPEG, and
// imwrite writes the very same pictures (requested and turned beforehand, outside the timing)
// with the same parameters into the same folder. Figures are files per second; the ratio is
// export / imwrite. Runs alternate between the two, and medians and ranges are reported.
//
// A second run fills a session with 1,000 images of 256 A-scans x 256 samples, starts a background PNG
// export of all of them, and pushes the board's packets into the same session's intake at
// 1,000,000 per second from a producer thread until the export has finished; it reports what
// the intake and the packet thread dropped, and how many images the export wrote.
//
// Usage: image_export_bench [runs] [folder] [ring megabytes of the paced run]
// The folder defaults to /dev/shm (a memory file system keeps the disk's noise out of both).

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZolvoImagingLib.h"
#include "bench/PacketPool.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace wire = zolvo::sim::wire;

constexpr uint32_t kSamples = 512;  // 16-bit samples per A-scan: one packet per A-scan
constexpr uint32_t kAscans = 1024;
constexpr uint32_t kImages = 24;
constexpr uint32_t kPacedAscans = 256;
constexpr uint32_t kPacedSamples = 256;  // two A-scans per packet
constexpr uint32_t kPacedImages = 1000;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Spread {
    double median, low, high;
};
Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

zolvo::sim::DaqStreamConfig StreamOf(uint32_t image_ascans, uint16_t record_length) {
    zolvo::sim::DaqStreamConfig config;
    config.record_length = record_length;
    config.data_format = 0x000C;  // unsigned 16-bit, A-scan = record length / 2
    config.sample_order = zolvo::sim::ByteOrder::LITTLE;
    config.pattern = zolvo::sim::SamplePattern::BSCAN;
    config.image_width = image_ascans;
    return config;
}

// A session fed through its intake, as a capture interface feeds it; export callbacks counted
// when registered.
class Session {
public:
    Session(float megabytes, bool with_callbacks) {
        if (zoStartSession(&handle, megabytes) != 0) std::abort();
        lease = zolvo::SessionRegistry::Instance().Find(handle);
        if (!with_callbacks) return;
        zoRegisterExportCallback(handle, &Session::OnExport, this);
        zoRegisterDAQCallback(handle, &Session::OnEvent, this);
    }
    ~Session() {
        lease.reset();
        zoStopSession(handle);
    }
    zolvo::ZoImageBuffer& Buffer() { return static_cast<zolvo::ZoLogger*>(lease.get())->GetZoImageBuffer(); }
    void Push(const uint8_t* datagram, size_t length, const zolvo::CaptureTime* time = nullptr) {
        Buffer().PushPacket(zolvo::PacketSource{&Buffer().Intake(), 1024, true}, time, datagram, length);
        ++pushed;
    }
    uint64_t Accounted() {
        zolvo::PacketIntake& intake = Buffer().Intake();
        return Buffer().Counters().records_taken + intake.OverrunPackets() + intake.UnrecognisedPackets() +
               intake.RefusedPackets();
    }
    // Images up to `images` from `next` (a datagram source), pushed no faster than the packet
    // thread takes them; then quiet.
    template <class Next>
    void Fill(Next&& next, uint32_t images) {
        while (Buffer().image_table.Newest() < images) {
            while (Buffer().Intake().QueueUsed() > 20000) std::this_thread::yield();
            const auto [datagram, length] = next();
            Push(datagram, length);
            if (pushed % 4096 == 0) WaitUntilTaken();
        }
        WaitUntilTaken();
        while (Buffer().IsLiveCapture()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void WaitUntilTaken() {
        while (Accounted() < pushed) std::this_thread::yield();
    }
    uint32_t Dropped() {
        uint32_t s[6] = {};
        zoGetStatus(handle, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
        return s[4];
    }

    SessionHandle handle = nullptr;
    uint64_t pushed = 0;
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> failed{0};
    std::atomic<bool> ended{false};

private:
    static void OnExport(uint32_t value, void* user) {
        auto* s = static_cast<Session*>(user);
        ++(static_cast<int32_t>(value) < 0 ? s->failed : s->written);
    }
    static void OnEvent(uint32_t event, void* user) {
        if (event == EXPORT_FINISHED || event == EXPORT_STOPPED || event == EXPORT_FAILED)
            static_cast<Session*>(user)->ended = true;
    }
    std::shared_ptr<void> lease;
};

RequestPrefs Shifted() {
    RequestPrefs prefs{};
    prefs.average_count = 1;
    prefs.to8bit_shift = 8;
    return prefs;
}

ExportParams Plain() {
    ExportParams params{};
    params.contrast = 1.0;
    params.colormap = ZO_EXPORT_COLORMAP_GRAY;
    return params;
}

// The pictures the export writes: each image requested as the export requests it, turned so
// that A-scans are columns.
std::vector<cv::Mat> PicturesOf(Session& session) {
    std::vector<cv::Mat> pictures;
    std::vector<uint8_t> samples(size_t{kAscans} * kSamples);
    for (uint32_t k = 1; k <= kImages; ++k) {
        ImageInfo info{};
        if (zoRequestImage(session.handle, k, Shifted(), kAscans * kSamples * 2, samples.data(), &info) != 0) std::abort();
        cv::Mat turned;
        cv::transpose(cv::Mat(static_cast<int>(kAscans), static_cast<int>(kSamples), CV_8UC1, samples.data()), turned);
        pictures.push_back(turned);
    }
    return pictures;
}

void MeasureFilesPerSecond(int runs, const std::filesystem::path& folder) {
    // No callbacks: imwrite has none either, and they only cost the export a post per image.
    Session session(64.0f, false);
    zolvo::sim::DaqStream stream(StreamOf(kAscans, 2 * kSamples));
    std::array<uint8_t, wire::kMaxFrameBytes> datagram{};
    session.Fill([&] { return std::pair{datagram.data(), stream.Next(datagram)}; }, kImages);
    const std::vector<cv::Mat> pictures = PicturesOf(session);
    const std::vector<int> params{cv::IMWRITE_PNG_COMPRESSION, 0, cv::IMWRITE_JPEG_QUALITY, 100};
    const RequestPrefs prefs = Shifted();
    const ExportParams plain = Plain();
    std::printf("image export, %u images of %u A-scans x %u samples as 8-bit pictures into %s, %d runs each\n",
                kImages, kAscans, kSamples, folder.c_str(), runs);
    for (const auto& [format, extension] : {std::pair{ZO_EXPORT_PNG, ".png"}, std::pair{ZO_EXPORT_JPEG, ".jpg"}}) {
        std::vector<double> exported, direct, ratio;
        for (int r = 0; r < runs; ++r) {
            auto start = Clock::now();
            int32_t count = 0;
            if (zoExportImagesAdv(session.handle, folder.c_str(), &count, format, 1, kImages, &prefs, &plain) != 0 ||
                count != static_cast<int32_t>(kImages))
                std::abort();
            const double export_seconds = SecondsSince(start);
            start = Clock::now();
            for (uint32_t k = 0; k < kImages; ++k)
                if (!cv::imwrite((folder / ("direct" + std::to_string(k + 1) + extension)).string(), pictures[k], params))
                    std::abort();
            const double direct_seconds = SecondsSince(start);
            exported.push_back(kImages / export_seconds);
            direct.push_back(kImages / direct_seconds);
            ratio.push_back(direct_seconds / export_seconds);
        }
        const Spread e = SpreadOf(exported), d = SpreadOf(direct), q = SpreadOf(ratio);
        std::printf("  %s: export %6.1f files/s (%.1f-%.1f), imwrite %6.1f files/s (%.1f-%.1f), "
                    "ratio %.3f (%.3f-%.3f, goal >= 0.9)\n",
                    extension + 1, e.median, e.low, e.high, d.median, d.low, d.high, q.median, q.low, q.high);
    }
    std::error_code ignored;
    for (uint32_t k = 1; k <= kImages; ++k)
        for (const char* extension : {".png", ".jpg"}) {
            std::filesystem::remove(folder / ("image" + std::to_string(k) + extension), ignored);
            std::filesystem::remove(folder / ("direct" + std::to_string(k) + extension), ignored);
        }
}

void MeasurePacedCaptureDuringExport(const std::filesystem::path& folder, float megabytes) {
    Session session(megabytes, true);
    // Generated beforehand: the board's B-scans take longer to make than the pace allows.
    zolvo::bench::PacketPool pool(StreamOf(kPacedAscans, 2 * kPacedSamples), 64);
    uint64_t n = 0;
    session.Fill([&] { return std::pair{pool.Numbered(++n), zolvo::bench::PacketPool::kDatagramBytes}; }, kPacedImages);
    const uint64_t before = session.pushed;
    const uint64_t refused_before = session.Buffer().Intake().OverrunPackets();
    const uint32_t dropped_before = session.Dropped();

    const RequestPrefs prefs = Shifted();
    const ExportParams plain = Plain();
    const auto start = Clock::now();
    if (zoExportImagesAsync(session.handle, folder.c_str(), ZO_EXPORT_PNG, 1, kPacedImages, &prefs, &plain) != 0)
        std::abort();
    uint64_t paced = 0;
    uint64_t late = 0;
    while (!session.ended.load(std::memory_order_relaxed)) {
        const uint8_t* datagram = pool.Numbered(++n);
        ++paced;
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(paced / 1e6));
        if (Clock::now() > due + std::chrono::microseconds(100)) ++late;
        while (Clock::now() < due) {
        }
        const zolvo::CaptureTime time{static_cast<uint32_t>(n / 1000000), static_cast<uint32_t>(n % 1000000)};
        session.Push(datagram, zolvo::bench::PacketPool::kDatagramBytes, &time);
    }
    const double seconds = SecondsSince(start);
    session.WaitUntilTaken();
    std::printf("background PNG export of %u images of %u A-scans x %u samples (ring %.0f MB) while pushing at "
                "1,000,000 packets/s:\n",
                kPacedImages, kPacedAscans, kPacedSamples, megabytes);
    std::printf("  %.3f s, %lu packets pushed (%lu over 100 us late); intake dropped %lu, packet thread counted %u "
                "dropped; export wrote %u images, %u failed\n",
                seconds, static_cast<unsigned long>(session.pushed - before), static_cast<unsigned long>(late),
                static_cast<unsigned long>(session.Buffer().Intake().OverrunPackets() - refused_before),
                session.Dropped() - dropped_before, session.written.load(), session.failed.load());
    std::error_code ignored;
    for (uint32_t k = 1; k <= kPacedImages; ++k) std::filesystem::remove(folder / ("image" + std::to_string(k) + ".png"), ignored);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::filesystem::path base = argc > 2                                  ? std::filesystem::path(argv[2])
                                       : std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                   : std::filesystem::temp_directory_path();
    const float paced_megabytes = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 1536.0f;
    const std::filesystem::path folder = base / ("zolvo-export-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    MeasureFilesPerSecond(runs, folder);
    MeasurePacedCaptureDuringExport(folder, paced_megabytes);
    std::filesystem::remove_all(folder);
    return 0;
}
