// The highest sending rate at which the Ethernet capture loses no packet, for the library's
// capture (ZoPcap into a PacketIntake drained by a consumer thread, as the packet thread
// drains it) and for a bare libpcap loop on the same link with the same configuration and
// filter, in the same run; the library's figure is printed as a ratio to the bare loop's.
//
// The DAQ's datagrams go over a veth pair between two network namespaces made for the run
// (192.168.10.2 -> 192.168.10.1:2377), from paced sender threads in the sender namespace; a
// UDP socket on port 2377 in the capture namespace takes them, so that the host's stack
// does not try to answer each with an ICMP error. A trial sends for about a second at one
// rate, long enough that a capture falling behind overflows the kernel buffer instead of
// hiding in it. Each capture first gets a few trials at the senders' unpaced rate; where it
// loses packets there, its rate is bisected. A capture that loses nothing at the senders'
// limit is marked so: the link, not the capture, set its figure, and the kernel's copy into
// the capture buffer runs on the senders' threads, so a capture shows there as the sending
// rate it leaves. The capture threads' CPU time per packet is printed beside each trial.
//
// Needs root (it skips otherwise). Usage: pcap_capture_bench [trial_seconds [sender_threads]]

#include <dirent.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/buffer/PacketIntake.h"
#include "engine/capture/ZoPcap.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/support/NetnsHarness.h"

namespace {

using namespace zolvo;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kStreamPackets = 65536;  // cycled; also the packet area's slots
constexpr unsigned kBatch = 16;             // datagrams per sendmmsg
constexpr int kTopTrials = 3;
constexpr int kSearchSteps = 6;
// Senders spin to pace themselves: leave cores for the capture threads and the rest.
int kSenderThreads = static_cast<int>(std::clamp((std::thread::hardware_concurrency() - 3) / 2, 1u, 6u));

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of every thread of the process but the main one, in nanoseconds. Taken while
// only the capture's threads run besides it.
uint64_t CaptureThreadsCpu() {
    uint64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == getpid()) continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            unsigned long long on_cpu = 0;
            if (std::fscanf(file, "%llu", &on_cpu) == 1) total += on_cpu;
            std::fclose(file);
        }
    }
    closedir(tasks);
    return total;
}

std::vector<uint8_t> MakeStream() {
    sim::DaqStreamConfig config;
    config.network_framing = false;
    sim::DaqStream stream(config);
    std::vector<uint8_t> packets(size_t{kStreamPackets} * sim::wire::kPacketBytes);
    for (uint32_t i = 0; i < kStreamPackets; ++i) {
        stream.Next({packets.data() + size_t{i} * sim::wire::kPacketBytes, sim::wire::kPacketBytes});
    }
    return packets;
}

// Counts what a capture delivered; Start and Stop bracket one trial.
class Capture {
public:
    virtual ~Capture() = default;
    virtual uint64_t Delivered() const = 0;
    // Where packets went missing, for the trial's line.
    virtual std::string Losses() const = 0;
};

std::string KernelDrops(uint32_t dropped, uint32_t interface_dropped) {
    return "kernel dropped " + std::to_string(dropped) + "+" + std::to_string(interface_dropped);
}

// The library's path: ZoPcap pushes into the intake; a consumer thread pops like the packet
// thread, sleeping 500 us when the queue is empty.
class LibraryCapture final : public Capture {
public:
    LibraryCapture() : area(size_t{kStreamPackets} * PacketIntake::kSlotBytes), intake(new PacketIntake) {
        std::memset(area.data(), 0, area.size());
        intake->SetPacketArea(area.data(), kStreamPackets);
        pcap = std::make_unique<ZoPcap>(nullptr, nullptr, intake.get());
        consumer = std::jthread([this](std::stop_token stop) {
            PacketRecord record;
            while (!stop.stop_requested()) {
                if (intake->PopRecord(record)) {
                    popped.store(popped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            }
        });
    }
    ~LibraryCapture() override {
        pcap.reset();
        consumer.request_stop();
        consumer.join();
    }
    uint64_t Delivered() const override { return popped.load(std::memory_order_relaxed); }
    std::string Losses() const override {
        const PcapStats stats = dynamic_cast<ZoPcapDevice&>(pcap->GetDevice()).ReadStats();
        return KernelDrops(stats.dropped, stats.interface_dropped) + ", intake overran " +
               std::to_string(intake->OverrunPackets());
    }

private:
    std::vector<uint8_t> area;
    std::unique_ptr<PacketIntake> intake;
    std::unique_ptr<ZoPcap> pcap;
    std::atomic<uint64_t> popped{0};
    std::jthread consumer;
};

// The baseline: libpcap with the library's configuration and filter, and a handler that
// only reads the packet number and counts.
class BareCapture final : public Capture {
public:
    BareCapture() {
        char error[PCAP_ERRBUF_SIZE] = {};
        handle = pcap_create(test::DaqLink::kCaptureAdapter, error);
        if (!handle) throw std::runtime_error(error);
        bpf_program program{};
        if (pcap_set_snaplen(handle, ZoPcapDevice::kSnapLength) != 0 ||
            pcap_set_timeout(handle, ZoPcapDevice::kReadTimeoutMs) != 0 ||
            pcap_set_buffer_size(handle, ZoPcapDevice::kKernelBufferBytes) != 0 || pcap_activate(handle) != 0 ||
            pcap_compile(handle, &program, ZoPcapDevice::kFilter, ZoPcapDevice::kOptimiseFilter,
                         ZoPcapDevice::kFilterNetmask) != 0 ||
            pcap_setfilter(handle, &program) != 0) {
            std::string text = pcap_geterr(handle);
            pcap_close(handle);
            throw std::runtime_error(text);
        }
        pcap_freecode(&program);
        loop = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pcap_dispatch(handle, ZoPcapDevice::kDispatchAll, &OnPacket, reinterpret_cast<u_char*>(this));
            }
        });
    }
    ~BareCapture() override {
        loop.request_stop();
        pcap_breakloop(handle);
        loop.join();
        pcap_close(handle);
    }
    uint64_t Delivered() const override { return counted.load(std::memory_order_relaxed); }
    std::string Losses() const override {
        pcap_stat stats{};
        pcap_stats(handle, &stats);
        return KernelDrops(stats.ps_drop, stats.ps_ifdrop);
    }

private:
    static void OnPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
        auto* self = reinterpret_cast<BareCapture*>(user);
        if (header->caplen < static_cast<bpf_u_int32>(ZoPcapDevice::kSnapLength)) return;
        uint32_t number;
        std::memcpy(&number, bytes + sim::wire::kFramingBytes + sim::wire::kPacketNumber, sizeof number);
        self->last_number = number;
        self->counted.store(self->counted.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    pcap_t* handle = nullptr;
    std::atomic<uint64_t> counted{0};
    uint32_t last_number = 0;
    std::jthread loop;
};

// Paced senders in the sender namespace, each with its own socket.
class Senders {
public:
    Senders(const test::DaqLink& link, const std::vector<uint8_t>& stream) : stream(stream) {
        for (int k = 0; k < kSenderThreads; ++k) {
            sockets.push_back(std::make_unique<test::UdpSender>(link));
            int bytes = 4 << 20;
            setsockopt(sockets.back()->Descriptor(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
        destination.sin_family = AF_INET;
        destination.sin_port = htons(test::DaqLink::kDaqPort);
        destination.sin_addr.s_addr = htonl(0xC0A80A01);  // 192.168.10.1
    }

    struct Result {
        uint64_t sent = 0;
        double rate = 0;  // achieved, datagrams per second
    };

    // `total` datagrams at `rate` per second overall; rate 0 sends as fast as possible.
    Result Send(uint64_t total, double rate) {
        std::vector<uint64_t> sent(kSenderThreads, 0);
        const Clock::time_point start = Clock::now();
        {
            std::vector<std::jthread> threads;
            for (int k = 0; k < kSenderThreads; ++k) {
                threads.emplace_back(
                    [&, k] { sent[k] = SendShare(k, total / kSenderThreads, rate / kSenderThreads, start); });
            }
        }
        Result result;
        for (uint64_t s : sent) result.sent += s;
        result.rate = static_cast<double>(result.sent) / SecondsSince(start);
        return result;
    }

private:
    uint64_t SendShare(int k, uint64_t count, double rate, Clock::time_point start) {
        std::vector<uint8_t> copies(kBatch * sim::wire::kPacketBytes);
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        uint64_t done = 0;
        while (done < count) {
            if (rate > 0) {
                const auto due =
                    start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * static_cast<double>(done) / rate));
                while (Clock::now() < due) {
                }
            }
            const unsigned batch = static_cast<unsigned>(std::min<uint64_t>(kBatch, count - done));
            const uint64_t first = next_number.fetch_add(batch, std::memory_order_relaxed);
            for (unsigned i = 0; i < batch; ++i) {
                uint8_t* copy = copies.data() + i * sim::wire::kPacketBytes;
                Number(copy, first + i);
                vectors[i] = {copy, sim::wire::kPacketBytes};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &destination;
                messages[i].msg_hdr.msg_namelen = sizeof destination;
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int accepted = sendmmsg(sockets[k]->Descriptor(), messages, batch, 0);
            if (accepted <= 0) break;
            done += static_cast<uint64_t>(accepted);
        }
        return done;
    }

    // A packet of the stream renumbered so that numbers follow the sending order across the
    // threads: the intake then never finds a payload slot still in use.
    void Number(uint8_t* copy, uint64_t number) const {
        std::memcpy(copy, stream.data() + (number % kStreamPackets) * sim::wire::kPacketBytes, sim::wire::kPacketBytes);
        const auto n = static_cast<uint32_t>(number);
        const uint8_t big_endian[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        std::memcpy(copy + sim::wire::kPacketNumber, big_endian, sizeof big_endian);
    }

    const std::vector<uint8_t>& stream;
    std::vector<std::unique_ptr<test::UdpSender>> sockets;
    sockaddr_in destination{};
    std::atomic<uint64_t> next_number{0};
};

// Takes the datagrams in the capture namespace and lets the kernel drop them once its small
// buffer is full; the captures see them before that.
class Receiver {
public:
    Receiver() : socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(test::DaqLink::kDaqPort);
        local.sin_addr.s_addr = htonl(0xC0A80A01);  // 192.168.10.1
        int bytes = 4096;
        setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot bind the receiving socket");
        }
    }
    ~Receiver() { close(socket_fd); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

private:
    int socket_fd;
};

struct Trial {
    double rate = 0;
    uint64_t sent = 0;
    uint64_t delivered = 0;
    double cpu_ns_per_packet = 0;  // the capture's threads
    std::string losses;
    bool Lossless() const { return sent > 0 && delivered == sent; }
};

// Everything still in flight arrives within a read timeout or two once sending stops.
uint64_t DeliveredWhenSettled(const Capture& capture, uint64_t expected) {
    uint64_t seen = capture.Delivered();
    Clock::time_point last_change = Clock::now();
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (seen < expected && Clock::now() < give_up && SecondsSince(last_change) < 0.3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t now = capture.Delivered();
        if (now != seen) last_change = Clock::now();
        seen = now;
    }
    return seen;
}

Trial RunTrial(const std::function<std::unique_ptr<Capture>()>& make, Senders& senders, double rate, double seconds) {
    auto capture = make();
    const uint64_t total = std::max<uint64_t>(static_cast<uint64_t>(rate * seconds), 200'000);
    const uint64_t cpu_before = CaptureThreadsCpu();
    const Senders::Result sent = senders.Send(total, rate);
    Trial trial;
    trial.rate = sent.rate;
    trial.sent = sent.sent;
    trial.delivered = DeliveredWhenSettled(*capture, sent.sent);
    if (!trial.Lossless()) trial.losses = capture->Losses();
    trial.cpu_ns_per_packet = static_cast<double>(CaptureThreadsCpu() - cpu_before) /
                              static_cast<double>(std::max<uint64_t>(trial.delivered, 1));
    return trial;
}

struct Search {
    const char* name;
    std::function<std::unique_ptr<Capture>()> make;
    double lossless = 0;    // highest achieved rate without loss
    double lossy = 0;       // lowest requested rate with loss, 0 while none
    double top_cpu_ns = 0;  // per packet, best of the trials at the senders' limit
};

Trial Step(Search& search, Senders& senders, double rate, double seconds) {
    const Trial trial = RunTrial(search.make, senders, rate, seconds);
    std::printf("  %-8s asked %8.0f/s  sent %8.0f/s  %8llu sent  %8llu delivered  %6.0f ns/packet  %s\n", search.name,
                rate, trial.rate, static_cast<unsigned long long>(trial.sent),
                static_cast<unsigned long long>(trial.delivered), trial.cpu_ns_per_packet,
                trial.Lossless() ? "lossless" : ("LOSS: " + trial.losses).c_str());
    if (trial.Lossless()) {
        search.lossless = std::max(search.lossless, trial.rate);
    } else if (search.lossy == 0 || rate < search.lossy) {
        search.lossy = rate;
    }
    return trial;
}

int RunBench(const test::DaqLink& link, double seconds) {
    const std::vector<uint8_t> stream = MakeStream();
    const Receiver receiver;
    Senders senders(link, stream);
    const Clock::time_point began = Clock::now();

    const Senders::Result unpaced = senders.Send(600'000, 0);
    std::printf("senders (%d threads, unpaced, no capture): %.0f datagrams/s\n", kSenderThreads, unpaced.rate);

    Search bare{"bare", [] { return std::unique_ptr<Capture>(new BareCapture); }};
    Search library{"library", [] { return std::unique_ptr<Capture>(new LibraryCapture); }};
    const double high = unpaced.rate * 1.2;  // paced senders never exceed their unpaced rate
    std::vector<Search*> searches{&bare, &library};
    // Turns, so that load from elsewhere falls on both alike.
    for (int round = 0; round < kTopTrials; ++round) {
        for (Search* search : searches) {
            const Trial trial = Step(*search, senders, high, seconds);
            if (search->top_cpu_ns == 0 || trial.cpu_ns_per_packet < search->top_cpu_ns) {
                search->top_cpu_ns = trial.cpu_ns_per_packet;
            }
        }
    }
    std::vector<std::pair<double, double>> brackets(searches.size(), {0.0, high});
    for (int step = 0; step < kSearchSteps && SecondsSince(began) < 100; ++step) {
        for (size_t i = 0; i < searches.size(); ++i) {
            Search& search = *searches[i];
            if (search.lossy == 0) continue;  // lossless at the senders' limit
            auto& [lo, hi] = brackets[i];
            lo = std::max(lo, search.lossless);
            hi = search.lossy;
            Step(search, senders, (lo + hi) / 2, seconds);
        }
    }

    std::printf("\nhighest lossless rate (datagrams of 1,092 bytes per second), capture CPU per packet:\n");
    for (const Search* search : searches) {
        std::printf("  %-8s %10.0f  %6.0f ns%s\n", search->name, search->lossless, search->top_cpu_ns,
                    search->lossy == 0 ? "  (no loss up to the senders' limit)" : "");
    }
    if (bare.lossless > 0) std::printf("ratio library / bare, rate: %.3f\n", library.lossless / bare.lossless);
    if (bare.top_cpu_ns > 0) {
        std::printf("ratio library / bare, capture CPU per packet: %.2f\n", library.top_cpu_ns / bare.top_cpu_ns);
    }
    std::printf("run time: %.1f s\n", SecondsSince(began));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (argc > 2) kSenderThreads = std::max(1, std::atoi(argv[2]));
    std::unique_ptr<test::DaqLink> link;
    try {
        link = std::make_unique<test::DaqLink>();
    } catch (const test::NetnsUnavailable& why) {
        std::printf("pcap_capture_bench skipped: %s\n", why.what());
        return 0;
    }
    const int status = link->Capture().RunInChild([&] { return RunBench(*link, seconds); });
    return status == 0 ? 0 : 1;
}
