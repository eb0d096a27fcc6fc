#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/PacketIntake.h"
#include "engine/capture/ZoPcap.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/engine/capture/IntakeWithArea.h"
#include "tests/support/LoadedLibraries.h"
#include "tests/support/NetnsTest.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo {
namespace {

using test::DaqLink;
using test::DaqLinkTest;
using test::RunTestInChild;
using test::TestNamespace;
using test::UdpSender;

using test::IntakeWithArea;

// Owns a copy of the payload bytes, so records can be compared after later pops without relying on
// what the record's pointer refers to by then.
struct Popped {
    PacketHeader header;
    std::vector<uint8_t> payload;
};

// The board's packets without framing: the kernel adds it when they are sent over UDP.
std::vector<std::vector<uint8_t>> DaqPackets(size_t count, uint32_t first_packet_number) {
    sim::DaqStreamConfig config;
    config.network_framing = false;
    config.first_packet_number = first_packet_number;
    sim::DaqStream stream(config);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> packet(sim::wire::kPacketBytes);
        // Next is evaluated before resize: it gets the full kPacketBytes buffer to fill, and the
        // vector is then cut to the length it returned.
        packet.resize(stream.Next(packet));
        packets.push_back(std::move(packet));
    }
    return packets;
}

uint32_t WirePacketNumber(const std::vector<uint8_t>& packet) {
    const uint8_t* p = packet.data() + sim::wire::kPacketNumber;
    // The number is big-endian on the wire: bytes 00 00 03 E8 give 1000. The casts matter because
    // a plain uint8_t promotes to signed int, where a first byte of 0x80 or more would not fit
    // after shifting by 24.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Pops records as they arrive until `count` are in, or a generous bound passes (then fewer
// come back and the caller's comparison fails).
std::vector<Popped> Collect(PacketIntake& intake, size_t count) {
    std::vector<Popped> popped;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    PacketRecord record;
    while (popped.size() < count && std::chrono::steady_clock::now() < give_up) {
        // An empty queue is not an error here. The pause keeps the loop from spinning, and
        // continue goes back through the deadline check.
        if (!intake.PopRecord(record)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        popped.push_back({record.header, {record.payload, record.payload + PacketIntake::kSlotBytes}});
    }
    return popped;
}

using test::ThreadCount;
using test::ThreadCountSettledAt;

TEST_F(DaqLinkTest, CapturesTheDaqStreamAndNothingElse) {
    // The address has to exist on the link before other_host below is created to send from it.
    link->AddSenderAddress("192.168.10.3");
    const auto in_capture_namespace = [&] {
        auto sink = std::make_unique<IntakeWithArea>();
        ZoPcap pcap(nullptr, nullptr, &sink->intake);
        EXPECT_EQ(pcap.GetDescription(), "192.168.10.1");
        auto* device = dynamic_cast<ZoPcapDevice*>(&pcap.GetDevice());
        ASSERT_NE(device, nullptr);

        // The two sets are numbered far apart, 1000 packets from 7 and three from 900000, so a
        // stranger in the queue cannot pass for the stream packet expected at its position.
        const auto stream = DaqPackets(1000, 7);
        const auto strangers = DaqPackets(3, 900000);
        const UdpSender daq(*link);
        const UdpSender other_host(*link, "192.168.10.3");
        const std::time_t sent_from = std::time(nullptr);
        // Half the stream goes out before the strangers and half after, so they arrive while
        // capture is demonstrably running.
        for (size_t i = 0; i < stream.size() / 2; ++i) ASSERT_TRUE(daq.Send(stream[i].data(), stream[i].size()));
        ASSERT_TRUE(other_host.Send(strangers[0].data(), strangers[0].size()));
        ASSERT_TRUE(daq.Send(strangers[1].data(), strangers[1].size(), DaqLink::kDaqPort + 1));
        ASSERT_TRUE(daq.Send(strangers[2].data(), strangers[2].size() - 1));  // one byte short
        for (size_t i = stream.size() / 2; i < stream.size(); ++i) {
            ASSERT_TRUE(daq.Send(stream[i].data(), stream[i].size()));
        }

        // Everything captured before the last packet of the stream is queued ahead of it, so
        // a stranger that got through would show among these.
        const auto popped = Collect(sink->intake, stream.size());
        const std::time_t received_by = std::time(nullptr);
        ASSERT_EQ(popped.size(), stream.size());
        for (size_t i = 0; i < stream.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(popped[i].header.packet_number, WirePacketNumber(stream[i]));
            EXPECT_EQ(popped[i].header.record_length, 2048);
            EXPECT_EQ(0, std::memcmp(popped[i].payload.data(), stream[i].data() + sim::wire::kHeaderBytes,
                                     sim::wire::kPayloadBytes));
            // The bounds are whole seconds read before the first send and after the last pop, so
            // both ends are inclusive: a packet stamped within the same second as sent_from is
            // valid.
            EXPECT_GE(popped[i].header.timestamp_sec, static_cast<uint32_t>(sent_from));
            EXPECT_LE(popped[i].header.timestamp_sec, static_cast<uint32_t>(received_by));
            EXPECT_LT(popped[i].header.timestamp_usec, 1'000'000u);
            // Stops at the first bad record; a single lost packet would shift all later ones and
            // report each as a mismatch.
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_EQ(sink->intake.QueueUsed(), 0u);
        EXPECT_EQ(sink->intake.UnrecognisedPackets(), 0u) << "the short datagram was handed over";
        EXPECT_EQ(sink->intake.OverrunPackets(), 0u);

        // The short datagram passes the filter: the library counts it, the intake never sees it.
        const PcapStats stats = device->ReadStats();
        // 1000 stream packets plus the short one make 1001. The datagrams from the other host and
        // to the other port are absent from the count, which shows the filter rejected them.
        EXPECT_EQ(stats.received, stream.size() + 1);
        EXPECT_EQ(stats.dropped, 0u);
        EXPECT_EQ(stats.captured, 0u);
        EXPECT_EQ(stats.sent, 0u);
        EXPECT_EQ(stats.network_dropped, 0u);
    };
    EXPECT_TRUE(RunTestInChild(link->Capture(), in_capture_namespace));
}

TEST_F(DaqLinkTest, StopsPromptlyAndLeavesNoThreadBehind) {
    const auto in_capture_namespace = [&] {
        auto sink = std::make_unique<IntakeWithArea>();
        // The baseline is taken before any capture exists, so threads the child already has cancel
        // out of both comparisons.
        const size_t before = ThreadCount();
        // Repeating on one intake exposes a leak quickly: a thread left by one round would make
        // the next round count before + 2.
        for (int round = 0; round < 10; ++round) {
            ZoPcap pcap(nullptr, nullptr, &sink->intake);
            EXPECT_EQ(ThreadCountSettledAt(before + 1), before + 1);
        }  // no traffic: only pcap_breakloop can end the capture thread's wait
        EXPECT_EQ(ThreadCountSettledAt(before), before);
    };
    EXPECT_TRUE(RunTestInChild(link->Capture(), in_capture_namespace));
}

TEST_F(DaqLinkTest, NothingIsQueuedOnceStoppedWhileTrafficFlows) {
    const auto in_capture_namespace = [&] {
        auto sink = std::make_unique<IntakeWithArea>();
        const auto stream = DaqPackets(200, 1);
        const UdpSender daq(*link);
        std::atomic<bool> sending{true};
        auto pcap = std::make_unique<ZoPcap>(nullptr, nullptr, &sink->intake);
        std::thread sender([&] {
            // The 200 packets are sent in a cycle, so i = 200 sends the first again. The cap ends
            // the thread even if the flag were never cleared.
            for (int i = 0; i < 200'000 && sending.load(); ++i) {
                const auto& packet = stream[i % stream.size()];
                daq.Send(packet.data(), packet.size());
            }
        });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sink->intake.QueueUsed() == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Must stay an EXPECT: an ASSERT would return from the lambda with sender still joinable,
        // and destroying a joinable std::thread terminates the process.
        EXPECT_GT(sink->intake.QueueUsed(), 0u);
        // Capture is destroyed while the sender is still running, and the counters are read before
        // sending is cleared. Stopping the traffic first would leave nothing to show a late
        // packet. Nothing pops in this test, so the queue count can only stay or grow.
        pcap.reset();
        const uint32_t queued = sink->intake.QueueUsed();
        const uint32_t overruns = sink->intake.OverrunPackets();
        sending = false;
        sender.join();
        EXPECT_EQ(sink->intake.QueueUsed(), queued);
        EXPECT_EQ(sink->intake.OverrunPackets(), overruns);
    };
    EXPECT_TRUE(RunTestInChild(link->Capture(), in_capture_namespace));
}

TEST(ZoPcap, WithoutADaqSubnetAdapterFailsWithTheBareCode) {
    std::unique_ptr<TestNamespace> bare;
    try {
        // Only the creation is inside the try; the pointer lives outside it so that the namespace
        // lasts until the child has run.
        bare = std::make_unique<TestNamespace>("bare");
    } catch (const test::NetnsUnavailable& why) {
        GTEST_SKIP() << "no test namespace: " << why.what();
    }
    const auto in_bare_namespace = [] {
        auto sink = std::make_unique<IntakeWithArea>();
        try {
            ZoPcap pcap(nullptr, nullptr, &sink->intake);
            ADD_FAILURE() << "opened " << pcap.GetDescription();
        } catch (ZoErr code) {
            // A handler matches the thrown type without conversions, so this one takes a plain
            // ZoErr, while a ZoErrorMessage would fall through to the catch-all and fail the test.
            EXPECT_EQ(code, NETWORK_ADAPTER_NOT_DETECTED);
        } catch (...) {
            ADD_FAILURE() << "not the bare status code";
        }
    };
    EXPECT_TRUE(RunTestInChild(*bare, in_bare_namespace));
}

using test::StillLoaded;

TEST(ZoPcap, ALibraryThatCannotServeFailsAndIsReleased) {
    struct Case {
        const char* title;
        const char* library;
        ZoErr code;
        const char* detail;
    } cases[] = {
        {"missing library", "/nonexistent/libpcap.so.0.8", PCAP_LIBRARY_NOT_FOUND, "/nonexistent/libpcap.so.0.8"},
        {"missing entry point, never called", PCAP_WITHOUT_GETNONBLOCK, PCAP_FUNCTION_MISSING, "pcap_getnonblock"},
    };
    auto sink = std::make_unique<IntakeWithArea>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            ZoPcap pcap(nullptr, nullptr, &sink->intake, c.library);
            ADD_FAILURE() << "opened";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.detail, c.detail);
        }
        // Checked after the exception has unwound, when whatever the constructor loaded must have
        // been released again.
        EXPECT_FALSE(StillLoaded(c.library));
    }
}

// Each step of opening the capture that can fail, with the code and detail it gives; every
// failure after the handle was made closes it.
TEST(ZoPcap, EveryFailingSetUpStepHasItsCodeAndClosesTheHandle) {
    void* stand_in = dlopen(PCAP_STAND_IN, RTLD_NOW | RTLD_LOCAL);  // keeps its counter across loads
    ASSERT_NE(stand_in, nullptr);
    // The function pointer stays valid only while stand_in is open, so that handle is closed at
    // the very end, after the last call to closed().
    auto closed = reinterpret_cast<int (*)()>(dlsym(stand_in, "pcap_closed"));
    ASSERT_NE(closed, nullptr);
    struct Case {
        const char* step;
        ZoErr code;
        const char* detail;
        int closes;
    } cases[] = {
        {"findalldevs", PACKET_CAPTURE_ERROR, "stand-in: no adapter list", 0},
        {"create", PACKET_CAPTURE_OPEN_FAILED, "stand-in: cannot open standin0", 0},
        {"set_snaplen", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
        {"set_timeout", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
        {"set_buffer_size", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
        {"activate", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
        {"setmintocopy", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
        {"compile", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
        {"setfilter", PACKET_CAPTURE_SETUP_FAILED, "stand-in: the step failed", 1},
    };
    auto sink = std::make_unique<IntakeWithArea>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Set before the constructor runs, since the steps fail during opening; the final 1
        // overwrites the previous case's value.
        setenv("ZOLVO_PCAP_FAIL", c.step, 1);
        // The counter accumulates over the cases, so only differences are compared. If it starts
        // at 0, "compile" begins at 5, after five earlier closes, and ends at 6.
        const int before = closed();
        try {
            ZoPcap pcap(nullptr, nullptr, &sink->intake, PCAP_STAND_IN);
            ADD_FAILURE() << "opened";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.detail, c.detail);
        }
        EXPECT_EQ(closed() - before, c.closes);
    }

    // Nothing fails: the stand-in's adapter is opened and its counters read; stats that
    // cannot be read are -7003 and the capture goes on.
    setenv("ZOLVO_PCAP_FAIL", "", 1);
    const int before = closed();
    {
        // The inner scope destroys the capture before the close count is compared below.
        ZoPcap pcap(nullptr, nullptr, &sink->intake, PCAP_STAND_IN);
        EXPECT_EQ(pcap.GetDescription(), "192.168.10.9");
        auto& device = dynamic_cast<ZoPcapDevice&>(pcap.GetDevice());
        const PcapStats stats = device.ReadStats();
        EXPECT_EQ(stats.received, 5u);
        EXPECT_EQ(stats.dropped, 1u);
        EXPECT_EQ(stats.interface_dropped, 2u);
        EXPECT_EQ(stats.captured, 0u);
        // Set only once the capture is open, so that opening succeeds and just the second
        // ReadStats fails.
        setenv("ZOLVO_PCAP_FAIL", "stats", 1);
        try {
            device.ReadStats();
            ADD_FAILURE() << "stats read";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure, ZoErrorMessage(PACKET_CAPTURE_ERROR, "Stats not available at this time."));
        }
    }
    // Exactly one close over the whole scope: the failed statistics call must not add one to that
    // of the destructor.
    EXPECT_EQ(closed() - before, 1);
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("ZOLVO_PCAP_FAIL");
    dlclose(stand_in);
}

}  // namespace
}  // namespace zolvo
