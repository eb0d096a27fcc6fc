// The packet thread's sequence check: which records are stored, which are counted as dropped,
// which slots a gap clears, and when the sequence starts afresh. Packets are delivered one at
// a time and taken before the next one goes, so every record reaches the check.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/buffer/FormatWord.h"
#include "tests/engine/buffer/WirePacketWriter.h"
#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::testing {
namespace {

struct Sent {
    uint32_t packet;
    uint32_t frame;
};

// The dropped count and newest packet are those left after the last delivery, so a restart midway
// hides what was counted before it.
struct SequenceCase {
    const char* name;
    std::vector<Sent> packets;
    uint32_t dropped;
    uint32_t newest;
    std::vector<uint32_t> stored;   // slots that hold these packets
    std::vector<uint32_t> cleared;  // slots that hold no packet
};

// A forward step counts the numbers skipped: 11 to 15 drops 3 and clears 12 to 14. A restart
// counts nothing and empties the older slots: in 98, 100, 7 the one drop for packet 99 is zeroed
// when 7 arrives. A lower frame number restarts only if the packet is not the direct successor, so
// 100 to 150 restarts but 100 to 101 does not. The last case still counts all 997 missing packets,
// though the table has just 64 slots.
const SequenceCase kSequenceCases[] = {
    {"in order", {{1, 1}, {2, 1}, {3, 1}}, 0, 3, {1, 2, 3}, {}},
    {"gap of three", {{10, 1}, {11, 1}, {15, 1}}, 3, 15, {10, 11, 15}, {12, 13, 14}},
    {"first packet far on restarts, next is in sequence", {{5000, 1}, {5001, 1}}, 0, 5001, {5000, 5001}, {}},
    {"late repeat restarts", {{20, 1}, {21, 1}, {20, 1}}, 0, 20, {20}, {21}},
    {"lower number restarts and zeroes the counters", {{98, 1}, {100, 1}, {7, 1}}, 0, 7, {7}, {98, 100}},
    {"lower frame number on a later packet restarts", {{100, 5}, {150, 4}}, 0, 150, {150}, {100}},
    {"the next packet is in sequence whatever its frame", {{100, 5}, {101, 4}}, 0, 101, {100, 101}, {}},
    {"packet counter wraps", {{0xFFFFFFFE, 1}, {0xFFFFFFFF, 1}, {0, 1}, {1, 1}}, 0, 1, {0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, {}},
    {"gap longer than the table clears every slot", {{1, 1}, {2, 1}, {1000, 1}}, 997, 1000, {1000}, {1, 2}},
};

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// A packet that completes no frame; its payload and capture time name it.
void DeliverOne(FedBuffer& buffer, Sent sent, uint32_t stamp) {
    PacketHeader header = test::SampleHeader(sent.packet);
    header.frame_number = sent.frame;
    header.status_flags = 0;
    const std::vector<uint8_t> packet = test::NumberedPacket(sent.packet);
    // The numbered packet's payload starts after its 24-byte header. Only those bytes are copied,
    // while the header comes from the fields set above.
    std::vector<uint8_t> bytes =
        test::WritePacket(header, test::Order::big, [&](size_t i) { return packet[24 + i]; });
    const CaptureTime time{stamp, 0};
    buffer.Push(bytes.data(), bytes.size(), false, &time);
    buffer.Settle();
}

TEST_P(SequenceTest, StoresCountsAndClears) {
    const SequenceCase& c = GetParam();
    FedBuffer buffer(0);  // 64 slots
    uint32_t stamp = 100;
    for (const Sent& sent : c.packets) DeliverOne(buffer, sent, stamp++);

    const FedBuffer::Status status = buffer.GetStatus();
    EXPECT_EQ(status.dropped, c.dropped);
    EXPECT_EQ(status.packet, c.newest);
    const NumberedTable<PacketRecord>& table = buffer->PacketTable();
    for (uint32_t n : c.stored) {
        const PacketRecord record = table.SlotRecord(n);
        EXPECT_EQ(record.header.packet_number, n);
        // This check must stop the test, since the next line reads through the pointer. It also
        // tells a stored packet 0, as in the wrap case, from a cleared slot, whose number is 0
        // too.
        ASSERT_NE(record.payload, nullptr) << "packet " << n;
        EXPECT_TRUE(test::PayloadIsOf(record.payload, n)) << "packet " << n;
    }
    for (uint32_t n : c.cleared) {
        const PacketRecord record = table.SlotRecord(n);
        EXPECT_EQ(record.payload, nullptr) << "packet " << n;
        EXPECT_EQ(record.header.packet_number, 0u) << "packet " << n;
    }
    // A failure caught on the packet thread does not reach the test by itself, so its counter is
    // checked here.
    EXPECT_EQ(buffer->Counters().failures_caught, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, so "gap
                             // of three" becomes "gap_of_three". Case names must still differ
                             // after this replacement.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Only a repeat of the newest packet is discarded. Repeating an older one, as in 20, 21, 20,
// restarts the sequence. The two copies carry different capture times to show which one the slot
// keeps.
TEST(SequenceRepeat, TheSecondCopyOfTheNewestPacketIsDiscarded) {
    FedBuffer buffer(0);
    DeliverOne(buffer, {20, 1}, 111);
    DeliverOne(buffer, {20, 1}, 222);
    const PacketRecord record = buffer->PacketTable().SlotRecord(20);
    EXPECT_EQ(record.header.packet_number, 20u);
    EXPECT_EQ(record.header.timestamp_sec, 111u);  // the first copy's record stays
    EXPECT_EQ(buffer.GetStatus().dropped, 0u);
    // Both copies were taken from the queue, so it was the sequence check that discarded the
    // second.
    EXPECT_EQ(buffer->Counters().records_taken, 2u);
}

}  // namespace
}  // namespace zolvo::testing
