// Faults on request: each kind against a clean stream of the same configuration.

#include <gtest/gtest.h>

#include <string>

#include "core/ZoErrorMessage.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/sim/WireReader.h"

namespace zolvo::sim {
namespace {

using test::Header;
using test::ReadHeader;
using test::Take;

// 8-bit A-scans of 512 samples: 128 packets a frame; boundaries in frames 0, 1, 2, 3, 4, 5...
DaqStreamConfig Small() {
    DaqStreamConfig config;
    config.record_length = 512;
    config.data_format = 0x8002;
    config.image_width = 300;
    return config;
}

// Takes the network framing off each datagram and reads the number as sent, so the result shows
// order, gaps and repeats together.
std::vector<uint32_t> PacketNumbers(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<uint32_t> numbers;
    for (const auto& d : datagrams) numbers.push_back(ReadHeader(test::PacketOf(d)).packet_number);
    return numbers;
}

struct SequenceCase {
    std::string name;
    std::vector<Fault> faults;
    std::vector<uint32_t> expected;
    // GoogleTest prints a parameter through this function, so a failure shows the case name
    // instead of raw bytes.
    friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, PacketNumbersOnTheWire) {
    DaqStream stream(Small());
    // Faults are set before any packet is drawn, and a stream can hold several of them at once.
    for (const Fault& fault : GetParam().faults) stream.InjectFault(fault);
    EXPECT_EQ(PacketNumbers(Take(stream, GetParam().expected.size())), GetParam().expected);
}

// A fault gives its kind, the packet it starts at, how many packets it covers and a value. DROP at
// 5 for 3 removes packets 5, 6 and 7. For REPEAT and REORDER the value is how many packets go in
// between: REORDER of 3 by 3 sends 4, 5, 6 and then 3. A counter jump changes all later numbers (3
// + 10 = 13, then 14), and coming back to number 4 does not set the jump off again. PACKET_NUMBER
// rewrites a single packet, and the next one is 4 as usual.
INSTANTIATE_TEST_SUITE_P(
    Faults, Sequence,
    ::testing::Values(
        SequenceCase{"Drop", {{FaultKind::DROP, 5, 3}}, {1, 2, 3, 4, 8, 9}},
        SequenceCase{"RepeatAtOnce", {{FaultKind::REPEAT, 5, 1, 0}}, {1, 2, 3, 4, 5, 5, 6}},
        SequenceCase{"LateRepeat", {{FaultKind::REPEAT, 3, 1, 1}}, {1, 2, 3, 4, 3, 5, 6}},
        SequenceCase{"Reorder", {{FaultKind::REORDER, 3, 1, 1}}, {1, 2, 4, 3, 5}},
        SequenceCase{"ReorderFurther", {{FaultKind::REORDER, 3, 1, 3}}, {1, 2, 4, 5, 6, 3, 7}},
        SequenceCase{"HeldPacketGoesFirst",
                     {{FaultKind::REORDER, 3, 1, 1}, {FaultKind::REORDER, 4, 1, 1}},
                     {1, 2, 3, 5, 4, 6}},
        SequenceCase{"CounterJumpsAhead", {{FaultKind::PACKET_COUNTER_JUMP, 3, 1, 10}}, {1, 2, 13, 14}},
        SequenceCase{"CounterJumpsBack", {{FaultKind::PACKET_COUNTER_JUMP, 4, 1, -3}}, {1, 2, 3, 1, 2, 3, 4, 5}},
        SequenceCase{"PacketNumberField", {{FaultKind::PACKET_NUMBER, 3, 1, 99}}, {1, 2, 99, 4}}),
    [](const auto& info) { return info.param.name; });

TEST(Repeat, CopyIsTheSameDatagram) {
    DaqStream stream(Small());
    stream.InjectFault({FaultKind::REPEAT, 3, 1, 0});
    const auto datagrams = Take(stream, 4);
    // Equality covers the network framing too, so the repeat is a true duplicate and not a packet
    // that was framed anew.
    EXPECT_EQ(datagrams[2], datagrams[3]);
}

struct FieldCase {
    std::string name;
    Fault fault;
    size_t offset;  // in the packet
    // The bytes stand in wire order, high byte first: a value of 1000 is 03 E8.
    std::vector<uint8_t> bytes;
    friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

class CorruptField : public ::testing::TestWithParam<FieldCase> {};

// Packet 3 of frame 0 carries the fault; nothing else differs from the clean stream.
TEST_P(CorruptField, OnlyThatFieldOfThatPacketChanges) {
    const FieldCase& c = GetParam();
    // Two streams of the same configuration give identical datagrams, so any difference comes from
    // the fault.
    DaqStream clean(Small());
    DaqStream faulty(Small());
    faulty.InjectFault(c.fault);
    const auto expected = Take(clean, 5);
    const auto actual = Take(faulty, 5);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Packets are numbered from 1, so packet 3 is at index 2.
        if (i == 2) continue;
        EXPECT_EQ(actual[i], expected[i]) << "datagram " << i;
    }
    std::vector<uint8_t> changed = expected[2];
    // 42 bytes of framing come before the packet: 14 of Ethernet, 20 of IPv4 and 8 of UDP.
    // Comparing the whole patched datagram also requires that the framing stays as it was.
    std::copy(c.bytes.begin(), c.bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(42 + c.offset));
    EXPECT_EQ(actual[2], changed);
}

// The value replaces the field in these kinds except STATUS_FLIP, where it names the bits to
// change: 0x0002 turns up as 0x0102 because the other bits of the status word stay.
INSTANTIATE_TEST_SUITE_P(
    Fields, CorruptField,
    ::testing::Values(
        FieldCase{"RecordLengthUnrecognised", {FaultKind::RECORD_LENGTH, 3, 1, 1000}, 0, {0x03, 0xE8}},
        FieldCase{"ByteOrderMarkerUnknown", {FaultKind::RECORD_LENGTH, 3, 1, 0x0003}, 0, {0x00, 0x03}},
        FieldCase{"DataFormat", {FaultKind::DATA_FORMAT, 3, 1, 0x000A}, 2, {0x00, 0x0A}},
        FieldCase{"StatusFlip", {FaultKind::STATUS_FLIP, 3, 1, 0x0002}, 4, {0x01, 0x02}},
        FieldCase{"FrameNumber", {FaultKind::FRAME_NUMBER, 3, 1, 0}, 6, {0, 0, 0, 0}},
        FieldCase{"PacketNumber", {FaultKind::PACKET_NUMBER, 3, 1, 0x12345678}, 10, {0x12, 0x34, 0x56, 0x78}},
        FieldCase{"LastPacketIndex", {FaultKind::LAST_PACKET_INDEX, 3, 1, 7}, 14, {0x00, 0x07}},
        FieldCase{"ImageNumberZero", {FaultKind::IMAGE_NUMBER, 3, 1, 0}, 16, {0, 0, 0, 0}},
        FieldCase{"BoundaryAscanHighByte", {FaultKind::BOUNDARY_ASCAN, 3, 1, 0x1FF}, 20, {0x01, 0xFF}}),
    [](const auto& info) { return info.param.name; });

TEST(CorruptHeader, OtherByteOrderSwapsEveryHeaderWordOfOnePacket) {
    DaqStream clean(Small());
    DaqStream faulty(Small());
    faulty.InjectFault({FaultKind::OTHER_BYTE_ORDER, 3, 2});
    const auto expected = Take(clean, 5);
    const auto actual = Take(faulty, 5);
    // The fault covers two packets from number 3 on, which are indices 2 and 3; index 4 must be
    // unaffected again.
    for (size_t i : {2u, 3u}) {
        // Reading the faulty header in the opposite byte order has to give the clean header, which
        // proves that the words were swapped and their values kept.
        EXPECT_EQ(ReadHeader(test::PacketOf(actual[i]), false), ReadHeader(test::PacketOf(expected[i]), true));
        // The header takes 22 bytes after the framing; the sample data behind it is not swapped.
        EXPECT_TRUE(std::equal(actual[i].begin() + 42 + 22, actual[i].end(), expected[i].begin() + 42 + 22));
    }
    EXPECT_EQ(actual[4], expected[4]);
}

TEST(CorruptHeader, NetworkGarbageLeavesThePacketAlone) {
    DaqStream clean(Small());
    DaqStream faulty(Small());
    faulty.InjectFault({FaultKind::NETWORK_GARBAGE, 2});
    const auto expected = Take(clean, 2);
    const auto actual = Take(faulty, 2);
    EXPECT_FALSE(std::equal(actual[1].begin(), actual[1].begin() + 42, expected[1].begin()));
    // Byte 14 is the first of the IPv4 header, and 0x45 there means version 4 with a 20-byte
    // header, so this framing cannot pass for the usual one.
    EXPECT_NE(actual[1][14], 0x45);
    EXPECT_TRUE(std::equal(actual[1].begin() + 42, actual[1].end(), expected[1].begin() + 42));
}

struct LengthCase {
    std::string name;
    bool framing;
    int64_t length;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class WrongLength : public ::testing::TestWithParam<LengthCase> {};

// The length is that of the packet inside the datagram, 1050 bytes when clean. A shorter one keeps
// the leading bytes, and a longer one keeps all 1050 and is filled up with zeros.
TEST_P(WrongLength, DatagramIsCutOrPaddedAndItsHeadersSaySo) {
    const LengthCase& c = GetParam();
    DaqStreamConfig config = Small();
    config.network_framing = c.framing;
    DaqStream clean(config);
    DaqStream faulty(config);
    faulty.InjectFault({FaultKind::LENGTH, 2, 1, c.length});
    const auto expected = Take(clean, 3);
    const auto actual = Take(faulty, 3);
    // Without network framing the packet starts at byte 0, and there are no length fields or
    // checksum to examine.
    const size_t framing = c.framing ? 42 : 0;
    const auto length = static_cast<size_t>(c.length);
    ASSERT_EQ(actual[1].size(), framing + length);
    const size_t kept = std::min<size_t>(length, 1050);
    EXPECT_TRUE(std::equal(actual[1].begin() + static_cast<std::ptrdiff_t>(framing),
                           actual[1].begin() + static_cast<std::ptrdiff_t>(framing + kept),
                           expected[1].begin() + static_cast<std::ptrdiff_t>(framing)));
    for (size_t i = framing + kept; i < actual[1].size(); ++i) ASSERT_EQ(actual[1][i], 0) << "byte " << i;
    if (c.framing) {
        // The IPv4 total length counts its own 20 bytes and the 8 of UDP, while the UDP length
        // counts just those 8: a length of 100 gives 128 and 108. The checksum has to be made anew
        // because the total length is part of it.
        EXPECT_EQ(test::Read16(actual[1].data() + 16, true), 28 + length);
        EXPECT_EQ(test::Read16(actual[1].data() + 38, true), 8 + length);
        EXPECT_TRUE(test::Ipv4ChecksumHolds(actual[1].data() + 14));
    }
    EXPECT_EQ(actual[2], expected[2]);
}

INSTANTIATE_TEST_SUITE_P(Lengths, WrongLength,
                         ::testing::Values(LengthCase{"ShortFramed", true, 100}, LengthCase{"LongFramed", true, 1400},
                                           LengthCase{"EmptyFramed", true, 0}, LengthCase{"OneByteShort", true, 1049},
                                           LengthCase{"ShortBare", false, 24}, LengthCase{"LongBare", false, 1472}),
                         [](const auto& info) { return info.param.name; });

TEST(WrongLength, LongDatagramNeedsRoomAndWaitsForIt) {
    DaqStream stream(Small());
    stream.InjectFault({FaultKind::LENGTH, 1, 1, 1400});
    // 1092 bytes are 42 of framing and a clean packet of 1050, so this buffer suits ordinary
    // datagrams but not the longer one of 42 + 1400.
    std::vector<uint8_t> slot(1092);
    try {
        stream.Next(slot);
        ADD_FAILURE() << "accepted";
    } catch (const ZOception::invalid_arguments& e) {
        EXPECT_EQ(e.detail, "buffer of 1092 bytes is too small for 1442 bytes");
    }
    // The refused call did not use up the packet: the next one still delivers packet 1 with its
    // fault applied.
    const auto datagrams = Take(stream, 1);
    EXPECT_EQ(datagrams[0].size(), 1442u);
    EXPECT_EQ(ReadHeader(test::PacketOf(datagrams[0])).packet_number, 1u);
}

// The frame number and image counter of each frame's last packet.
std::vector<std::pair<uint32_t, uint32_t>> FrameCounters(DaqStream& stream, int frames) {
    std::vector<std::pair<uint32_t, uint32_t>> counters;
    for (int f = 0; f < frames; ++f) {
        // The last packet is read because a boundary or a jump inside the frame has taken effect
        // by then.
        const Header h = ReadHeader(test::PacketOf(stream.NextFrame().back()));
        counters.emplace_back(h.frame_number, h.image_number);
    }
    return counters;
}

TEST(CounterJumps, FrameCounterGoesBackFromTheGivenPacket) {
    DaqStream stream(Small());
    // A frame has 128 packets, so 129 opens frame 1. Its number would be 2, and the jump makes it
    // 1; frame 2 counts on from there and gets 2 instead of 3.
    stream.InjectFault({FaultKind::FRAME_COUNTER_JUMP, 129, 1, -1});  // first packet of frame 1
    const auto counters = FrameCounters(stream, 3);
    EXPECT_EQ(counters[0].first, 1u);
    EXPECT_EQ(counters[1].first, 1u);
    EXPECT_EQ(counters[2].first, 2u);
}

TEST(CounterJumps, ImageCounterSkipsAtTheNextBoundary) {
    DaqStreamConfig config = Small();
    // At this width every frame holds exactly one image, so each frame start is an image boundary
    // and the counters are easy to follow.
    config.image_width = 256;
    DaqStream stream(config);
    // Frame 1 spans packets 129 to 256. Its image number stays 2 although the fault falls inside
    // it; at the next boundary the usual step and the extra 1 give 4.
    stream.InjectFault({FaultKind::IMAGE_COUNTER_JUMP, 150, 1, 1});  // inside frame 1
    const auto counters = FrameCounters(stream, 4);
    EXPECT_EQ(counters[0].second, 1u);
    EXPECT_EQ(counters[1].second, 2u);
    EXPECT_EQ(counters[2].second, 4u);
    EXPECT_EQ(counters[3].second, 5u);
    // The frame description follows the jump as well: frame 3 begins with A-scan 0 of image 5.
    EXPECT_EQ(stream.CurrentFrame().first_ascan, (AscanId{5, 0}));
}

struct InvalidFaultCase {
    std::string name;
    Fault fault;
    std::string detail;
    friend void PrintTo(const InvalidFaultCase& c, std::ostream* os) { *os << c.name; }
};

class InvalidFault : public ::testing::TestWithParam<InvalidFaultCase> {};

// A fault is checked when it is injected, before any packet is drawn, and the message gives the
// rule or the range that was broken.
TEST_P(InvalidFault, IsRefusedWithItsReason) {
    DaqStream stream(Small());
    try {
        stream.InjectFault(GetParam().fault);
        ADD_FAILURE() << "accepted";
    } catch (const ZOception::invalid_arguments& e) {
        EXPECT_EQ(e.detail, GetParam().detail);
    }
}

// The permitted range depends on the kind. A reorder by 0 would move nothing, so it starts at 1. A
// length ends at 1472, which is a 1500-byte Ethernet payload less 28 bytes of IPv4 and UDP
// headers. Header fields end at the largest value of their 16 or 32 bits, so 0x10000 is one too
// many for a record length.
INSTANTIATE_TEST_SUITE_P(
    Faults, InvalidFault,
    ::testing::Values(
        InvalidFaultCase{"NoPackets", {FaultKind::DROP, 1, 0}, "a fault covers at least one packet"},
        InvalidFaultCase{"RepeatOfTwo", {FaultKind::REPEAT, 1, 2, 0}, "this fault applies to one packet"},
        InvalidFaultCase{"JumpOfTwo", {FaultKind::PACKET_COUNTER_JUMP, 1, 2, 5}, "this fault applies to one packet"},
        InvalidFaultCase{"ReorderInPlace", {FaultKind::REORDER, 1, 1, 0}, "fault value 0 is not 1..4294967295"},
        InvalidFaultCase{"LengthBeyondMtu", {FaultKind::LENGTH, 1, 1, 1473}, "fault value 1473 is not 0..1472"},
        InvalidFaultCase{"WordTooWide", {FaultKind::RECORD_LENGTH, 1, 1, 0x10000}, "fault value 65536 is not 0..65535"},
        InvalidFaultCase{"NegativeField", {FaultKind::IMAGE_NUMBER, 1, 1, -1}, "fault value -1 is not 0..4294967295"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zolvo::sim
