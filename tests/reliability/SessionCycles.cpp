/*
 * Drives complete imaging sessions one after another through the exported API and measures what
 * the process holds after a warm-up and at intervals from then on. RunSessionCycles sets up the
 * data source, either a thread sending datagrams or the simulated board, and one Cycler then runs
 * every cycle against it. Each cycle captures, displays, requests and exports images, and stops
 * its session while capture and export have both been started. Steps must keep their order, since
 * each relies on the state the previous one left. A failing step throws CycleFailure, which names
 * the cycle and step and ends the run.
 */
#include "tests/reliability/SessionCycles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZolvoImagingLib.h"
#include "sim/daqstream/DaqStream.h"
#include "sim/wdapi/WdapiControl.h"
#include "tests/reliability/SessionStatus.h"
#include "tests/support/NetnsHarness.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo::test {
namespace {

namespace wdapi = sim::wdapi;
using Clock = std::chrono::steady_clock;

// Images of 256 A-scans of 512 16-bit samples: one packet per A-scan, one frame per image.
constexpr uint16_t kRecordLength = 1024;
constexpr uint32_t kImageWidth = 256;
// The record length is in bytes: 512 samples of 2 bytes make 1024, and 256 of those make 262,144
// bytes an image.
constexpr size_t kImageBytes = size_t{kImageWidth} * kRecordLength;
constexpr float kBufferMegabytes = 16.0f;
// Enough that the export is still writing when the session stops.
constexpr int32_t kImagesExported = 8;

// What the current cycle is doing, for the failure's text.
struct Step {
    uint32_t cycle = 0;
    const char* name = "";
    [[noreturn]] void Fail(const std::string& why) const {
        throw CycleFailure("cycle " + std::to_string(cycle) + ", " + name + ": " + why);
    }
    void Check(int32_t code) const {
        if (code != 0) Fail(CodeAndText(code));
    }
    // Polls every half millisecond for up to 20 seconds. The condition is tested before the
    // deadline, so one that already holds returns at once.
    template <typename Predicate>
    void WaitUntil(Predicate done, const char* what) const {
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (Clock::now() > give_up) Fail(std::string("timed out waiting for ") + what);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
};

// The DAQ on the other end of the cable: frame after frame, about 100,000 packets per
// second, from a thread of its own for the whole run.
class EthernetFeed {
public:
    explicit EthernetFeed(const DaqLink& link) : sender(link), stream(Config()) {
        // Started in the body, once the sender and stream that the thread uses have been built.
        thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }

private:
    static sim::DaqStreamConfig Config() {
        sim::DaqStreamConfig config;
        config.network_framing = false;  // the kernel frames the datagrams
        config.record_length = kRecordLength;
        config.image_width = kImageWidth;
        return config;
    }
    void Run(const std::stop_token& stop) {
        std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
        // A stop request is seen between frames, so a frame once begun is sent whole.
        while (!stop.stop_requested()) {
            for (int p = 0; p < sim::wire::kAscansPerFrame; ++p) {
                const size_t length = stream.Next(datagram);
                sender.Send(datagram.data(), length);  // a datagram the kernel refuses is a gap, as on a cable
            }
            // With 256 packets to a frame, one frame every 2.5 ms would be 102,400 packets a
            // second. The time spent sending lowers that a little.
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    }

    UdpSender sender;
    sim::DaqStream stream;
    // Declared last so that it is destroyed first: its destructor requests the stop and joins
    // while sender and stream still exist.
    std::jthread thread;
};

// Same image size as the Ethernet feed, so Cycler::Request can check one size on both paths. Used
// for the first power-up and after each PCIe cycle, so every session meets the same board.
wdapi::BoardConfig BoardRunning() {
    wdapi::BoardConfig config;
    config.record_length = kRecordLength;
    config.image_width = kImageWidth;
    config.first_trigger = 0;
    config.pattern = sim::SamplePattern::INDEX;
    config.ascan_rate = 100000;
    return config;
}

// Each field the larger of the two.
void KeepHighest(ProcessFigures& highest, const ProcessFigures& f) {
    // Fields are raised independently, so the highest figures may come from different samples and
    // need not have occurred together.
    highest.threads = std::max(highest.threads, f.threads);
    highest.descriptors = std::max(highest.descriptors, f.descriptors);
    highest.resident_bytes = std::max(highest.resident_bytes, f.resident_bytes);
    highest.heap_bytes = std::max(highest.heap_bytes, f.heap_bytes);
    highest.x.known = highest.x.known || f.x.known;
    highest.x.clients = std::max(highest.x.clients, f.x.clients);
    highest.x.resources = std::max(highest.x.resources, f.x.resources);
    highest.x.pixmap_bytes = std::max(highest.x.pixmap_bytes, f.x.pixmap_bytes);
}

// One Cycler serves the whole run. Its image buffer is allocated once, before the warm-up, and so
// adds nothing to the growth being measured.
class Cycler {
public:
    explicit Cycler(const CyclePlan& plan) : plan(plan), image(kImageBytes) {}

    void Cycle(uint32_t number) {
        Step step{number, "start"};
        SessionHandle handle = nullptr;
        step.Check(zoStartSession(&handle, kBufferMegabytes));
        step.name = "select";
        StartCapture(step, handle);
        // The wait below is relative to this number: if it is 5, the cycle goes on once image 7 is
        // reported.
        const uint32_t newest_before = StatusOf(handle).image;
        step.name = "display";
        step.Check(zoSetupDisplay(handle, ZO_WINDOW_STYLE_BORDERLESS, 0, 0, 96, 96, 0));
        step.Check(zoHideWindow(handle, 1, ZO_WINDOW_SHOW));
        step.name = "images";
        step.WaitUntil([&] { return StatusOf(handle).image >= newest_before + 2; }, "two images");
        step.name = "show";
        uint32_t shown = 0, height = 0, width = 0;
        step.Check(zoDisplayImage(handle, -1, &shown, &height, &width));
        step.name = "request";
        Request(step, handle);
        step.name = "pause capture";
        PauseCapture(step, handle);
        // Data must have stopped before the newest image is read below, or the export range would
        // be chosen while the ring is still being overwritten.
        step.WaitUntil([&] { return (StatusOf(handle).imaging & ZO_STATUS_LIVE_DATA) == 0; }, "data to stop");
        step.name = "export";
        RequestPrefs prefs{};
        prefs.to8bit_shift = 8;
        const ExportParams params{};
        // The newest images: the oldest of the run are long overwritten in the ring, and over
        // Ethernet an image the kernel dropped datagrams of is never published.
        const auto newest = static_cast<int32_t>(StatusOf(handle).image);
        // With newest at 20 the range is 13 to 20, eight images; with newest at 5 it is clamped to
        // start at 1. The loop below then moves the start past images that have no information,
        // stopping at newest at the latest.
        int32_t first = std::max(1, newest - kImagesExported + 1);
        ImageInfo info{};
        while (first < newest && zoGetImageInfo(handle, static_cast<uint32_t>(first), &info) != 0) ++first;
        step.Check(zoExportImagesAsync(handle, plan.export_folder.c_str(), ZO_EXPORT_PNG, first, newest, &prefs,
                                       &params));
        ++figures.exports_started;
        step.name = "resume capture";
        // Capture runs again so that the stop meets live data as well as the export just started.
        StartCapture(step, handle);
        step.name = "stop";
        step.Check(zoStopSession(handle));
        if (plan.path == CapturePath::PCIE) PowerCycleBoard(step);
    }

    CycleFigures figures;

private:
    void StartCapture(const Step& step, SessionHandle handle) {
        if (plan.path == CapturePath::ETHERNET) {
            step.Check(zoSelectInterface(handle, ZO_INTERFACE_ETHERNET));
            // A successful return is not taken as proof of capture: the interface is read back,
            // and the session's message explains a mismatch.
            int32_t selected = -1;
            step.Check(zoGetSelectedInterface(handle, &selected));
            if (selected != ZO_INTERFACE_ETHERNET) step.Fail("no Ethernet capture: " + Message(handle));
            return;
        }
        int32_t selected = -1;
        step.Check(zoGetSelectedInterface(handle, &selected));
        // The first call in a cycle selects the board. The second comes after a pause that only
        // turned imaging off, so the board is normally still selected and imaging is just switched
        // on.
        if (selected != ZO_INTERFACE_PCIE) step.Check(zoSelectInterface(handle, ZO_INTERFACE_PCIE));
        step.Check(zoImagingCntrlPCIe(handle, ZO_IMAGING_LIVE));
    }
    // A stopped session has given the board back: nothing open, no buffer left locked, nothing
    // done that a real board would not survive. The board is then powered up afresh, so that
    // the stand-in's own log of every call does not grow through the run.
    static void PowerCycleBoard(const Step& step) {
        // Counters and misuses are read before the reset at the end, which starts the board
        // afresh.
        const wdapi::KitCounters counters = wdapi::Counters();
        if (counters.open_devices != 0 || counters.locked_buffers != 0)
            step.Fail(std::to_string(counters.open_devices) + " devices open, " +
                      std::to_string(counters.locked_buffers) + " DMA buffers locked after the stop");
        const std::vector<std::string> misuses = wdapi::Misuses();
        if (!misuses.empty()) step.Fail("the board was misused: " + misuses.front());
        wdapi::Reset(BoardRunning());
    }
    void PauseCapture(const Step& step, SessionHandle handle) {
        if (plan.path == CapturePath::ETHERNET)
            step.Check(zoSelectInterface(handle, ZO_INTERFACE_NONE));
        else
            step.Check(zoImagingCntrlPCIe(handle, ZO_IMAGING_OFF));
    }
    void Request(const Step& step, SessionHandle handle) {
        PacketHeader header{};
        uint32_t height = 0, width = 0, type = 0;
        uint8_t forced = 0, too_fast = 0;
        step.Check(zoRequestImageAdv(handle, -1, image.data(), &header, &height, &width, &type,
                                     static_cast<uint32_t>(image.size()), RequestPrefs{}, &forced, &too_fast));
        // Height counts samples, 1024 / 2 = 512, and width counts A-scans, 256.
        if (width != kImageWidth || height != kRecordLength / 2)
            step.Fail("an image of " + std::to_string(width) + " x " + std::to_string(height));
        ++figures.images_requested;
    }
    static std::string Message(SessionHandle handle) {
        char text[255] = {};
        zoGetMessage(handle, text);
        return text;
    }

    // Held by reference, so the plan must outlive the Cycler.
    const CyclePlan& plan;
    std::vector<uint8_t> image;
};

// The figures once threads that were just joined have left.
ProcessFigures Settled(const CyclePlan& plan, size_t threads) {
    // The result is not used: if the count never settles, the figures are taken anyway and show
    // the extra threads.
    ThreadCountSettledAt(threads);
    return TakeFigures(plan.probe);
}

}  // namespace

const char* PathName(CapturePath path) { return path == CapturePath::ETHERNET ? "Ethernet" : "PCIe"; }

CycleFigures RunSessionCycles(const CyclePlan& plan) {
    // Lives for the whole run, so its thread is counted in the starting figures and in every later
    // sample alike.
    std::unique_ptr<EthernetFeed> feed;
    if (plan.path == CapturePath::ETHERNET) {
        if (!plan.link) throw CycleFailure("an Ethernet run needs the DAQ link");
        feed = std::make_unique<EthernetFeed>(*plan.link);
    } else {
        wdapi::Reset(BoardRunning());
    }
    Cycler cycler(plan);
    uint32_t number = 0;
    // Numbering runs on from the warm-up: with 5 warm-up cycles, the first measured one is
    // reported as cycle 6.
    for (; number < plan.warmup; ++number) cycler.Cycle(number + 1);
    CycleFigures& figures = cycler.figures;
    figures.start = Settled(plan, ThreadCount());
    figures.highest = figures.start;
    const auto started = Clock::now();
    for (uint32_t done = 1; done <= plan.cycles; ++done) {
        cycler.Cycle(++number);
        // Samples fall on multiples of sample_every and on the last cycle: 25 cycles sampled every
        // 10 give 10, 20 and 25. An interval of 0 is raised to 1, which avoids a division by zero
        // and samples each cycle.
        if (done % std::max(plan.sample_every, 1u) != 0 && done != plan.cycles) continue;
        const ProcessFigures now = Settled(plan, figures.start.threads);
        KeepHighest(figures.highest, now);
        if (plan.on_sample) plan.on_sample(done, now);
        // Overwritten at each sample, so it ends up holding the last cycle's figures.
        figures.end = now;
    }
    figures.cycles = plan.cycles;
    // Includes the time spent sampling but not the warm-up.
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return figures;
}

}  // namespace zolvo::test
