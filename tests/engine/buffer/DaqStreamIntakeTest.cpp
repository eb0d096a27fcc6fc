// The board's own packet stream (the software acquisition board) through the intake: every
// record must carry what the board put on the wire, in both header byte orders, with and
// without network framing, and the board's faults must be handled as the wire format says.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/buffer/FormatWord.h"
#include "engine/buffer/PacketIntake.h"
#include "sim/daqstream/DaqStream.h"

namespace zolvo {
namespace {

using sim::ByteOrder;

// Payload slots in the area the intake writes to. At 1024 bytes each they make 1 MiB, and packet
// 1030 lands in slot 1030 % 1024 = 6, at byte 6144.
constexpr uint32_t kSlots = 1024;

// Joins a simulated board to a real intake: one datagram buffer, one payload area and one intake
// for each test. Records point into the area rather than owning their payload, so a payload can be
// compared only until its slot is written again.
class DaqStreamIntakeTest : public ::testing::Test {
protected:
    // The intake gets a raw pointer to the area, so the vector must not be resized after this.
    void SetUp() override { intake_->SetPacketArea(area_.data(), kSlots); }

    // Delivers the next datagram of `stream`, then takes records as the packet thread does,
    // until the queue is empty.
    std::vector<PacketRecord> DeliverNext(sim::DaqStream& stream, const CaptureTime* time = nullptr) {
        const size_t length = stream.Next(datagram_);
        // The source has to say whether network framing precedes the packet. It is taken from the
        // stream itself, so the two cannot disagree when a case switches framing on or off.
        const PacketSource source{intake_.get(), 1024, stream.FramingBytes() != 0};
        intake_->PushPacket(source, time, datagram_.data(), length);
        std::vector<PacketRecord> records;
        PacketRecord record;
        while (intake_->PopRecord(record)) records.push_back(record);
        return records;
    }
    // Points at the payload inside the last datagram, past any framing and the packet header. The
    // next DeliverNext overwrites that buffer, so compare before delivering again.
    const uint8_t* SentPayload(const sim::DaqStream& stream) const {
        return datagram_.data() + stream.FramingBytes() + sim::wire::kHeaderBytes;
    }

    // Declared before the intake, so it is destroyed after it and the intake's pointer into it
    // stays valid for the intake's whole life.
    std::vector<uint8_t> area_ = std::vector<uint8_t>(size_t{kSlots} * 1024);
    std::unique_ptr<PacketIntake> intake_ = std::make_unique<PacketIntake>();
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram_{};
};

// One stream setup and the sample type its records must decode to. Header order and sample order
// are separate fields because either can be big-endian while the other is little-endian.
struct StreamCase {
    const char* name;
    ByteOrder header_order;
    bool network_framing;
    uint16_t record_length;
    uint16_t data_format;
    ByteOrder sample_order;
    DataType data_type;
};

const StreamCase kStreamCases[] = {
    {"board: big-endian, framed, mode 6", ByteOrder::BIG, true, 2048, 0x000C, ByteOrder::BIG, DATA_U16_BE},
    {"save file: little-endian, bare", ByteOrder::LITTLE, false, 2048, 0x000C, ByteOrder::BIG, DATA_U16_BE},
    {"big-endian, bare, mode 1", ByteOrder::BIG, false, 1024, 0x81EC, ByteOrder::BIG, DATA_U16_BE},
    {"little-endian, framed, mode 2, LE samples", ByteOrder::LITTLE, true, 512, 0x80FE, ByteOrder::LITTLE,
     DATA_I32_LE},
    {"test pattern", ByteOrder::BIG, true, 1024, 0x1234, ByteOrder::BIG, DATA_U8},
};

TEST_F(DaqStreamIntakeTest, RecordsCarryWhatTheBoardSent) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        sim::DaqStreamConfig config;
        config.header_order = c.header_order;
        config.network_framing = c.network_framing;
        config.record_length = c.record_length;
        config.data_format = c.data_format;
        config.sample_order = c.sample_order;
        config.image_width = 300;
        // The bytes 34 12 must come out as 0x1234 under both header orders, so the trailer is read
        // low byte first whatever the order of the header.
        config.trailer = {0x34, 0x12};
        sim::DaqStream stream(config);
        const uint32_t packets = 3 * stream.PacketsPerFrame();
        for (uint32_t i = 0; i < packets; ++i) {
            // Read before delivery, which moves the stream on to the following number.
            const uint32_t number = stream.NextPacketNumber();
            // Seconds and microseconds differ for each packet, so a record stamped with another
            // packet's time fails: packet index 5 must carry 1005 and 5.
            const CaptureTime time{1000 + i, i};
            const std::vector<PacketRecord> records = DeliverNext(stream, &time);
            // Stops here unless there is exactly one record, since the checks below index the
            // first.
            ASSERT_EQ(records.size(), 1u) << "packet " << number;
            const PacketHeader& h = records[0].header;
            const sim::FrameInfo& frame = stream.CurrentFrame();
            // With a first packet of 10 and 4 packets in the frame, packet 13 is the last one and
            // every packet of the frame carries the last index 3.
            const bool last = number == frame.first_packet + frame.packet_count - 1;

            EXPECT_EQ(h.packet_number, number);
            EXPECT_EQ(h.frame_number, frame.frame_number);
            EXPECT_EQ(h.record_length, c.record_length);
            EXPECT_EQ(h.data_format, c.data_format);
            EXPECT_EQ(h.last_packet_index, frame.packet_count - 1);
            EXPECT_EQ((h.status_flags & StatusFlag::kLastPacketOfFrame) != 0, last);
            EXPECT_EQ((h.status_flags & StatusFlag::kImageBoundary) != 0, frame.boundary);
            // The boundary fields are checked only in a frame that holds an image boundary, and
            // only the low byte of the A-scan position is compared.
            if (frame.boundary) {
                EXPECT_EQ(h.boundary_ascan & 0xFF, frame.boundary_ascan);
                EXPECT_EQ(h.image_number, frame.next_image);
            }
            EXPECT_EQ(h.trailer, 0x1234);
            EXPECT_EQ(h.timestamp_sec, 1000 + i);
            EXPECT_EQ(h.timestamp_usec, i);
            EXPECT_EQ(DecodeDataType(h), c.data_type);
            EXPECT_EQ(DecodeAscanLength(h), static_cast<int32_t>(stream.AscanLength()));

            // The slot follows from the packet number, not from the order of arrival. The bytes
            // must match the wire exactly, so samples are not swapped even when their order
            // differs from the header's.
            EXPECT_EQ(records[0].payload, area_.data() + size_t{number % kSlots} * 1024);
            ASSERT_EQ(std::memcmp(records[0].payload, SentPayload(stream), 1024), 0) << "packet " << number;
        }
        EXPECT_EQ(intake_->UnrecognisedPackets(), 0u);
        EXPECT_EQ(intake_->OverrunPackets(), 0u);
    }
}

TEST_F(DaqStreamIntakeTest, BoardFaults) {
    sim::DaqStreamConfig config;  // the board's stream: big-endian, framed
    sim::DaqStream stream(config);
    const uint32_t first = stream.NextPacketNumber();
    // Faults are placed by packet number relative to the first one and kept apart, so that each
    // has its own outcome in the tally below.
    stream.InjectFault({sim::FaultKind::RECORD_LENGTH, first + 5, 1, 1000});
    stream.InjectFault({sim::FaultKind::LENGTH, first + 9, 1, 1000});  // cut short
    stream.InjectFault({sim::FaultKind::LENGTH, first + 10, 1, 1472});  // padded: still a packet
    stream.InjectFault({sim::FaultKind::OTHER_BYTE_ORDER, first + 12, 1, 0});
    stream.InjectFault({sim::FaultKind::NETWORK_GARBAGE, first + 15, 1, 0});
    stream.InjectFault({sim::FaultKind::DROP, first + 20, 1, 0});
    stream.InjectFault({sim::FaultKind::REPEAT, first + 25, 1, 0});

    // A multiset, because a repeated packet has to show up twice.
    std::multiset<uint32_t> taken;
    // Runs on packet numbers rather than a count of deliveries, since a dropped or repeated packet
    // breaks the match of one datagram to one number.
    while (stream.NextPacketNumber() < first + 40) {
        for (const PacketRecord& record : DeliverNext(stream)) {
            EXPECT_EQ(record.header.record_length, config.record_length);
            EXPECT_EQ(record.header.data_format, config.data_format);
            EXPECT_EQ(std::memcmp(record.payload, SentPayload(stream), 1024), 0);
            taken.insert(record.header.packet_number);
        }
    }
    // The dropped packet is not counted here, and neither are the padded one, the one in the other
    // byte order or the one with network garbage: those three still yield a record.
    EXPECT_EQ(intake_->UnrecognisedPackets(), 2u);  // the bad record length and the short datagram
    EXPECT_EQ(intake_->OverrunPackets(), 0u);
    for (uint32_t n = first; n < first + 40; ++n) {
        // Packets 5, 9 and 20 after the first are missing, 25 comes twice because the intake does
        // not filter repeats, and the others come once: 36 + 2 = 38 records in all.
        const size_t expected = n == first + 5 || n == first + 9 || n == first + 20 ? 0 : n == first + 25 ? 2 : 1;
        EXPECT_EQ(taken.count(n), expected) << "packet " << n;
    }
}

}  // namespace
}  // namespace zolvo
