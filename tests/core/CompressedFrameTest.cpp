/*
 * Checks rendering of JPEG frames whose stream arrives as 1024-byte packets in a ring. The fixture
 * compresses a known picture, places its packets in the ring in one piece or across the ring's
 * end, and keeps TurboJPEG's own decode at four scales as the reference. Renders are compared with
 * that reference byte by byte, because JPEG loss rules out an exact match with the picture itself.
 * A codec must be made active before rendering; it is shared by the whole process, so tests set
 * and clear it. The other tests cover failures, pictures of a wrong size, two threads at once and
 * work without a codec.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/CompressedFrame.h"
#include "core/DataType.h"
#include "core/TurboJpegCodec.h"
#include "tests/core/JpegPictures.h"
#include "tests/core/PacketRing.h"

namespace zolvo {
namespace {

using test::Failure;
using test::JpegPictures;
using test::PacketRing;
using test::Window;

constexpr int kWidth = CompressedFrame::kPictureWidth;
constexpr int kHeight = CompressedFrame::kPictureHeight;
// One byte per sample at full size, which is also the number of bytes a full 8-bit render must
// fill.
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight;

// Rounds up, so the last packet may be partly filled: 1024 bytes need one packet and 1025 need
// two.
uint32_t PacketsFor(const std::vector<uint8_t>& jpeg) { return static_cast<uint32_t>((jpeg.size() + 1023) / 1024); }

void Send(PacketRing& ring, uint32_t first, const std::vector<uint8_t>& jpeg) { ring.ReceiveStream(first, jpeg); }

// Buffers are filled with the canary beforehand, so a changed byte from the given position on
// shows a write that should not have happened.
bool Untouched(const std::vector<uint8_t>& bytes, size_t from, uint8_t canary = 0xCC) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [=](uint8_t b) { return b == canary; });
}

class CompressedFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        codec = std::make_shared<TurboJpegCodec>();
        SetActiveJpegCodec(codec);
        picture = JpegPictures::Picture(kWidth, kHeight);
        jpeg = pictures.Compress(picture, kWidth, kHeight);
        // Index d is the downsampling exponent: decoded[d] is the picture with both sides divided
        // by 2^d.
        for (int d = 0; d <= 3; ++d) decoded[d] = pictures.Decompress(jpeg, kWidth, kHeight, d);
    }
    // Without this the codec would stay active for later tests, including those that expect none.
    void TearDown() override { SetActiveJpegCodec(nullptr); }

    // The frame in one piece, from packet 3 on.
    std::unique_ptr<CompressedFrame> Unwrapped() {
        Send(ring, 3, jpeg);
        return ring.JpegFrame(1, 3, PacketsFor(jpeg));
    }
    // The frame with its last three payloads at the start of the ring.
    std::unique_ptr<CompressedFrame> Wrapped() {
        // Packet 4 * slots falls on the first slot again. If the stream needs 50 packets, first is
        // 512 - 47 = 465, so packets 465..511 end the ring and 512..514 lie at its start. The
        // stream must need more than three packets and no more than the ring has slots.
        const uint32_t first = 4 * ring.slots - (PacketsFor(jpeg) - 3);
        Send(ring, first, jpeg);
        return ring.JpegFrame(2, first, PacketsFor(jpeg));
    }

    std::shared_ptr<TurboJpegCodec> codec;
    JpegPictures pictures;
    PacketRing ring{128};
    std::vector<uint8_t> picture, jpeg, decoded[4];
};

TEST_F(CompressedFrameTest, AWholeFrameDecodesStraightIntoTheOutputWithinJpegLoss) {
    const auto frame = Unwrapped();
    ASSERT_TRUE(frame->contiguous);
    // The 64 extra bytes catch a decoder that writes past the frame.
    std::vector<uint8_t> out(kFrameBytes + 64, 0xCC);
    void* end = frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, kWidth));
    EXPECT_EQ(end, out.data() + kFrameBytes);
    EXPECT_TRUE(std::equal(decoded[0].begin(), decoded[0].end(), out.begin()));
    EXPECT_TRUE(Untouched(out, kFrameBytes));
    int worst = 0;
    for (size_t i = 0; i < kFrameBytes; ++i) worst = std::max(worst, std::abs(int{out[i]} - int{picture[i]}));
    // Against the source picture a difference of up to 6 gray levels is allowed as compression
    // loss. The exact comparison above is with the reference decode.
    EXPECT_LE(worst, 6);
}

// The A-scan range includes from and leaves out to, so 10 and 20 stand for A-scans 10..19.
struct DecodeCase {
    const char* name;
    int32_t mode, type, from, to;
    RequestPrefs request;
};

// Every render is the 8-bit rendering of TurboJPEG's own decode at the request's scale.
TEST_F(CompressedFrameTest, PartsConversionsAndReducedSizesMatchTheWholeDecode) {
    const DecodeCase cases[] = {
        {"A-scans 10..19, samples 100..299", RENDER_COPY, DATA_U8, 10, 20, Window(100, 200)},
        {"shifted to 8 bits", RENDER_OFFSET_SHIFT, DATA_U8, 10, 20, Window(100, 200, 2, 10)},
        {"widened to 16 bits", RENDER_COPY, DATA_U16_LE, 0, 256, Window(0, kWidth)},
        {"added to 16 bits", RENDER_ACCUMULATE, DATA_U16_LE, 30, 40, Window(0, kWidth)},
        {"half size", RENDER_COPY, DATA_U8, 0, 256, Window(0, kWidth, 0, 0, 1)},
        {"half size from an odd A-scan", RENDER_COPY, DATA_U8, 3, 9, Window(100, 200, 0, 0, 1)},
        {"quarter size", RENDER_COPY, DATA_U8, 0, 256, Window(0, kWidth, 0, 0, 2)},
        {"quarter size, part", RENDER_OFFSET_SHIFT, DATA_U8, 5, 250, Window(7, 901, 1, 0, 2)},
        {"eighth size", RENDER_COPY, DATA_U8, 0, 256, Window(0, kWidth, 0, 0, 3)},
    };
    // One frame serves all cases in turn, so a wrapped frame must also render correctly again
    // after its last payloads have been moved.
    for (const bool wrapped : {false, true}) {
        const auto frame = wrapped ? Wrapped() : Unwrapped();
        for (const DecodeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wrapped ? ", wrapped" : ""));
            const int d = c.request.jpeg_downsample;
            const int width = kWidth >> d;
            // Both ends round up, so a reduced row r belongs to the range exactly when A-scan r *
            // 2^d does. At half size A-scans 3..8 give rows 2..4, which stand for A-scans 4, 6 and
            // 8. Neighbouring ranges therefore neither repeat a row nor skip one.
            const int first_row = (c.from + (1 << d) - 1) >> d, end_row = (c.to + (1 << d) - 1) >> d;
            // Columns round down, start and count each on its own: at quarter size, first column 7
            // and count 901 become 1 and 225.
            const int first_column = c.request.first_column >> d, columns = c.request.column_count >> d;
            const size_t bytes = RenderElementBytes(c.type);
            const size_t n = static_cast<size_t>(end_row - first_row) * columns;
            // The fill of 0x03 gives 16-bit elements a starting value of 0x0303, or 771, so
            // accumulating differs visibly from copying. The eight spare elements catch writes
            // past the end.
            std::vector<uint8_t> out((n + 8) * bytes, 0x03);
            std::vector<uint8_t> expected = out;
            for (int r = first_row, j = 0; r < end_row; ++r) {
                for (int col = first_column; col < first_column + columns; ++col, ++j) {
                    const uint8_t s = decoded[d][static_cast<size_t>(r) * width + col];
                    if (c.type == DATA_U8) {
                        // The offset is subtracted before the shift, and the result is then
                        // limited to 0..255. With offset 10 and shift 2 a sample of 100 becomes
                        // 22, while a sample of 4 becomes -2 and is stored as 0.
                        expected[j] = c.mode == RENDER_COPY
                                          ? s
                                          : static_cast<uint8_t>(std::clamp(
                                                (int{s} - c.request.to8bit_offset) >> c.request.to8bit_shift, 0, 255));
                    } else {
                        uint16_t e;
                        // The buffer holds bytes, so 16-bit elements are read and written through
                        // memcpy, which needs no alignment and breaks no aliasing rule.
                        std::memcpy(&e, &expected[2 * j], 2);
                        e = static_cast<uint16_t>(c.mode == RENDER_COPY ? s : e + s);
                        std::memcpy(&expected[2 * j], &e, 2);
                    }
                }
            }
            void* end = frame->RenderAScans(c.mode, out.data(), c.type, c.from, c.to, c.request);
            EXPECT_EQ(end, out.data() + n * bytes);
            // The whole buffers are compared, so the spare elements must still hold their fill.
            EXPECT_TRUE(out == expected);
        }
    }
}

TEST_F(CompressedFrameTest, AWrappedFrameMovesItsLastPayloadsBehindTheRing) {
    const auto frame = Wrapped();
    ASSERT_FALSE(frame->contiguous);
    std::vector<uint8_t> out(kFrameBytes, 0);
    frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, kWidth));
    EXPECT_TRUE(out == decoded[0]);
    const size_t moved_from = size_t{PacketsFor(jpeg) - 3} * 1024;
    // The payloads from the ring's start are expected directly behind its end, which makes the
    // stream contiguous for the decoder. Only the bytes of the JPEG are compared, because the last
    // payload need not be full.
    EXPECT_EQ(std::memcmp(ring.RingEnd(), jpeg.data() + moved_from, jpeg.size() - moved_from), 0);
}

TEST_F(CompressedFrameTest, FailuresComeBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        // Frames are made inside the loop because some cases damage the ring, and the next case
        // has to send its packets anew.
        std::function<std::unique_ptr<CompressedFrame>()> make;
        RequestPrefs request;
        ZoErrorMessage expected;
    };
    // Packet 5 is the third payload of a frame that starts at packet 3, so the gap lies inside the
    // stream.
    auto with_missing_packet = [&] {
        Send(ring, 3, jpeg);
        ring.Drop(5);
        return ring.JpegFrame(1, 3, PacketsFor(jpeg));
    };
    auto without_stream = [&] {
        auto frame = Unwrapped();
        frame->SetData(nullptr);
        return frame;
    };
    // A packet exactly one ring length later lands in the slot of the frame's last payload. That
    // is one of the payloads to be moved, so the render must notice that the slot now belongs to a
    // newer packet.
    auto reused_after_wrap = [&] {
        auto frame = Wrapped();
        const uint32_t last = frame->last_packet;
        std::vector<uint8_t> newer(1024, 1);
        ring.Receive(last + ring.slots, newer.data(), PacketRing::kJpegFlag);
        return frame;
    };
    // The junk has the length of the real stream, so every packet is there and only the decoder
    // can find the error.
    auto corrupt = [&] {
        std::vector<uint8_t> junk(jpeg.size(), 0x5A);
        Send(ring, 3, junk);
        return ring.JpegFrame(1, 3, PacketsFor(junk));
    };
    // Exponents up to 3 are decoded elsewhere in these tests, so 4 is the first one refused.
    // Columns 1000..1099 start inside the picture of 1024 but run past its edge.
    const Case cases[] = {
        {"no stream", without_stream, Window(0, kWidth), ZoErrorMessage(DATA_NOT_IN_BUFFER)},
        {"a missing packet", with_missing_packet, Window(0, kWidth), ZoErrorMessage(DATA_INCOMPLETE)},
        {"downsampling by 16", [&] { return Unwrapped(); }, Window(0, kWidth, 0, 0, 4),
         ZOception::invalid_arguments("request preference jpeg_downsample is invalid")},
        {"samples beyond the picture", [&] { return Unwrapped(); }, Window(1000, 100),
         ZOception::invalid_arguments("request columns lie outside the JPEG picture")},
        {"a slot reused after the wrap", reused_after_wrap, Window(0, kWidth), ZoErrorMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = c.make();
        std::vector<uint8_t> out(kFrameBytes, 0xCC);
        const ZoErrorMessage failure =
            Failure([&] { frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, c.request); });
        // An empty expected message marks the reused slot. Its detail names the frame's last
        // packet, which is known only once the frame has been made.
        if (c.expected.code == NO_ERROR)
            EXPECT_EQ(failure, ZoErrorMessage(DATA_NOT_IN_BUFFER, "packet " + std::to_string(frame->last_packet)));
        else
            EXPECT_EQ(failure, c.expected);
        EXPECT_TRUE(Untouched(out, 0));
    }

    std::vector<uint8_t> out(kFrameBytes, 0xCC);
    const auto frame = corrupt();
    const ZoErrorMessage failure =
        Failure([&] { frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, kWidth)); });
    EXPECT_EQ(failure.code, JPEG_DECOMPRESSION_FAILED);
    // Searching backwards from position 0 finds the prefix only at the very start. The rest of the
    // text comes from the library and is left open.
    EXPECT_EQ(failure.detail.rfind("TurboJPEG: ", 0), 0u) << failure.detail;
    EXPECT_TRUE(Untouched(out, 0));

    SetActiveJpegCodec(nullptr);
    EXPECT_EQ(Failure([&] { Unwrapped()->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, kWidth)); }),
              ZoErrorMessage(JPEG_INIT_FAILED));
}

TEST_F(CompressedFrameTest, NoMoreThan200PayloadsAreMovedBehindTheRing) {
    PacketRing big(512);
    std::vector<uint8_t> payload(1024, 0);
    const uint32_t first = 512 - 1;  // one payload before the wrap
    // The first packet takes the last slot of the ring, so all others wrap: 201 packets leave 200
    // to move, which is the limit, and 202 leave 201. The two error codes tell whether the decoder
    // was reached.
    for (const uint32_t count : {201u, 202u}) {
        SCOPED_TRACE(std::to_string(count - 1) + " payloads after the wrap");
        for (uint32_t k = 0; k < count; ++k) big.Receive(first + k, payload.data(), PacketRing::kJpegFlag);
        auto frame = std::make_unique<CompressedFrame>(big.table, big.Slot(first), big.RingEnd());
        big.Complete(*frame, 9, first, count, kWidth);
        std::vector<uint8_t> out(kFrameBytes, 0xCC);
        const ZoErrorMessage failure =
            Failure([&] { frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, kWidth)); });
        // 200 moved payloads of zeros are no picture; 201 are never moved.
        EXPECT_EQ(failure.code, count == 201 ? JPEG_DECOMPRESSION_FAILED : BUFFER_TOO_SMALL);
    }
}

// The picture's size comes from the device: a header that states another size is refused and
// never decoded past the output or the scratch.
TEST_F(CompressedFrameTest, PicturesOfAnotherSizeAreRefused) {
    const struct { int width, height; } sizes[] = {{2048, 256}, {1024, 512}, {512, 256}, {1024, 128}, {256, 1024}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const std::vector<uint8_t> other =
            pictures.Compress(JpegPictures::Picture(size.width, size.height), size.width, size.height);
        PacketRing big(256);
        Send(big, 3, other);
        const auto frame = big.JpegFrame(1, 3, PacketsFor(other));
        // A picture of as many samples as a frame but of another shape cannot be told from a
        // frame when it is decoded straight into the output; it never writes past it either.
        for (const bool whole : {true, false}) {
            // A picture of 256 x 1024 has 262144 samples, just like a frame, so it is tested only
            // with the partial render.
            if (whole && size.width * size.height == kWidth * kHeight) continue;
            std::vector<uint8_t> out(kFrameBytes + 4096, 0xCC);
            // Starting at A-scan 1 makes the render partial, so the picture is decoded into the
            // scratch and not straight into the output.
            const ZoErrorMessage failure = Failure(
                [&] { frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, whole ? 0 : 1, 256, Window(0, kWidth)); });
            EXPECT_EQ(failure.code, JPEG_DECOMPRESSION_FAILED) << failure.detail;
            // A whole render may already have filled the frame's own bytes when the size is
            // refused, so only the bytes behind them are checked. A partial render must leave the
            // entire output alone.
            EXPECT_TRUE(Untouched(out, whole ? kFrameBytes : 0));
        }
    }
}

TEST_F(CompressedFrameTest, SampleCopiesAreRefusedAndSizesAreThoseOfTheDecodedFrame) {
    const auto frame = Unwrapped();
    const ZoErrorMessage refusal =
        ZOception::capability_not_supported("This capability is not supported on compressed data.");
    uint8_t out[16];
    EXPECT_EQ(Failure([&] { frame->CopyAScanSamples(out, 0, 16, 0); }), refusal);
    EXPECT_EQ(Failure([&] { frame->PassThrough(out); }), refusal);
    EXPECT_EQ(frame->GetByteSize(), 262144);
    EXPECT_EQ(frame->GetDataType(), DATA_U8);
    EXPECT_EQ(frame->GetBytesPerSample(), 1);
    // The stream size counts whole payloads of 1024 bytes, even if the JPEG ends inside the last
    // one. The byte size above is that of the decoded picture, 1024 x 256.
    EXPECT_EQ(frame->StreamBytes(), size_t{PacketsFor(jpeg)} * 1024);
}

// Renders on two threads share the codec's scratch and the reserve behind the ring; each must
// still get its own picture.
TEST_F(CompressedFrameTest, ConcurrentRendersOfWrappedFramesEachGetTheirOwnPicture) {
    PacketRing other_ring(128);
    const std::vector<uint8_t> other_jpeg =
        pictures.Compress(JpegPictures::Picture(kWidth, kHeight, 1), kWidth, kHeight);
    const std::vector<uint8_t> other_decoded = pictures.Decompress(other_jpeg, kWidth, kHeight, 0);
    // Only two payloads lie before the ring's end here, so nearly the whole stream has to be
    // moved, while the other frame moves just three payloads.
    const uint32_t other_first = 128 - 2;
    Send(other_ring, other_first, other_jpeg);
    const auto frames = std::array<std::unique_ptr<CompressedFrame>, 2>{
        Wrapped(), other_ring.JpegFrame(3, other_first, PacketsFor(other_jpeg))};
    const std::vector<uint8_t>* expected[2] = {&decoded[0], &other_decoded};
    int wrong[2] = {0, 0};
    // Each thread has its own output and its own counter, so the test itself needs no lock. The
    // counters are read only after both joins.
    auto render = [&](int which) {
        std::vector<uint8_t> out(kFrameBytes);
        for (int round = 0; round < 40; ++round) {
            const bool part = round % 2 == 1;  // through the scratch, else straight into out
            frames[which]->RenderAScans(RENDER_COPY, out.data(), DATA_U8, part ? 1 : 0, 256, Window(0, kWidth));
            // A partial render leaves out A-scan 0, so its output starts one row later in the
            // reference and is one row shorter. The last row of the buffer then still holds data
            // from the round before and is not compared.
            if (!std::equal(out.begin(), out.end() - (part ? kWidth : 0),
                            expected[which]->begin() + (part ? kWidth : 0)))
                ++wrong[which];
        }
    };
    std::thread first(render, 0), second(render, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

// Without the codec library the rest of the image model works; only JPEG decoding is off.
TEST(CompressedFrameWithoutCodec, DecodingIsOffAndRawFramesStillRender) {
    // The path names no library, so the constructor itself must throw, before any codec could be
    // made active.
    EXPECT_EQ(Failure([] { TurboJpegCodec codec("/nonexistent/libturbojpeg.so.0"); }).code, JPEG_LIBRARY_NOT_FOUND);
    SetActiveJpegCodec(nullptr);
    PacketRing ring(64);
    // Payload k is filled with the value k, counted from 0 within the run. Sixteen payloads of
    // 1024 bytes are exactly 256 A-scans of 64 samples, so the render must begin with 0 and end
    // with 15.
    ring.ReceiveRun(1, 16, [](uint32_t k, uint8_t* payload) { std::memset(payload, static_cast<int>(k), 1024); });
    const auto jpeg_frame = ring.JpegFrame(1, 1, 16);
    std::vector<uint8_t> out(kFrameBytes);
    EXPECT_EQ(Failure([&] { jpeg_frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, kWidth)); }),
              ZoErrorMessage(JPEG_INIT_FAILED));
    const auto raw = ring.Frame(DATA_U8, 1, 1, 16, 64);
    raw->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, 64));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[256 * 64 - 1], 15);
}

}  // namespace
}  // namespace zolvo
