// The stream across packets, frames and images: counters, boundaries, burst records, and
// sample content checked by putting images back together from the headers alone.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "core/ZoErrorMessage.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/sim/AllocationCounter.h"
#include "tests/sim/WireReader.h"

namespace zolvo::sim {
namespace {

using test::Header;
using test::ReadHeader;

// Advances the stream by one datagram, so two calls in one expression would read two different
// packets.
std::vector<uint8_t> NextDatagram(DaqStream& stream) { return test::Take(stream, 1).front(); }

// FramingBytes is 42 with network framing and 0 without, so the same call reads framed and bare
// datagrams.
Header HeaderOf(const DaqStream& stream, const std::vector<uint8_t>& datagram) {
    return ReadHeader(datagram.data() + stream.FramingBytes());
}

// Puts a stream's A-scans back together from what the headers say: a frame ends at the
// last-packet bit; at its boundary a new image begins, numbered by the frame's image counter.
class Reassembler {
public:
    using AscanCheck = std::function<void(uint32_t image, uint32_t ascan, const uint8_t* samples)>;

    // Keeps a reference to the stream, which must outlive the reassembler; the check is called
    // once for each A-scan of a finished frame.
    Reassembler(const DaqStream& stream, AscanCheck check) : stream(stream), check(std::move(check)) {}

    // Expects datagrams in sending order from the start of a frame, since payloads are joined by
    // arrival and not by packet number. The payload is appended before the last-packet bit is
    // looked at, so the closing packet's samples are part of the frame that FinishFrame reads.
    void Add(const std::vector<uint8_t>& datagram) {
        const uint8_t* packet = datagram.data() + stream.FramingBytes();
        frame.insert(frame.end(), packet + 24, packet + 24 + 1024);
        const Header header = ReadHeader(packet);
        if (header.status_flags & test::kLastPacketBit) FinishFrame(header);
    }

    // Frames finished so far. ExpectContentMatches uses it as its stop condition, and FinishFrame
    // uses 0 to recognize the first frame.
    int frames = 0;

private:
    // Splits the joined payloads into 256 A-scans and numbers them. The image and A-scan counters
    // carry over from frame to frame and change course only at a boundary, so a boundary reported
    // in the wrong place makes the sample comparison fail from there on.
    void FinishFrame(const Header& header) {
        const bool boundary = header.status_flags & test::kBoundaryBit;
        const uint32_t at = header.boundary_ascan & 0xFF;
        // The header names the image that begins at the boundary, so in the first frame the
        // A-scans ahead of a boundary belong to the image before it. With a first boundary at 100
        // and image number 1, A-scans 0-99 are image 0. With the boundary at A-scan 0 nothing
        // precedes it and no correction is needed.
        if (frames == 0) image = header.image_number - ((boundary && at > 0) ? 1 : 0);
        const size_t ascan_bytes = stream.AscanLength() * static_cast<size_t>(stream.BytesPerSample());
        for (uint32_t i = 0; i < 256; ++i) {
            // The switch comes before the check, so the A-scan at the boundary is already A-scan 0
            // of the new image.
            if (boundary && i == at) {
                image = header.image_number;
                ascan = 0;
            }
            // A-scans are cut from the joined frame because one may span payloads: 768 samples of
            // 2 bytes take 1,536 bytes, one and a half payloads.
            check(image, ascan++, frame.data() + i * ascan_bytes);
        }
        // Only after the loop, since the check was handed pointers into this buffer.
        frame.clear();
        ++frames;
    }

    const DaqStream& stream;
    AscanCheck check;
    // Payload bytes of the frame still being received, in wire byte order.
    std::vector<uint8_t> frame;
    uint32_t image = 0;
    uint32_t ascan = 0;
};

// Feeds `frames` frames of `stream` through a reassembler that compares every sample with
// what the stream says it sent.
void ExpectContentMatches(DaqStream& stream, int frames, bool big_samples) {
    // Shared by all calls of the check, so a stream that is wrong throughout reports five samples
    // and not a whole frame of them.
    int mismatches = 0;
    Reassembler reassembler(stream, [&](uint32_t image, uint32_t ascan, const uint8_t* samples) {
        for (uint32_t s = 0; s < stream.AscanLength() && mismatches < 5; ++s) {
            // int64_t holds the values of both 32-bit types, signed and unsigned, so one
            // comparison serves every sample type.
            const int64_t sent = test::ReadSample(samples, s, stream.Type(), big_samples);
            if (sent != stream.Sample(image, ascan, s)) {
                ADD_FAILURE() << "image " << image << " A-scan " << ascan << " sample " << s << ": " << sent
                              << " on the wire, " << stream.Sample(image, ascan, s) << " expected";
                ++mismatches;
            }
        }
    });
    while (reassembler.frames < frames && mismatches == 0) reassembler.Add(NextDatagram(stream));
}

// One stream setup and the number of frames to compare. PrintTo makes GoogleTest print the case's
// name in place of its raw bytes.
struct ContentCase {
    std::string name;
    uint16_t record_length;
    uint16_t data_format;
    ByteOrder sample_order;
    SamplePattern pattern;
    uint32_t image_width;
    uint64_t first_boundary;
    int frames;
    friend void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }
};

class Content : public ::testing::TestWithParam<ContentCase> {};

TEST_P(Content, ReassembledImagesHoldWhatWasSent) {
    const ContentCase& c = GetParam();
    DaqStreamConfig config;
    config.record_length = c.record_length;
    config.data_format = c.data_format;
    config.sample_order = c.sample_order;
    config.pattern = c.pattern;
    config.image_width = c.image_width;
    config.first_boundary = c.first_boundary;
    DaqStream stream(config);
    // The reader is told the byte order that was configured, so this checks the samples and not
    // the status bit that announces their order.
    ExpectContentMatches(stream, c.frames, c.sample_order == ByteOrder::BIG);
}

// The frame counts reach past several boundaries. In I32Width452 these fall at A-scans 2660, 3112
// and 3564, which are frames 10, 12 and 13, so 14 frames cover three of them.
// U8TwoAscansPerPayloadBScan starts with 100 A-scans of image 0. NarrowImages has images shorter
// than a frame, so boundaries are put off to the next frame, and the A-scans sent meanwhile must
// still count as the old image.
INSTANTIATE_TEST_SUITE_P(
    Streams, Content,
    ::testing::Values(
        ContentCase{"U16HalfLength", 2048, 0x000C, ByteOrder::BIG, SamplePattern::INDEX, 1024, 0, 9},
        ContentCase{"U8TwoAscansPerPayloadBScan", 512, 0x8002, ByteOrder::BIG, SamplePattern::BSCAN, 300, 100, 6},
        ContentCase{"I32Width452", 1024, 0x80FE, ByteOrder::BIG, SamplePattern::INDEX, 452, 2660, 14},
        ContentCase{"U32LittleEndianSamples", 4096, 0x003E, ByteOrder::LITTLE, SamplePattern::BSCAN, 700, 0, 4},
        ContentCase{"I16AscansStraddlePayloads", 1536, 0x4004, ByteOrder::BIG, SamplePattern::INDEX, 1000, 5, 6},
        ContentCase{"TestPattern", 8192, 0x1234, ByteOrder::BIG, SamplePattern::INDEX, 256, 0, 3},
        ContentCase{"NarrowImages", 2048, 0x000C, ByteOrder::BIG, SamplePattern::INDEX, 200, 2660, 16}),
    [](const auto& info) { return info.param.name; });

// Below its bright surface the B-scan's layers fade with depth but stay above the noise
// floor, in every sample type (the fade was once computed from a negated unsigned depth, which
// made every layer infinite and its samples undefined).
TEST(BScanPattern, LayersBelowTheSurfaceFadeWithDepth) {
    // Each type with its largest value. Dividing by it brings the means to one scale, so the same
    // limits fit all five types.
    const std::pair<SampleType, double> types[] = {{SampleType::U8, 255.0},
                                                   {SampleType::U16, 65535.0},
                                                   {SampleType::I16, 32767.0},
                                                   {SampleType::U32, 4294967295.0},
                                                   {SampleType::I32, 2147483647.0}};
    for (const auto& [type, full_scale] : types) {
        DaqStreamConfig config;
        config.record_length = 2048;
        config.data_format = SampleFormat(type, true);
        config.pattern = SamplePattern::BSCAN;
        // The stream stays const: Sample computes what would be sent without a packet being taken.
        const DaqStream stream(config);
        const uint32_t length = stream.AscanLength();
        // Mean over a part of the A-scan's depth, as a fraction of full scale. Of 2,048 samples,
        // 0.45 to 0.55 covers samples 921 to 1125 and 0.9 to 1.0 covers 1843 to 2047, 205 each, so
        // noise in single samples evens out.
        const auto mean = [&](uint32_t ascan, double from, double to) {
            double sum = 0;
            const auto first = static_cast<uint32_t>(from * length), end = static_cast<uint32_t>(to * length);
            for (uint32_t s = first; s < end; ++s) sum += static_cast<double>(stream.Sample(1, ascan, s));
            return sum / (end - first) / full_scale;
        };
        for (uint32_t ascan : {0u, 100u, 500u}) {
            SCOPED_TRACE("sample type " + std::to_string(static_cast<int>(type)) + ", A-scan " + std::to_string(ascan));
            // The surface lies at a quarter of the A-scan, give or take an eighth.
            const double shallow = mean(ascan, 0.45, 0.55);
            const double deep = mean(ascan, 0.9, 1.0);
            // The surface reaches no deeper than 0.375, so both windows lie below it and compare
            // layers with layers. The lower limit fails if the layers vanish, the upper one if
            // they are driven to full scale.
            EXPECT_GT(shallow, deep);
            EXPECT_GT(deep, 0.04);
            EXPECT_LT(shallow, 0.95);
        }
    }
}

// Every sample type at every record length and both sample orders.
template <class T>
struct TypeOf;
// The primary template is declared without a body, so a sample type lacking a specialization here
// fails to compile.
template <>
struct TypeOf<uint8_t> : std::integral_constant<SampleType, SampleType::U8> {};
template <>
struct TypeOf<uint16_t> : std::integral_constant<SampleType, SampleType::U16> {};
template <>
struct TypeOf<int16_t> : std::integral_constant<SampleType, SampleType::I16> {};
template <>
struct TypeOf<uint32_t> : std::integral_constant<SampleType, SampleType::U32> {};
template <>
struct TypeOf<int32_t> : std::integral_constant<SampleType, SampleType::I32> {};

// An empty fixture: the type parameter is all that varies, and TypeOf turns it into the SampleType
// to configure.
template <class T>
class SampleTypes : public ::testing::Test {};
using AllSampleTypes = ::testing::Types<uint8_t, uint16_t, int16_t, uint32_t, int32_t>;
TYPED_TEST_SUITE(SampleTypes, AllSampleTypes);

TYPED_TEST(SampleTypes, EveryRecordLengthAndSampleOrder) {
    constexpr SampleType type = TypeOf<TypeParam>::value;
    for (uint16_t record_length : wire::kRecordLengths) {
        for (ByteOrder order : {ByteOrder::BIG, ByteOrder::LITTLE}) {
            SCOPED_TRACE("record length " + std::to_string(record_length) +
                         (order == ByteOrder::BIG ? " big" : " little") + "-endian samples");
            DaqStreamConfig config;
            config.record_length = record_length;
            // The second argument asks for A-scans as long as the record, which is why AscanLength
            // must equal record_length below.
            config.data_format = SampleFormat(type, true);
            config.sample_order = order;
            config.network_framing = false;
            DaqStream stream(config);
            ASSERT_EQ(stream.Type(), type);
            ASSERT_EQ(stream.BytesPerSample(), static_cast<int>(sizeof(TypeParam)));
            ASSERT_EQ(stream.AscanLength(), record_length);

            const Header first = HeaderOf(stream, NextDatagram(stream));
            // 256 A-scans of record_length samples, cut into payloads of 1,024 bytes, leave
            // record_length * size / 4 packets: 128 for 512 one-byte samples, 2,048 for 2,048
            // four-byte ones.
            EXPECT_EQ(first.last_packet_index + 1u, record_length * sizeof(TypeParam) / 4);
            // Bit 9 of the status flags is set when samples are little-endian.
            EXPECT_EQ((first.status_flags >> 9) & 1, order == ByteOrder::LITTLE ? 1 : 0);
            // The first stream has already given up a packet, and the reassembler needs a frame
            // from its first payload, so the comparison gets a new stream.
            DaqStream fresh(config);
            ExpectContentMatches(fresh, 1, order == ByteOrder::BIG);
        }
    }
}

TEST(Counters, PacketsFramesAndImagesAdvanceTogether) {
    DaqStream stream(DaqStreamConfig{});  // 512 packets a frame, a boundary every 4 frames
    // Nine frames take in the boundaries of frames 0, 4 and 8. Packet i = 2048, for one, opens
    // frame 4: packet number 2049, frame number 5, image number 2.
    for (uint32_t i = 0; i < 9 * 512; ++i) {
        const Header h = HeaderOf(stream, NextDatagram(stream));
        const uint32_t frame = i / 512;
        SCOPED_TRACE("packet " + std::to_string(i));
        ASSERT_EQ(h.packet_number, 1 + i);
        ASSERT_EQ(h.frame_number, 1 + frame);
        ASSERT_EQ(h.last_packet_index, 511);
        ASSERT_EQ((h.status_flags & test::kLastPacketBit) != 0, i % 512 == 511);
        // The boundary bit is on each packet of the frame, not just on the one that holds the
        // boundary's A-scan.
        ASSERT_EQ((h.status_flags & test::kBoundaryBit) != 0, frame % 4 == 0);
        ASSERT_EQ(h.image_number, 1 + frame / 4);
        ASSERT_EQ(h.boundary_ascan, 0);
    }
}

TEST(Counters, PacketCounterWrapsAtTwoToTheThirtyTwo) {
    DaqStreamConfig config;
    // Starts two below the wrap, so four packets show both sides of it, and 0 is a number like the
    // rest.
    config.first_packet_number = 0xFFFFFFFE;
    DaqStream stream(config);
    for (uint32_t expected : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u})
        EXPECT_EQ(HeaderOf(stream, NextDatagram(stream)).packet_number, expected);
}

// A boundary as the headers report it: the frame counted from 0 at the start of the BoundariesOf
// call, the A-scan within that frame, and the number of the image that begins there.
struct Boundary {
    uint64_t frame;
    uint16_t ascan;
    uint32_t image;
    bool operator==(const Boundary&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Boundary& b) {
    return out << "{frame " << b.frame << ", A-scan " << b.ascan << ", image " << b.image << "}";
}

// The boundaries the last packets of `frames` frames report.
std::vector<Boundary> BoundariesOf(DaqStream& stream, int frames) {
    std::vector<Boundary> found;
    for (int f = 0; f < frames; ++f) {
        const auto packets = stream.NextFrame();
        // One packet a frame is enough, as the frame's headers agree on the boundary.
        const Header h = HeaderOf(stream, packets.back());
        if (h.status_flags & test::kBoundaryBit) found.push_back({static_cast<uint64_t>(f), h.boundary_ascan, h.image_number});
    }
    return found;
}

// An image width and first boundary, in A-scans, with the boundaries they must lead to.
struct PlacementCase {
    std::string name;
    uint32_t image_width;
    uint64_t first_boundary;
    std::vector<Boundary> expected;  // over 16 frames
    friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, BoundariesFallWhereTheWidthSays) {
    DaqStreamConfig config;
    config.record_length = 512;
    config.data_format = 0x8002;
    config.image_width = GetParam().image_width;
    config.first_boundary = GetParam().first_boundary;
    DaqStream stream(config);
    EXPECT_EQ(BoundariesOf(stream, 16), GetParam().expected);
}

// Boundaries lie at first_boundary plus multiples of the width, split into frames of 256. For
// Width452, 2660 is 10 * 256 + 100, 3112 is 12 * 256 + 40, 3564 is 13 * 256 + 236 and 4016 is 15 *
// 256 + 176. For Width200, 2860 is A-scan 44 of frame 11 and the next would be A-scan 244 of the
// same frame, so it slips to frame 12; from then on one is put off in each frame. Width 0 means no
// boundaries at all.
INSTANTIATE_TEST_SUITE_P(
    Widths, Placement,
    ::testing::Values(
        PlacementCase{"Width452", 452, 2660, {{10, 100, 1}, {12, 40, 2}, {13, 236, 3}, {15, 176, 4}}},
        // One boundary a frame: a second one due in a frame moves to A-scan 0 of the next.
        PlacementCase{"Width200", 200, 2660, {{10, 100, 1}, {11, 44, 2}, {12, 0, 3}, {13, 0, 4}, {14, 0, 5}, {15, 0, 6}}},
        PlacementCase{"EveryFrame", 256, 0, [] {
                          // The width equals the frame, so each frame f opens image f + 1 at its
                          // A-scan 0.
                          std::vector<Boundary> all;
                          for (uint32_t f = 0; f < 16; ++f) all.push_back({f, 0, f + 1});
                          return all;
                      }()},
        PlacementCase{"None", 0, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Images, WidthChangesAndFrameModeStretches) {
    DaqStreamConfig config;
    config.record_length = 512;
    config.data_format = 0x8002;  // 128 packets a frame
    config.image_width = 1024;
    DaqStream stream(config);
    EXPECT_EQ(stream.NextImage().size(), 128u);      // image 0 closes in frame 0
    EXPECT_EQ(stream.NextImage().size(), 4 * 128u);  // image 1: frames 1-4
    // Width 0 switches boundaries off while image 2 is open, so that image goes on growing past
    // its 1,024 A-scans.
    stream.SetImageWidth(0);
    EXPECT_TRUE(BoundariesOf(stream, 6).empty());  // frames 5-10
    try {
        // With no boundary due an image would never end, so the call has to throw and not send
        // frames forever.
        stream.NextImage();
        ADD_FAILURE() << "no boundary is due, yet NextImage returned";
    } catch (const ZOception::invalid_arguments& e) {
        EXPECT_EQ(e.detail, "no image boundary is due");
    }
    stream.SetImageWidth(512);  // overdue since the boundary in frame 4: it falls at once
    // Frames count from this call. The next boundary is measured from the one that has just
    // fallen, not from where it was due: 512 A-scans later is frame 2.
    EXPECT_EQ(BoundariesOf(stream, 4), (std::vector<Boundary>{{0, 0, 3}, {2, 0, 4}}));
}

TEST(Images, NextImageEndsWithTheClosingBoundaryFrame) {
    DaqStreamConfig config;
    config.image_width = 452;
    config.first_boundary = 2660;
    DaqStream stream(config);
    // Each call runs to the end of the frame whose boundary closes the image, so that frame also
    // holds the first A-scans of the next image, and CurrentFrame still describes it afterwards.
    for (int i = 0; i < 3; ++i) stream.NextImage();  // boundaries in frames 10, 12, 13
    const FrameInfo& frame = stream.CurrentFrame();
    EXPECT_EQ(frame.index, 13u);
    EXPECT_EQ(frame.frame_number, 14u);
    EXPECT_EQ(frame.first_packet, 1 + 13 * 512u);
    EXPECT_EQ(frame.packet_count, 512u);
    EXPECT_TRUE(frame.boundary);
    EXPECT_EQ(frame.boundary_ascan, 236);
    // Frame 13 starts at A-scan 13 * 256 = 3328 and image 2 began at 3112, so its first row is
    // A-scan 216 of image 2. Row 235 is then A-scan 451, the last of 452, and row 236 opens image
    // 3.
    EXPECT_EQ(frame.first_ascan, (AscanId{2, 3328 - 3112}));
    EXPECT_EQ(frame.next_image, 3u);
    EXPECT_EQ(frame.Ascan(235), (AscanId{2, 3328 - 3112 + 235}));
    EXPECT_EQ(frame.Ascan(236), (AscanId{3, 0}));
}

TEST(Frames, NextFrameFinishesTheCurrentFrame) {
    DaqStream stream(DaqStreamConfig{});
    // Ten of the 512 packets are gone, so NextFrame returns the 502 that remain, from packet 11
    // on, and the call after it a full frame.
    for (int i = 0; i < 10; ++i) NextDatagram(stream);
    const auto rest = stream.NextFrame();
    ASSERT_EQ(rest.size(), 502u);
    EXPECT_EQ(HeaderOf(stream, rest.front()).packet_number, 11u);
    EXPECT_NE(HeaderOf(stream, rest.back()).status_flags & test::kLastPacketBit, 0);
    EXPECT_EQ(stream.NextFrame().size(), 512u);
}

TEST(Frames, BurstRecordRestartsTheFrameCounter) {
    DaqStreamConfig config;
    config.record_length = 512;
    config.data_format = 0x8002;
    config.first_frame_number = 40;
    DaqStream stream(config);
    std::vector<std::tuple<uint32_t, bool>> frames;  // frame number, burst bit
    // Runs on through all four frames: switching burst record touches the frame counter but not
    // the packet counter.
    uint32_t expected_packet = 1;
    auto take = [&] {
        for (const auto& datagram : stream.NextFrame()) {
            const Header h = HeaderOf(stream, datagram);
            ASSERT_EQ(h.packet_number, expected_packet++);
            // The last packet stands for its frame, giving one entry a frame. Bit 0 of the status
            // flags marks burst record.
            if (h.status_flags & test::kLastPacketBit) frames.emplace_back(h.frame_number, h.status_flags & 1);
        }
    };
    take();
    stream.SetBurstRecord(true);
    take();
    take();
    stream.SetBurstRecord(false);
    take();
    // Switching on restarts the frame counter at 0, whatever it had reached; switching off clears
    // the bit but lets the counter run on to 2.
    EXPECT_EQ(frames, (std::vector<std::tuple<uint32_t, bool>>{{40, false}, {0, true}, {1, true}, {2, false}}));
}

TEST(Frames, StatusBitsAndTrailerOnEveryPacket) {
    DaqStreamConfig config;
    config.status_bits = 0xF010;  // file load, bits for hosts
    config.trailer = {0xAB, 0xCD};
    DaqStream stream(config);
    // 600 packets go past the 512 of the first frame, so frames with and without a boundary are
    // covered.
    for (int i = 0; i < 600; ++i) {
        const auto datagram = NextDatagram(stream);
        ASSERT_EQ(HeaderOf(stream, datagram).status_flags & 0xF010, 0xF010);
        // The trailer follows 24 header bytes and 1,024 payload bytes, hence 1048 after the
        // framing.
        ASSERT_EQ(datagram[42 + 1048], 0xAB);
        ASSERT_EQ(datagram[42 + 1049], 0xCD);
    }
}

// A change that spoils the default configuration, and the exact reason the constructor must give.
struct RefusalCase {
    std::string name;
    std::function<void(DaqStreamConfig&)> change;
    std::string detail;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, ConfigurationIsRefusedWithItsReason) {
    DaqStreamConfig config;
    GetParam().change(config);
    try {
        // The constructor itself refuses, so no stream exists with such a configuration. Reaching
        // the next line means it was accepted.
        DaqStream stream(config);
        ADD_FAILURE() << "accepted";
    } catch (const ZOception::invalid_arguments& e) {
        EXPECT_EQ(e.detail, GetParam().detail);
    }
}

// The two JPEG format cases each break one half of the rule: 16-bit samples at the right length,
// then 8-bit samples at 512. JpegQuality uses the test pattern, which always gives 1,024 8-bit
// samples, so the format passes and the quality is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Configs, Refusals,
    ::testing::Values(
        RefusalCase{"RecordLength", [](auto& c) { c.record_length = 1000; },
                    "record length 1000 is not one the board sends"},
        RefusalCase{"JpegOfSixteenBit",
                    [](auto& c) {
                        c.jpeg = true;
                        c.data_format = 0x8004;
                        c.record_length = 1024;
                    },
                    "JPEG frames need 8-bit samples in A-scans of 1024"},
        RefusalCase{"JpegOfShortAscans",
                    [](auto& c) {
                        c.jpeg = true;
                        c.data_format = 0x8002;
                        c.record_length = 512;
                    },
                    "JPEG frames need 8-bit samples in A-scans of 1024"},
        RefusalCase{"JpegQuality",
                    [](auto& c) {
                        c.jpeg = true;
                        c.data_format = 0x1234;
                        c.jpeg_quality = 0;
                    },
                    "JPEG quality 0 is not 1..100"}),
    [](const auto& info) { return info.param.name; });

TEST(Calls, SmallBufferLeavesTheStreamWhereItWas) {
    DaqStream stream(DaqStreamConfig{});
    // One byte short of the 1,092 a framed datagram takes. The next packet must still be number 1,
    // so the size is checked before any counter moves.
    std::vector<uint8_t> small(1091);
    try {
        stream.Next(small);
        ADD_FAILURE() << "accepted";
    } catch (const ZOception::invalid_arguments& e) {
        EXPECT_EQ(e.detail, "buffer of 1091 bytes is too small for 1092 bytes");
    }
    EXPECT_EQ(HeaderOf(stream, NextDatagram(stream)).packet_number, 1u);

    try {
        // Samples are numbered 0 to 1023, so 1024 is the first one out of range.
        stream.Sample(1, 0, 1024);
        ADD_FAILURE() << "accepted";
    } catch (const ZOception::invalid_arguments& e) {
        EXPECT_EQ(e.detail, "sample 1024 is beyond the A-scan of 1024");
    }
}

TEST(Calls, NextAllocatesNothing) {
    DaqStreamConfig config;
    config.image_width = 300;
    DaqStream stream(config);
    stream.InjectFault({FaultKind::REORDER, 700, 1, 2});
    std::vector<uint8_t> buffer(wire::kMaxFrameBytes);
    // One packet is sent before the count is taken, so setup and anything done once on the first
    // call stay out of it. The 20,000 that follow cross many frames and image boundaries.
    stream.Next(buffer);
    const size_t before = test::AllocationCount();
    for (int i = 0; i < 20000; ++i) stream.Next(buffer);
    EXPECT_EQ(test::AllocationCount(), before);
}

}  // namespace
}  // namespace zolvo::sim
