// One deliverer thread and one packet thread through the intake: every record taken must
// carry the payload of its own packet, in packet order, and every packet is either taken or
// counted as an overrun.

#include "engine/buffer/PacketIntake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/engine/buffer/WirePacketWriter.h"

namespace zolvo {
namespace {

constexpr uint32_t kPackets = 1000000;

class PacketIntakeConcurrencyTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PacketIntakeConcurrencyTest, EveryRecordCarriesItsOwnPayload) {
    const uint32_t slots = GetParam();
    std::vector<uint8_t> area(size_t{slots} * 1024);
    auto intake = std::make_unique<PacketIntake>();
    intake->SetPacketArea(area.data(), slots);
    std::atomic<bool> delivered_all{false};

    std::thread deliverer([&] {
        const PacketSource source{intake.get(), 1024, true};
        auto frame = test::NumberedPacket(0, test::Order::big, PacketSource::kNetworkHeaderBytes);
        for (uint32_t n = 1; n <= kPackets; ++n) {
            test::Store(frame, 42 + 10, n, 4, test::Order::big);
            test::WritePayloadOf(n, frame.data() + 42 + 24);
            const CaptureTime time{n, n % 1000000};
            intake->PushPacket(source, &time, frame.data(), frame.size());
        }
        delivered_all.store(true, std::memory_order_release);
    });

    uint32_t taken = 0, wrong_payloads = 0, out_of_order = 0, last = 0;
    const auto check = [&](const PacketRecord& record) {
        const uint32_t n = record.header.packet_number;
        if (n <= last || record.header.timestamp_sec != n) ++out_of_order;
        if (!test::PayloadIsOf(record.payload, n)) ++wrong_payloads;
        last = n;
        ++taken;
    };
    PacketRecord record;
    for (;;) {
        if (intake->PopRecord(record)) {
            check(record);
        } else if (delivered_all.load(std::memory_order_acquire)) {
            if (!intake->PopRecord(record)) break;
            check(record);
        } else {
            std::this_thread::yield();
        }
    }
    deliverer.join();

    EXPECT_EQ(wrong_payloads, 0u);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(taken + intake->OverrunPackets(), kPackets);
    EXPECT_EQ(intake->UnrecognisedPackets(), 0u);
    EXPECT_EQ(intake->QueueUsed(), 0u);
    EXPECT_EQ(intake->QueueFree(), PacketIntake::kQueueCapacity);
}

// The smallest packet area a buffer has, and one larger than the queue.
INSTANTIATE_TEST_SUITE_P(AreaSizes, PacketIntakeConcurrencyTest, ::testing::Values(64u, 65536u));

}  // namespace
}  // namespace zolvo
