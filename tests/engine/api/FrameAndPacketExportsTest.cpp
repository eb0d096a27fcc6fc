// What the ring holds, through the exports: pointer spans (also across the ring's end), cut
// planes, frames, JPEG frames and single packets, checked against what the board sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/TurboJpegCodec.h"
#include "tests/engine/api/SessionFeed.h"

namespace zolvo::exports_test {
namespace {

// Two bytes per sample make 1,024 payload bytes, so an A-scan fills exactly one packet and A-scan
// numbers translate directly into packets.
constexpr uint32_t kLength = 512;           // samples per A-scan, one packet each
constexpr size_t kPayloadOffset = 42 + 24;  // framing and wire header in front of a payload

// The bytes a frame should consist of: from each datagram the 1,024 bytes that start at offset 66,
// joined in the order sent. Each datagram must be at least 1,090 bytes long.
std::vector<uint8_t> PayloadsOf(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& d : datagrams)
        bytes.insert(bytes.end(), d.begin() + kPayloadOffset, d.begin() + kPayloadOffset + 1024);
    return bytes;
}

// A 1 MiB session holds 1,024 packets: images of 300 A-scans, image 4 (packets 901 to 1,200)
// wraps round the end of the ring.
TEST(PointerExports, SpansOfAnImageAcrossTheRingsEndAddUpToItsBytes) {
    // Five images are 1,500 packets for 1,024 slots, so the oldest 476 are overwritten. Image 3
    // (packets 601 to 900) lies in one piece, while image 4 is split in two.
    FedSession fed(1.0f);
    sim::DaqStream stream(SmallStream(300));
    for (int i = 0; i < 5; ++i) fed.DeliverImage(stream);
    ASSERT_EQ(fed.NewestImage(), 4u);
    for (uint32_t n : {3u, 4u}) {
        SCOPED_TRACE(n);
        ImageInfo info{};
        // Starts with values that are not 0, so an unused second span passes only if the export
        // clears it.
        ImageSpan first{1, 1}, second{1, 1};
        ASSERT_EQ(zoRequestImagePointer(fed.handle, n, &info, &first, &second), NO_ERROR);
        EXPECT_EQ(first.bytes + second.bytes, info.data_bytes);
        std::vector<uint8_t> spans(info.data_bytes);
        std::memcpy(spans.data(), reinterpret_cast<const void*>(first.address), first.bytes);
        if (n == 3) {
            EXPECT_EQ(second.address, 0u);
            EXPECT_EQ(second.bytes, 0u);
        } else {
            // Packet n lies in slot n % 1024, so packets 901 to 1,023 fill the ring's tail: 123
            // packets or 125,952 bytes. The other 177 packets start again at slot 0, which is the
            // start of the packet area.
            EXPECT_EQ(first.bytes, (1024u - 901u) * 1024u);
            EXPECT_EQ(second.address, reinterpret_cast<uintptr_t>(fed.Buffer().PacketArea()));
            std::memcpy(spans.data() + first.bytes, reinterpret_cast<const void*>(second.address), second.bytes);
        }
        // The pointer request handed the image out.
        ImageInfo described{};
        EXPECT_EQ(zoGetImageInfo(fed.handle, n, &described), DATA_STALE);
        std::vector<uint8_t> copy(info.data_bytes);
        // Handing out makes the record stale but does not take the image away, so its samples can
        // still be requested as a copy.
        ASSERT_EQ(zoRequestImage(fed.handle, n, HostRequest(), info.data_bytes, copy.data(), &described), NO_ERROR);
        EXPECT_EQ(spans, copy);
        // Compares with what the board sent as well, because the spans and the copy come from the
        // same ring and could be wrong in the same way.
        for (uint32_t a = 0; a < 300; a += 41) EXPECT_EQ(U16At(spans, a * kLength + 3), stream.Sample(n, a, 3));
    }
    // Image 1 has left the ring: its frames are gone.
    ImageInfo info{};
    ImageSpan first{}, second{};
    EXPECT_EQ(zoRequestImagePointer(fed.handle, 1, &info, &first, &second), DATA_NOT_IN_BUFFER);
}

// Four finished images of 300 A-scans, and a fifth still open, in a ring of 8,192 slots, so none
// of them is overwritten.
class CutPlaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 5; ++i) fed.DeliverImage(stream);  // images 1 to 4
    }
    // Offers the whole of `out` and leaves type, lines and samples in the members, where the tests
    // check them after the call.
    int32_t Plane(int32_t index, int32_t plane, const ::RequestPrefs& prefs) {
        return zoRequestCutPlane(fed.handle, index, plane, prefs, static_cast<uint32_t>(out.size()), out.data(), &type,
                                 &lines, &samples);
    }
    sim::DaqStream stream{SmallStream(300)};
    FedSession fed{8.0f};
    // Room for one full image of 16-bit samples, 307,200 bytes, which is the largest plane
    // requested here.
    std::vector<uint8_t> out = std::vector<uint8_t>(300 * kLength * 2);
    uint32_t type = 0, lines = 0, samples = 0;
};

TEST_F(CutPlaneTest, AnAscanPlaneTakesOneAscanOfEveryImage) {
    ASSERT_EQ(Plane(7, ZO_CUT_PLANE_ASCAN, HostRequest()), NO_ERROR);
    EXPECT_EQ(type, uint32_t{DATA_U16_LE});
    // One line per finished image. The fifth image is still open and does not appear.
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(samples, kLength);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t s = 0; s < kLength; s += 31) ASSERT_EQ(U16At(out, i * kLength + s), stream.Sample(i + 1, 7, s));

    ::RequestPrefs window = HostRequest(3);
    window.first_row = 1;  // from image 2
    window.row_count = 2;
    // Columns count samples along the A-scan, so this window covers samples 100 to 149.
    window.first_column = 100;
    window.column_count = 50;
    // 299 is the last A-scan of an image of 300, the highest index that exists.
    ASSERT_EQ(Plane(299, ZO_CUT_PLANE_ASCAN, window), NO_ERROR);
    EXPECT_EQ(type, uint32_t{DATA_U8});
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(samples, 50u);
    // Lines are packed at the width of the window, so out[50] is sample 100 of image 3. Values are
    // shifted by 3 and capped: 2,048 >> 3 is 256 and is stored as 255.
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t s = 0; s < 50; ++s)
            ASSERT_EQ(out[i * 50 + s], std::min<int64_t>(stream.Sample(i + 2, 299, 100 + s) >> 3, 255));
}

TEST_F(CutPlaneTest, AnImagePlaneIsTheImageAndItsIndexIsClamped) {
    struct Case {
        // Counts from 0 while image numbers count from 1, so index 1 is image 2. Values below or
        // above the range give the first or the last image instead of an error.
        int32_t index;
        uint32_t image;
    } cases[] = {{1, 2}, {-5, 1}, {99, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(Plane(c.index, ZO_CUT_PLANE_IMAGE, HostRequest()), NO_ERROR);
        EXPECT_EQ(lines, 300u);
        EXPECT_EQ(samples, kLength);
        for (uint32_t a = 0; a < 300; a += 53) ASSERT_EQ(U16At(out, a * kLength + 9), stream.Sample(c.image, a, 9));
    }
    // A cut plane hands nothing out.
    ImageInfo info{};
    // NO_ERROR and not DATA_STALE, so building a plane from image 4 left it as fresh as before.
    EXPECT_EQ(zoGetImageInfo(fed.handle, 4, &info), NO_ERROR);
}

TEST_F(CutPlaneTest, PlanesTheBufferCannotBuildAreRefused) {
    // An unknown plane is refused by code alone, and the empty detail is part of what is checked.
    EXPECT_EQ(Plane(0, 3, HostRequest()), INVALID_ARGUMENTS);
    EXPECT_EQ(LastDetail(), "");
    // The main DAQ's images are views of frames: no whole-image slots to take depths from.
    EXPECT_EQ(Plane(5, ZO_CUT_PLANE_DEPTH, HostRequest()), CAPABILITY_NOT_SUPPORTED);
    // The plane would need 4 lines of 1,024 bytes, which is 4,096, and only 100 are offered.
    EXPECT_EQ(
        zoRequestCutPlane(fed.handle, 0, ZO_CUT_PLANE_ASCAN, HostRequest(), 100, out.data(), &type, &lines, &samples),
        INSUFFICIENT_ALLOCATION);
    ::RequestPrefs display = HostRequest();
    display.request_mode = ZO_REQUEST_DISPLAY_ONLY;
    EXPECT_EQ(Plane(0, ZO_CUT_PLANE_IMAGE, display), DISPLAY_NOT_SETUP);
    // 1,000 bytes would also be too few, but the null pointer is what gets reported, so it is
    // found before the size is judged.
    EXPECT_EQ(
        zoRequestCutPlane(fed.handle, 0, ZO_CUT_PLANE_IMAGE, HostRequest(), 1000, nullptr, &type, &lines, &samples),
        INVALID_ARGUMENTS);
}

// Big-endian images (as the board sends them by default): an A-scan plane converted to 8 bits
// gives what the image requests give for the same A-scans, the device's values converted.
TEST(CutPlaneExports, BigEndianPlanesConvertAsImageRequestsDo) {
    FedSession fed(8.0f);
    sim::DaqStream stream(SmallStream(300, sim::ByteOrder::BIG));
    for (int i = 0; i < 5; ++i) fed.DeliverImage(stream);  // images 1 to 4
    struct Case {
        int16_t shift;
        uint16_t offset;
        // The conversion written out independently. With shift 4 and offset 100, a value of 1,000
        // gives 900 >> 4 = 56 and one of 99 gives 0. Shift -2 gives the inverted high byte.
        int64_t (*expected)(int64_t value);
    } cases[] = {
        {4, 100, [](int64_t v) { return v < 100 ? 0 : std::min<int64_t>((v - 100) >> 4, 255); }},
        {8, 0, [](int64_t v) { return v >> 8; }},
        {-1, 0, [](int64_t v) { return v >> 8; }},
        {-2, 0, [](int64_t v) { return 255 - (v >> 8); }},
    };
    // The plane needs one line per image and the image request needs all 300 A-scans, hence the
    // different sizes. Both have room for unconverted 16-bit samples.
    std::vector<uint8_t> plane(4 * kLength * 2), image(300 * kLength * 2);
    uint32_t type = 0, lines = 0, samples = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        ::RequestPrefs prefs = HostRequest(c.shift);
        prefs.to8bit_offset = c.offset;
        ASSERT_EQ(zoRequestCutPlane(fed.handle, 7, ZO_CUT_PLANE_ASCAN, prefs, static_cast<uint32_t>(plane.size()),
                                    plane.data(), &type, &lines, &samples),
                  NO_ERROR);
        EXPECT_EQ(type, uint32_t{DATA_U8});
        ASSERT_EQ(lines, 4u);
        ASSERT_EQ(samples, kLength);
        for (uint32_t n = 1; n <= 4; ++n) {
            ImageInfo info{};
            ASSERT_EQ(zoRequestImage(fed.handle, n, prefs, static_cast<uint32_t>(image.size()), image.data(), &info),
                      NO_ERROR);
            for (uint32_t s = 0; s < kLength; ++s) {
                // A-scan 7 starts at 7 * 512 in the converted image, and its counterpart in the
                // plane is line n - 1. The next check then rules out that both requests convert
                // wrongly in the same way.
                ASSERT_EQ(plane[(n - 1) * kLength + s], image[7 * kLength + s]) << "image " << n << " sample " << s;
                ASSERT_EQ(plane[(n - 1) * kLength + s], c.expected(stream.Sample(n, 7, s))) << "image " << n;
            }
        }
    }
    // Unconverted, the plane holds the samples as they were sent, and says so.
    ASSERT_EQ(zoRequestCutPlane(fed.handle, 7, ZO_CUT_PLANE_ASCAN, HostRequest(), static_cast<uint32_t>(plane.size()),
                                plane.data(), &type, &lines, &samples),
              NO_ERROR);
    EXPECT_EQ(type, uint32_t{DATA_U16_BE});
    // Builds each value with the high byte first, so bytes 0x12 and 0x34 are read as 0x1234.
    // Swapped bytes would fail here even if the reported type were right.
    for (uint32_t s = 0; s < kLength; ++s)
        ASSERT_EQ((plane[2 * s] << 8) | plane[2 * s + 1], stream.Sample(1, 7, s)) << s;
}

TEST(FrameExports, AFrameComesBackAsItsPacketsCarriedIt) {
    FedSession fed(8.0f);
    sim::DaqStream stream(SmallStream(300));
    fed.DeliverImage(stream);
    // Kept so that the frame can be compared with its own datagrams. It is also the newest frame
    // once delivered.
    const std::vector<std::vector<uint8_t>> sent = stream.NextFrame();
    fed.Deliver(sent, true);
    const uint32_t newest = fed.NewestFrame();

    uint32_t number = 0, height = 0, width = 0, type = 0, bytes = 0;
    // Frame number 0 asks for the newest frame, and the number actually used comes back in
    // `number`.
    ASSERT_EQ(zoGetFrameInfoAdv(fed.handle, 0, &number, &height, &width, &type, &bytes), NO_ERROR);
    EXPECT_EQ(number, newest);
    // Height is the samples of an A-scan and width the A-scans of a frame: 256 * 512 * 2 gives
    // 262,144 bytes.
    EXPECT_EQ(height, kLength);
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(type, uint32_t{DATA_U16_LE});
    EXPECT_EQ(bytes, 256u * kLength * 2);
    EXPECT_EQ(zoGetFrameInfoAdv(fed.handle, newest + 1, &number, &height, &width, &type, &bytes), DATA_NOT_IN_BUFFER);
    EXPECT_EQ(LastDetail(), "This frame has not been acquired.");

    // One byte short: refused, nothing written.
    std::vector<uint8_t> out(bytes - 1, 0xEE);
    ::PacketHeader header{};
    EXPECT_EQ(zoRequestFrameAdv(fed.handle, 0, out.data(), &header, &height, &width, &type, bytes - 1),
              INSUFFICIENT_ALLOCATION);
    // The 0xEE filling shows that the size is checked before any copying starts, and not when the
    // space runs out.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    out.assign(bytes, 0);
    // A negative number means the newest frame, as 0 does.
    ASSERT_EQ(zoRequestFrameAdv(fed.handle, -3, out.data(), &header, &height, &width, &type, bytes), NO_ERROR);
    EXPECT_EQ(out, PayloadsOf(sent));
    // The header returned is that of the frame's last packet, which here is also the newest packet
    // of the session.
    EXPECT_EQ(header.packet_number, fed.NewestPacket());
    EXPECT_EQ(header.frame_number, newest);
    // The frame was handed out; a JPEG description of it says it is none, after filling.
    EXPECT_EQ(zoGetFrameInfoAdv(fed.handle, newest, &number, &height, &width, &type, &bytes), DATA_STALE);
    uint32_t jpeg_bytes = 0;
    // Cleared so that the check below shows the refused call filling it in again.
    number = 0;
    EXPECT_EQ(zoGetCompressedJPEGInfo(fed.handle, 0, &number, &jpeg_bytes), NOT_COMPRESSED_DATA);
    EXPECT_EQ(number, newest);
    EXPECT_EQ(jpeg_bytes, 256u * 1024);
    EXPECT_EQ(ErrorString(NOT_COMPRESSED_DATA), "Cannot retrieve a compressed JPEG in uncompressed data mode.");
    EXPECT_EQ(zoRequestCompressedJPEG(fed.handle, 0, out.data(), &header, bytes), NOT_COMPRESSED_DATA);
}

TEST(JpegExports, AJpegFramesBytesComeBackAsSentAndAMissingPacketIsReported) {
    FedSession fed(8.0f);
    sim::DaqStreamConfig config = SmallStream(400);
    config.data_format = sim::SampleFormat(sim::SampleType::U8, true);  // 1,024 8-bit samples
    config.jpeg = true;
    sim::DaqStream stream(config);
    fed.DeliverImage(stream);
    fed.DeliverImage(stream);
    const std::vector<std::vector<uint8_t>> sent = stream.NextFrame();
    fed.Deliver(sent, true);
    const uint32_t newest = fed.NewestFrame();

    uint32_t number = 0, jpeg_bytes = 0;
    ASSERT_EQ(zoGetCompressedJPEGInfo(fed.handle, 0, &number, &jpeg_bytes), NO_ERROR);
    EXPECT_EQ(number, newest);
    // The size is counted in whole packets, so it includes whatever follows the end of the JPEG
    // stream in the last one.
    ASSERT_EQ(jpeg_bytes, sent.size() * 1024);
    std::vector<uint8_t> out(jpeg_bytes);
    ::PacketHeader header{};
    EXPECT_EQ(zoRequestCompressedJPEG(fed.handle, 0, out.data(), &header, jpeg_bytes - 1), INSUFFICIENT_ALLOCATION);
    ASSERT_EQ(zoRequestCompressedJPEG(fed.handle, 0, out.data(), &header, jpeg_bytes), NO_ERROR);
    // The payloads come back undecoded, byte for byte, so this test needs no JPEG codec.
    EXPECT_EQ(out, PayloadsOf(sent));
    EXPECT_EQ(out[0], 0xFF);  // a JPEG stream starts with its SOI marker
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_EQ(header.packet_number, fed.NewestPacket());
    EXPECT_EQ(zoGetCompressedJPEGInfo(fed.handle, 0, &number, &jpeg_bytes), DATA_STALE);

    // Pointers into the ring would be JPEG bytes, not samples.
    ImageInfo info{};
    ImageSpan first{}, second{};
    EXPECT_EQ(zoRequestImagePointer(fed.handle, 1, &info, &first, &second), CAPABILITY_NOT_SUPPORTED);
    EXPECT_EQ(ErrorString(CAPABILITY_NOT_SUPPORTED),
              "The requested function is not supported by this system. (Pointer access not available for compressed "
              "images.)");

    // A frame with a packet dropped cannot be handed out as a JPEG.
    stream.InjectFault({sim::FaultKind::DROP, stream.NextPacketNumber() + 3, 1, 0});
    fed.DeliverFrame(stream);
    // The frame is counted although it is incomplete, so the refusal below concerns this frame and
    // not the one before it.
    ASSERT_EQ(fed.NewestFrame(), newest + 1);
    // Twice the usual size is passed as the limit, so a lack of space cannot be the reason for the
    // refusal.
    EXPECT_EQ(zoRequestCompressedJPEG(fed.handle, 0, out.data(), &header, jpeg_bytes * 2), DATA_INCOMPLETE);
    EXPECT_EQ(ErrorString(DATA_INCOMPLETE), "Incomplete or missing data.");
}

// A JPEG frame whose stream keeps its start marker but nothing after it: requests of the frame
// and of the image it is part of fail with TurboJPEG's own reason.
TEST(JpegExports, ACorruptStreamAfterAValidStartMarkerGivesTurboJpegsReason) {
    FedSession fed(8.0f);
    if (!ActiveJpegCodec()) GTEST_SKIP() << "no JPEG codec";
    sim::DaqStreamConfig config = SmallStream(512);
    config.data_format = sim::SampleFormat(sim::SampleType::U8, true);
    config.jpeg = true;
    sim::DaqStream stream(config);
    fed.DeliverImage(stream);  // frame 1 starts image 1
    std::vector<std::vector<uint8_t>> frame = stream.NextFrame();
    // Only the payloads are cleared. Framing and headers stay as sent, so the packets are taken in
    // and numbered normally, and the damage shows only when the frame is decoded.
    for (std::vector<uint8_t>& datagram : frame)
        std::fill(datagram.begin() + kPayloadOffset, datagram.begin() + kPayloadOffset + 1024, uint8_t{0});
    frame.front()[kPayloadOffset] = 0xFF;  // SOI
    frame.front()[kPayloadOffset + 1] = 0xD8;
    fed.Deliver(frame, true);  // frame 2
    fed.DeliverImage(stream);  // frame 3 closes image 1
    ASSERT_EQ(fed.NewestImage(), 1u);

    // 512 A-scans of 1,024 samples of one byte each, enough for the whole image and therefore for
    // the frame.
    std::vector<uint8_t> out(512 * 1024);
    ::PacketHeader header{};
    uint32_t height = 0, width = 0, type = 0;
    ImageInfo info{};
    // Three ways to the decoder: the damaged frame alone, the image that contains it, and that
    // image with a conversion to 8 bits. The braces make the calls run in the order written.
    const int32_t codes[] = {
        zoRequestFrameAdv(fed.handle, 2, out.data(), &header, &height, &width, &type, static_cast<uint32_t>(out.size())),
        zoRequestImage(fed.handle, 1, HostRequest(), static_cast<uint32_t>(out.size()), out.data(), &info),
        zoRequestImage(fed.handle, 1, HostRequest(4), static_cast<uint32_t>(out.size()), out.data(), &info),
    };
    for (const int32_t code : codes) {
        EXPECT_EQ(code, JPEG_DECOMPRESSION_FAILED);
        const std::string detail = LastDetail();
        EXPECT_EQ(detail.rfind("TurboJPEG: ", 0), 0u) << detail;
        // The prefix by itself would tell a host nothing, so some text must follow it.
        EXPECT_GT(detail.size(), std::string("TurboJPEG: ").size());
        // "No error" is TurboJPEG's answer when no failure has been recorded, so finding it would
        // mean that the reason was lost or asked for in the wrong place.
        EXPECT_EQ(detail.find("No error"), std::string::npos) << detail;
    }
    const std::string text = ErrorString(JPEG_DECOMPRESSION_FAILED);
    EXPECT_EQ(text.rfind("JPEG decompression failure. (TurboJPEG: ", 0), 0u) << text;
}

TEST(PacketExports, PacketsByNumberWithTheNewestTheDroppedAndTheOverwritten) {
    FedSession fed(1.0f);  // 1,024 packet slots
    std::vector<uint8_t> payload(1024, 0x11);
    ::PacketHeader header{};
    // 0 asks for the newest packet, and before any capture there is none.
    EXPECT_EQ(zoRequestPacket(fed.handle, 0, payload.data(), &header), DATA_NOT_IN_BUFFER);
    EXPECT_EQ(LastDetail(), "Packets not yet captured during this session.");

    sim::DaqStream stream(SmallStream(300));
    stream.InjectFault({sim::FaultKind::DROP, 20, 1, 0});
    // The dropped packet is missing from this list, so up to packet 19 packet n is at index n - 1.
    // That is why packet 5 is compared with sent[4].
    std::vector<std::vector<uint8_t>> sent = stream.NextImage();
    fed.Deliver(sent, true);
    const uint32_t newest = fed.NewestPacket();
    ASSERT_EQ(zoRequestPacket(fed.handle, 0, payload.data(), &header), NO_ERROR);
    EXPECT_EQ(header.packet_number, newest);
    EXPECT_EQ(std::memcmp(payload.data(), sent.back().data() + kPayloadOffset, 1024), 0);
    ASSERT_EQ(zoRequestPacket(fed.handle, 5, payload.data(), &header), NO_ERROR);
    EXPECT_EQ(header.packet_number, 5u);
    EXPECT_EQ(std::memcmp(payload.data(), sent[4].data() + kPayloadOffset, 1024), 0);

    // A lost packet is not an error: the call succeeds with a payload and header of zeros. The
    // buffers still hold packet 5 at this point, so the zeros must have been written by this call.
    ASSERT_EQ(zoRequestPacket(fed.handle, 20, payload.data(), &header), NO_ERROR);
    EXPECT_TRUE(std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0; }));
    const ::PacketHeader zero{};
    EXPECT_EQ(std::memcmp(&header, &zero, sizeof header), 0);

    // The second number is 2^32 + 5. Cut to 32 bits it would be 5, a packet that is in the buffer,
    // so the range must be checked on the full 64-bit value.
    for (int64_t above : {int64_t{newest} + 1, (int64_t{1} << 32) + 5}) {
        EXPECT_EQ(zoRequestPacket(fed.handle, above, payload.data(), &header), DATA_NOT_IN_BUFFER);
        EXPECT_EQ(LastDetail(), "This packet has not been acquired.");
    }
    fed.DeliverPackets(stream, 1024);  // packet 5's slot now holds packet 1,029 or so
    // Packets 5 and 1,029 share a slot, since 5 + 1,024 = 1,029. The request must notice that the
    // slot now belongs to another packet instead of returning its contents.
    EXPECT_EQ(zoRequestPacket(fed.handle, 5, payload.data(), &header), DATA_NOT_IN_BUFFER);
    // Unlike a packet that was never acquired, an overwritten one is named in the detail, so a
    // host can tell the two cases apart although the code is the same.
    EXPECT_EQ(LastDetail(), "packet 5");
    EXPECT_EQ(ErrorString(DATA_NOT_IN_BUFFER), "Requested data not in buffer. (packet 5)");
}

}  // namespace
}  // namespace zolvo::exports_test
