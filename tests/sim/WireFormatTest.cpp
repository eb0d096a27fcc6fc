// Packets of the generator against the wire format as written down here by hand: header
// bytes, byte orders, format words and the network framing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/ZoErrorMessage.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/sim/WireReader.h"

namespace zolvo::sim {
namespace {

using test::ReadHeader;
using test::Take;

// Copies count bytes starting at from; the range must lie within the datagram, as nothing here
// checks it.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& datagram, size_t from, size_t count) {
    return {datagram.begin() + static_cast<std::ptrdiff_t>(from),
            datagram.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST(KnownPackets, DefaultStreamIsFramedBigEndianSixteenBit) {
    DaqStream stream(DaqStreamConfig{});
    const auto datagrams = Take(stream, 512);
    // 14 bytes Ethernet, 20 IPv4, 8 UDP, 24 header, 1,024 payload and 2 trailer.
    ASSERT_EQ(datagrams[0].size(), 1092u);

    // The lengths nest: the packet is 1,050 bytes, UDP adds 8 for 0x0422 = 1058, and IPv4 adds 20
    // for 0x0436 = 1078. In the packet header, 0x0100 is the boundary bit, followed by frame
    // number 1, packet number 1, last packet index 0x01FF = 511 and image number 1.
    const std::vector<uint8_t> first = {
        0x02, 0x00, 0x00, 0x0a, 0x00, 0x01, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x02, 0x08, 0x00,  // Ethernet
        0x45, 0x00, 0x04, 0x36, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0xa1, 0x63,              // IPv4
        0xc0, 0xa8, 0x0a, 0x02, 0xc0, 0xa8, 0x0a, 0x01,                                      //
        0x09, 0x49, 0x09, 0x49, 0x04, 0x22, 0x00, 0x00,                                      // UDP
        0x08, 0x00, 0x00, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,              // header
        0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(datagrams[0], 0, first.size()), first);
    EXPECT_EQ(Bytes(datagrams[0], 42 + 1048, 2), (std::vector<uint8_t>{0, 0}));

    // The frame's last packet: identification 511, the last-packet bit.
    const std::vector<uint8_t> last_ip = {0x45, 0x00, 0x04, 0x36, 0x01, 0xFF, 0x40, 0x00, 0x40, 0x11, 0x9f, 0x64};
    // Packet number 0x0200 = 512, with the last-packet bit 0x0002 added to the boundary bit.
    // Against the first packet the identification rose by 0x01FF, so the IPv4 checksum fell by as
    // much, from 0xa163 to 0x9f64.
    const std::vector<uint8_t> last_header = {0x08, 0x00, 0x00, 0x0C, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                              0x02, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(datagrams[511], 14, last_ip.size()), last_ip);
    EXPECT_EQ(Bytes(datagrams[511], 42, 24), last_header);

    // 1,024 samples of 2 bytes per A-scan: the second packet holds samples 512-1023 of A-scan 0 of image 1.
    const uint8_t* payload = datagrams[1].data() + 66;
    for (uint32_t s = 0; s < 512; ++s)
        ASSERT_EQ(test::Read16(payload + 2 * s, true), stream.Sample(1, 0, 512 + s)) << "sample " << s;
}

TEST(KnownPackets, LittleEndianBareEightBitStream) {
    DaqStreamConfig config;
    config.record_length = 512;
    config.data_format = 0x8002;
    config.header_order = ByteOrder::LITTLE;
    config.sample_order = ByteOrder::LITTLE;
    config.network_framing = false;
    config.status_bits = 0x3000;
    config.trailer = {0x34, 0x12};
    config.first_packet_number = 1000;
    config.first_frame_number = 7;
    config.first_image_number = 5;
    config.image_width = 300;
    config.first_boundary = 100;
    DaqStream stream(config);
    // One frame of 128 packets and the first packet of the next, to see the counters change over.
    const auto datagrams = Take(stream, 129);
    ASSERT_EQ(datagrams[0].size(), 1050u);

    // Each word has its low byte first. Status 0x3302 joins the configured 0x3000 with 0x0200 for
    // little-endian samples, 0x0100 for the boundary and 0x0002 for the last packet. The packet
    // number is 1000 + 127 = 0x0467, and image 5 begins at A-scan 0x64 = 100.
    const std::vector<uint8_t> last_of_frame = {0x00, 0x02, 0x02, 0x80, 0x02, 0x33, 0x07, 0x00, 0x00, 0x00, 0x67, 0x04,
                                                0x00, 0x00, 0x7F, 0x00, 0x05, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    // The next boundary is at 100 + 300 = 400, which is A-scan 144 = 0x90 of the second frame,
    // where image 6 begins.
    const std::vector<uint8_t> first_of_next = {0x00, 0x02, 0x02, 0x80, 0x00, 0x33, 0x08, 0x00, 0x00, 0x00, 0x68, 0x04,
                                                0x00, 0x00, 0x7F, 0x00, 0x06, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(datagrams[127], 0, 24), last_of_frame);
    EXPECT_EQ(Bytes(datagrams[128], 0, 24), first_of_next);
    // The trailer goes out as configured, byte by byte, and is not swapped with the header words.
    EXPECT_EQ(Bytes(datagrams[127], 1048, 2), (std::vector<uint8_t>{0x34, 0x12}));

    // Two A-scans of 512 samples share a payload; before the first boundary they belong to image 4.
    for (uint32_t s = 0; s < 512; ++s) {
        // The header already names image 5, which begins at A-scan 100, so the first A-scans are
        // those of the image before it.
        ASSERT_EQ(datagrams[0][24 + s], stream.Sample(4, 0, s));
        ASSERT_EQ(datagrams[0][24 + 512 + s], stream.Sample(4, 1, s));
    }
}

TEST(ByteOrder, HeaderOrderChangesOnlyTheHeaderWords) {
    DaqStreamConfig big;
    big.network_framing = false;
    big.trailer = {0x34, 0x12};
    // Copied from the first configuration, so the header order is the one difference between the
    // streams.
    DaqStreamConfig little = big;
    little.header_order = ByteOrder::LITTLE;
    DaqStream a(big);
    DaqStream b(little);
    const auto from_a = Take(a, 600);
    const auto from_b = Take(b, 600);
    for (size_t i = 0; i < from_a.size(); ++i) {
        ASSERT_EQ(ReadHeader(from_a[i].data(), true), ReadHeader(from_b[i].data(), false)) << "packet " << i;
        // From byte 22 on, which takes in the last two header bytes, the payload and the trailer,
        // the packets must be identical.
        ASSERT_EQ(Bytes(from_a[i], 22, 1028), Bytes(from_b[i], 22, 1028)) << "packet " << i;
    }
    // The byte-order marker: 2,048 reads 08 00 big-endian, 00 08 little-endian.
    EXPECT_EQ(Bytes(from_a[0], 0, 2), (std::vector<uint8_t>{0x08, 0x00}));
    EXPECT_EQ(Bytes(from_b[0], 0, 2), (std::vector<uint8_t>{0x00, 0x08}));
}

// A pipeline mode with its format word and the sample type and A-scan length that follow from the
// word.
struct ModeCase {
    int mode;
    uint16_t word;
    SampleType type;
    uint32_t ascan_length;  // at record length 2,048
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }
};

class PipelineModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PipelineModes, WordTypeAndFrameSize) {
    const ModeCase& c = GetParam();
    EXPECT_EQ(PipelineModeFormat(c.mode), c.word);
    DaqStreamConfig config;
    config.data_format = c.word;
    config.network_framing = false;
    DaqStream stream(config);
    EXPECT_EQ(stream.Type(), c.type);
    EXPECT_EQ(stream.AscanLength(), c.ascan_length);
    std::vector<uint8_t> packet(wire::kMaxFrameBytes);
    stream.Next(packet);
    const test::Header header = ReadHeader(packet.data());
    EXPECT_EQ(header.data_format, c.word);
    // 256 A-scans in payloads of 1,024 bytes: mode 2 has 2,048 samples of 4 bytes and so 2,048
    // packets, mode 8 has 1,024 of 1 byte and so 256.
    EXPECT_EQ(header.last_packet_index + 1u, c.ascan_length * stream.BytesPerSample() / 4);
}

// Modes 1 and 2 have the top bit of the word set and send A-scans as long as the record; the
// others send half of it.
INSTANTIATE_TEST_SUITE_P(AllModes, PipelineModes,
                         ::testing::Values(ModeCase{1, 0x81EC, SampleType::U16, 2048},
                                           ModeCase{2, 0x80FE, SampleType::I32, 2048},
                                           ModeCase{3, 0x007E, SampleType::I32, 1024},
                                           ModeCase{4, 0x003E, SampleType::U32, 1024},
                                           ModeCase{5, 0x001C, SampleType::U16, 1024},
                                           ModeCase{6, 0x000C, SampleType::U16, 1024},
                                           ModeCase{7, 0x0002, SampleType::U8, 1024},
                                           ModeCase{8, 0x0000, SampleType::U8, 1024}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST(FormatWords, SampleFormatsAndTestPattern) {
    // The second argument asks for full-length A-scans, which sets 0x8000. Signed types carry a
    // further bit, 0x4000 for I16 and 0x0040 for I32.
    EXPECT_EQ(SampleFormat(SampleType::U8, true), 0x8002);
    EXPECT_EQ(SampleFormat(SampleType::U8, false), 0x000A);
    EXPECT_EQ(SampleFormat(SampleType::U16, false), 0x0004);
    EXPECT_EQ(SampleFormat(SampleType::I16, true), 0xC004);
    EXPECT_EQ(SampleFormat(SampleType::U32, true), 0x8006);
    EXPECT_EQ(SampleFormat(SampleType::I32, false), 0x0046);

    // The test pattern sends 1,024 8-bit samples whatever the record length says.
    DaqStreamConfig config;
    config.record_length = 8192;
    config.data_format = 0x1234;
    DaqStream stream(config);
    EXPECT_EQ(stream.Type(), SampleType::U8);
    EXPECT_EQ(stream.AscanLength(), 1024u);
    EXPECT_EQ(stream.PacketsPerFrame(), 256u);

    // The neighbours of the valid range on either side.
    for (int mode : {0, 9}) {
        try {
            PipelineModeFormat(mode);
            ADD_FAILURE() << "mode " << mode << " accepted";
        } catch (const ZOception::invalid_arguments& e) {
            EXPECT_EQ(e.detail, "pipeline mode " + std::to_string(mode) + " is not 1..8");
        }
    }
}

TEST(NetworkFraming, EveryDatagramHasConsistentHeaders) {
    DaqStreamConfig config;
    config.network.destination_ip = {192, 168, 10, 7};
    config.network.source_port = 5000;
    DaqStream stream(config);
    // 1,100 datagrams reach into a third frame of 512, so the framing is checked across frame
    // changes.
    const auto datagrams = Take(stream, 1100);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const uint8_t* d = datagrams[i].data();
        SCOPED_TRACE("datagram " + std::to_string(i));
        ASSERT_EQ(test::Read16(d + 12, true), 0x0800);
        ASSERT_EQ(d[14], 0x45);
        ASSERT_EQ(d[23], 17);
        ASSERT_EQ(test::Read16(d + 16, true), 1078);
        // The identification counts datagrams from 0, while packet numbers start at 1.
        ASSERT_EQ(test::Read16(d + 18, true), i);  // identification
        ASSERT_TRUE(test::Ipv4ChecksumHolds(d + 14));
        ASSERT_EQ(test::Read32(d + 26, true), 0xC0A80A02u);
        ASSERT_EQ(test::Read32(d + 30, true), 0xC0A80A07u);
        ASSERT_EQ(test::Read16(d + 34, true), 5000);
        // The destination port keeps its default although the source port was changed.
        ASSERT_EQ(test::Read16(d + 36, true), 2377);
        ASSERT_EQ(test::Read16(d + 38, true), 1058);
    }
}

TEST(NetworkFraming, BarePacketsAreFramedPacketsWithoutTheFraming) {
    DaqStreamConfig framed;
    DaqStreamConfig bare = framed;
    bare.network_framing = false;
    DaqStream a(framed);
    DaqStream b(bare);
    EXPECT_EQ(a.FramingBytes(), 42u);
    EXPECT_EQ(b.FramingBytes(), 0u);
    const auto from_a = Take(a, 3);
    const auto from_b = Take(b, 3);
    // Without framing, the datagram is exactly the 1,050 bytes that follow the 42 framing bytes.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Bytes(from_a[i], 42, 1050), from_b[i]);
}

}  // namespace
}  // namespace zolvo::sim
