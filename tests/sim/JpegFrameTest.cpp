// JPEG frames: one grayscale picture of 1,024 x 256 per frame across the frame's payloads,
// decoded here with real TurboJPEG.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "sim/daqstream/DaqStream.h"
#include "tests/sim/WireReader.h"

namespace zolvo::sim {
namespace {

using test::Header;
using test::ReadHeader;

// The defaults stand for a picture not read yet: 0 x 0, no pixels, and a subsampling of -1, which
// cannot equal TJSAMP_GRAY.
struct Picture {
    int width = 0;
    int height = 0;
    int subsampling = -1;
    std::vector<uint8_t> pixels;
};

Picture Decode(const std::vector<uint8_t>& jpeg) {
    // The deleter frees the decompressor on both ways out, the early return included.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    Picture picture;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &picture.width, &picture.height,
                            &picture.subsampling, &colorspace) != 0) {
        ADD_FAILURE() << tjGetErrorStr2(handle.get());
        return picture;
    }
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    // Pitch 0 packs the rows at one byte a pixel, so sample s of a row lies at row * width + s.
    // Decoding ends at the end-of-image marker, so the zeros that pad the last payload do not
    // matter.
    if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), picture.pixels.data(), picture.width, 0,
                      picture.height, TJPF_GRAY, 0) != 0)
        ADD_FAILURE() << tjGetErrorStr2(handle.get());
    return picture;
}

DaqStreamConfig JpegStream(int quality) {
    DaqStreamConfig config;
    config.record_length = 1024;
    config.data_format = 0x8002;  // 8-bit, A-scan = record length
    config.jpeg = true;
    config.jpeg_quality = quality;
    config.pattern = SamplePattern::BSCAN;
    // Not a multiple of the 256 A-scans in a frame, so boundaries wander: A-scan 300 is row 44 of
    // frame 1 and A-scan 600 is row 88 of frame 2, and those pictures hold parts of two images.
    config.image_width = 300;
    return config;
}

// The frame's payloads one after another, as a receiver would put them together.
std::vector<uint8_t> Stream(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> stream;
    // Skips 42 bytes of Ethernet, IPv4 and UDP framing and the 24-byte header, and leaves out the
    // trailer behind the payload.
    for (const auto& d : packets) stream.insert(stream.end(), d.begin() + 42 + 24, d.begin() + 42 + 24 + 1024);
    return stream;
}

class JpegFrames : public ::testing::TestWithParam<int> {};

TEST_P(JpegFrames, DecodeToTheFrameThatWasMeant) {
    const int quality = GetParam();
    DaqStream stream(JpegStream(quality));
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const auto packets = stream.NextFrame();
        const FrameInfo& frame = stream.CurrentFrame();
        ASSERT_EQ(packets.size(), frame.packet_count);
        for (size_t i = 0; i < packets.size(); ++i) {
            const Header h = ReadHeader(test::PacketOf(packets[i]));
            ASSERT_NE(h.status_flags & (1u << 5), 0) << "packet " << i;
            // The index counts from 0 and is the same in each packet of the frame. The packet
            // count itself depends on how far the picture compressed.
            ASSERT_EQ(h.last_packet_index + 1u, packets.size());
            ASSERT_EQ((h.status_flags & test::kLastPacketBit) != 0, i + 1 == packets.size());
        }

        const Picture picture = Decode(Stream(packets));
        // A wrong size must end the test here, because the loops below index 1,024 x 256 pixels.
        ASSERT_EQ(picture.width, 1024);
        ASSERT_EQ(picture.height, 256);
        EXPECT_EQ(picture.subsampling, TJSAMP_GRAY);
        int64_t total_error = 0;
        int worst = 0;
        for (int row = 0; row < 256; ++row) {
            const AscanId id = frame.Ascan(row);
            for (uint32_t s = 0; s < 1024; ++s) {
                const int error = std::abs(picture.pixels[row * 1024u + s] - static_cast<int>(stream.Sample(id.image, id.ascan, s)));
                total_error += error;
                worst = std::max(worst, error);
            }
        }
        const double mean_error = static_cast<double>(total_error) / (1024 * 256);
        // JPEG is lossy, so samples are compared within a tolerance. Single pixels are held to a
        // limit only at quality 100, where quantization is finest.
        EXPECT_LT(mean_error, quality == 100 ? 1.0 : 4.0);
        if (quality == 100) {
            EXPECT_LE(worst, 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Qualities, JpegFrames, ::testing::Values(100, 90),
                         [](const auto& info) { return "Quality" + std::to_string(info.param); });

TEST(JpegFrames, PacketsCarryThePictureThenZeros) {
    DaqStream stream(JpegStream(90));
    const auto packets = stream.NextFrame();
    const std::vector<uint8_t> bytes = Stream(packets);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    // Entropy-coded data stuffs every 0xFF, so the first FF D9 is the end of the picture.
    const uint8_t eoi[] = {0xFF, 0xD9};
    // The search yields the FF of the marker; + 2 makes end the first byte after the picture.
    const auto end = std::search(bytes.begin(), bytes.end(), std::begin(eoi), std::end(eoi)) + 2;
    ASSERT_LE(end, bytes.end());
    const auto picture_bytes = static_cast<size_t>(end - bytes.begin());
    // Rounds up to whole payloads: 1,024 bytes need one packet, 1,025 need two.
    EXPECT_EQ(packets.size(), (picture_bytes + 1023) / 1024);
    EXPECT_TRUE(std::all_of(end, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(JpegFrames, FramesFollowTheStream) {
    DaqStream stream(JpegStream(90));
    const auto first_packets = stream.NextFrame();
    const auto second_packets = stream.NextFrame();
    // The first frame starts at A-scan 0 of image 1 and the second at A-scan 256, so equal pixels
    // would mean the picture had not moved on.
    EXPECT_NE(Decode(Stream(first_packets)).pixels, Decode(Stream(second_packets)).pixels);
    // Packet numbers run on across frames of different sizes.
    EXPECT_EQ(ReadHeader(test::PacketOf(second_packets.front())).packet_number, 1 + first_packets.size());
}

}  // namespace
}  // namespace zolvo::sim
