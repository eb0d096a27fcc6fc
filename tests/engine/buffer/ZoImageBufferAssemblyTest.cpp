// Frames and images assembled from the board's stream: every published image is compared
// sample for sample with what the board sent, across sample types, byte orders, boundaries in
// mid-frame, dropped packets, frame mode, JPEG frames, counter faults and many turns of the ring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/CompressedFrame.h"
#include "core/TurboJpegCodec.h"
#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::testing {
namespace {

using sim::ByteOrder;
using sim::SampleType;

// The tests pair this format with 1,024-byte records, so an A-scan is 512 samples of 2 bytes and
// fills exactly one 1,024-byte payload. A frame of 256 A-scans is then 256 packets, and packet k
// of a frame carries its A-scan k, which the packet arithmetic below relies on.
constexpr uint16_t kMode6 = 0x000C;  // unsigned 16-bit, A-scan = record length / 2

// Fields not set here keep the stream's defaults, which the tests lean on: they compare samples as
// big-endian without setting that order. Anything further has to be changed before the stream is
// constructed from the result.
sim::DaqStreamConfig Config(uint16_t record_length, uint16_t data_format, uint32_t image_width) {
    sim::DaqStreamConfig config;
    config.record_length = record_length;
    config.data_format = data_format;
    config.image_width = image_width;
    return config;
}

// Every image in the table (whose frames are still there) is one a request can be sized for.
void ExpectSoundImages(ZoImageBuffer& buffer) {
    const uint32_t newest = buffer.image_table.Newest();
    // Walks down from the newest number through at most one table's worth of images. The test n >
    // 0 ends the walk when fewer images than slots exist, before the unsigned n could wrap.
    for (uint32_t n = newest; n > 0 && newest - n < buffer.image_table.Size(); --n) {
        try {
            // A number without an image makes the lookup throw, and the empty handler below skips
            // it: gaps are expected after faults, and just the images that can be found are
            // judged.
            const std::shared_ptr<BaseImage> image = buffer.image_table.FindImage(n);
            EXPECT_GT(image->width, 0) << "image " << n;
            // The product is taken in 64 bits so that a corrupt width or length cannot overflow
            // into a small, passing value. The limit is the whole ring, since an image cannot have
            // more sample bytes than the ring has payload bytes.
            EXPECT_LE(uint64_t(image->width) * uint64_t(image->ascan_length) * image->GetBytesPerSample(),
                      buffer.PacketSlots() * 1024)
                << "image " << n;
        } catch (const ZoErrorMessage&) {
        }
    }
}

// The frame-mode image over the newest frame against the board's frame just sent.
::testing::AssertionResult MatchesNewestFrame(ZoImageBuffer& buffer, const sim::DaqStream& stream, ByteOrder order) {
    // The stream must not have moved on since the frame was delivered, because the expected
    // samples are taken from its current frame.
    const sim::FrameInfo& frame = stream.CurrentFrame();
    const size_t bytes = size_t{256} * stream.AscanLength() * stream.BytesPerSample();
    std::vector<uint8_t> out(bytes);
    RequestPrefs prefs{};
    // The number 7 is arbitrary: in frame mode a request gets the image over the newest frame
    // whatever number it names.
    const std::unique_ptr<BaseImage> result = buffer.RequestImage(7, out.data(), bytes, prefs);
    if (result->width != 256) return ::testing::AssertionFailure() << "width " << result->width;
    for (int a = 0; a < 256; ++a)
        for (uint32_t s = 0; s < stream.AscanLength(); ++s) {
            // A frame can straddle a boundary, so column a is translated to the image and A-scan
            // the board counted it as before the sent sample is looked up.
            const sim::AscanId id = frame.Ascan(a);
            const int64_t got = SampleAt(out.data(), size_t(a) * stream.AscanLength() + s, stream.Type(), order);
            if (got != stream.Sample(id.image, id.ascan, s))
                return ::testing::AssertionFailure() << "A-scan " << a << " sample " << s;
        }
    return ::testing::AssertionSuccess();
}

// ---- Streams in order ----

struct StreamCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // just letters, digits and underscores.
    const char* name;
    // Byte order of the packet header fields; the samples have their own order in sample_order,
    // and the table mixes the two.
    ByteOrder header_order;
    bool framed;
    uint16_t record_length;
    uint16_t data_format;
    ByteOrder sample_order;
    uint32_t image_width;
    double megabytes;
    // Images to check after the opening boundary, so the test delivers one more boundary than
    // this.
    uint32_t images;
};

// The last two rows use a 1 MB ring of 1,024 slots so that it is overwritten again and again: 120
// images of 300 one-packet A-scans are 36,000 packets, about 35 turns. No width is below the 256
// A-scans of a frame, so each delivery closes exactly one image.
const StreamCase kStreamCases[] = {
    {"board_16bit_boundaries_mid_frame", ByteOrder::BIG, true, 1024, kMode6, ByteOrder::BIG, 300, 4, 5},
    {"save_file_order_unframed", ByteOrder::LITTLE, false, 1024, kMode6, ByteOrder::BIG, 300, 4, 5},
    {"boundaries_on_frame_starts", ByteOrder::BIG, true, 512, 0x81EC, ByteOrder::BIG, 256, 4, 5},
    {"8bit_two_ascans_per_payload", ByteOrder::BIG, true, 1024, 0x0002, ByteOrder::BIG, 700, 4, 4},
    {"signed_32bit_little_endian_samples", ByteOrder::LITTLE, true, 512, 0x80FE, ByteOrder::LITTLE, 333, 4, 4},
    {"test_pattern", ByteOrder::BIG, true, 1024, 0x1234, ByteOrder::BIG, 500, 4, 4},
    {"ring_turns_many_times", ByteOrder::BIG, true, 1024, kMode6, ByteOrder::BIG, 300, 1, 120},
    {"ring_turns_8bit", ByteOrder::LITTLE, false, 1024, 0x0002, ByteOrder::BIG, 450, 1, 60},
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, EveryImageHoldsWhatTheBoardSent) {
    const StreamCase& c = GetParam();
    sim::DaqStreamConfig config = Config(c.record_length, c.data_format, c.image_width);
    config.header_order = c.header_order;
    config.network_framing = c.framed;
    config.sample_order = c.sample_order;
    sim::DaqStream stream(config);
    FedBuffer buffer(c.megabytes);

    buffer.DeliverImage(stream);  // the first boundary only starts an image
    EXPECT_EQ(buffer.GetStatus().image, 0u);
    for (uint32_t n = 1; n <= c.images; ++n) {
        // Delivery returns after the packet thread has accounted for every push, so the status and
        // the image can be read straight away without another wait.
        buffer.DeliverImage(stream);
        ASSERT_EQ(buffer.GetStatus().image, n);
        // Number 0 asks for the newest image, which must be the one just closed.
        const std::shared_ptr<BaseImage> image = buffer->GetImage(0);
        EXPECT_EQ(image->width, static_cast<int32_t>(c.image_width));
        EXPECT_EQ(image->ascan_length, static_cast<int32_t>(stream.AscanLength()));
        // Every width in the table is at least 256, so this expects false throughout;
        // ForcedAndTooFastImagesArePublished covers the narrow case.
        EXPECT_EQ(image->trigger_too_fast, c.image_width < 256);
        ASSERT_TRUE(MatchesStream(*buffer, n, stream, c.sample_order));
    }
    // An undamaged stream must not trip any check. A refusal or a caught failure that happened to
    // leave the compared images intact would show up only in these counters.
    const ZoImageBuffer::AssemblyCounters counters = buffer->Counters();
    EXPECT_EQ(counters.frames_refused, 0u);
    EXPECT_EQ(counters.images_refused, 0u);
    EXPECT_EQ(counters.failures_caught, 0u);
    EXPECT_EQ(buffer.GetStatus().dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---- Images and boundaries ----

class AssemblyTest : public ::testing::Test {
protected:
    // 16-bit A-scans of 512 samples: 256 packets per frame.
    sim::DaqStream stream{Config(1024, kMode6, 300)};
    // At 1,024 slots per megabyte this is 8,192 slots, or 32 frames of 256 packets, so the images
    // these tests look back at are not overwritten while they run.
    FedBuffer buffer{8};
};

TEST_F(AssemblyTest, ImageNumbersWidthsAndStartsFollowTheBoundaries) {
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    // Boundaries at A-scans 0 and 300: image 1 starts at frame 1 index 0 and ends at frame 2 index 44.
    const auto image = std::dynamic_pointer_cast<ZolvoImage>(buffer->GetImage(1));
    // The start and end positions are read through ZolvoImage, so the cast has to succeed before
    // any of them is checked.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->number, 1);
    EXPECT_EQ(image->start_frame, 1u);
    EXPECT_EQ(image->start_index, 0);
    EXPECT_EQ(image->end_frame, 2u);
    EXPECT_EQ(image->end_index, 44);
    // From index 0 of frame 1 to index 44 of frame 2, the end not included: 256 + 44 = 300.
    EXPECT_EQ(image->width, 300);
    EXPECT_TRUE(image->contiguous);
    // Zero means the image was closed by an ordinary trigger; a forced one stores its closing
    // frame's number here.
    EXPECT_EQ(image->forced_trigger_frame, 0);
    // The header of the closing frame already carries the counter of the image that its boundary
    // starts, so it is one more than the number of the image it completes.
    EXPECT_EQ(image->last_packet_header.image_number, 2u);
    EXPECT_EQ(buffer->FindFrameByNumber(0)->number, 2u);
}

TEST_F(AssemblyTest, ForcedAndTooFastImagesArePublished) {
    struct WidthCase {
        uint32_t width;
        bool forced;
        bool too_fast;
    };
    // The limit is 24 frames of A-scans: 24 x 256 = 6,144 is still an ordinary image and one more
    // is forced. Both start at index 100 of frame 1 and end in frame 25, at index 100 and 101, so
    // the A-scan count decides and not the number of frames. The width 200 is less than one frame.
    for (const WidthCase& c : {WidthCase{6144, false, false}, WidthCase{6145, true, false}, WidthCase{200, false, true}}) {
        SCOPED_TRACE(c.width);
        sim::DaqStreamConfig config = Config(1024, kMode6, c.width);
        config.first_boundary = 100;  // image 1 from A-scan 100 of one frame into a later one
        sim::DaqStream s(config);
        FedBuffer b(16);
        b.DeliverImage(s);
        b.DeliverImage(s);
        ASSERT_EQ(b.GetStatus().image, 1u);
        const auto image = std::dynamic_pointer_cast<ZolvoImage>(b->GetImage(1));
        EXPECT_EQ(image->width, static_cast<int32_t>(c.width));
        EXPECT_EQ(image->forced_trigger_frame, c.forced ? static_cast<int32_t>(image->end_frame) : 0);
        EXPECT_EQ(image->trigger_too_fast, c.too_fast);
        // Even the widest case has just 23 frames without a boundary, frames 2 to 24, one short of
        // the 24 that switch to frame mode.
        EXPECT_FALSE(b->FrameMode());
    }
}

TEST_F(AssemblyTest, AnImageWhoseStartIsLostIsNeverPublished) {
    for (int i = 0; i < 8; ++i) buffer.DeliverImage(stream);  // counters 1..8: images 1..7
    ASSERT_EQ(buffer.GetStatus().image, 7u);
    // The extra 1 is added to the counter's normal step, so that one image number is skipped.
    stream.InjectFault({sim::FaultKind::IMAGE_COUNTER_JUMP, stream.NextPacketNumber(), 1, 1});
    uint32_t counter = 8;
    // The jump need not show at the very next boundary, so images are delivered until the counter
    // fails to step by one. Until then each boundary must publish the image before it, as usual.
    for (;;) {
        buffer.DeliverImage(stream);
        if (stream.CurrentFrame().next_image != counter + 1) break;
        counter = stream.CurrentFrame().next_image;
        ASSERT_EQ(buffer.GetStatus().image, counter - 1);
    }
    const uint32_t jumped = stream.CurrentFrame().next_image;  // e.g. 8 to 10: image 9 cannot find image 8
    ASSERT_EQ(jumped, counter + 2);
    // With counters 8 and then 10, the boundary would close image 9, but no start was recorded
    // under that number. Nothing is published and the newest image stays 7.
    EXPECT_EQ(buffer.GetStatus().image, counter - 1);
    buffer.DeliverImage(stream);  // the next image starts where the unpublished one ended
    ASSERT_EQ(buffer.GetStatus().image, jumped);
    EXPECT_EQ(ThrownBy([&] { buffer->GetImage(jumped - 1); }).detail, "image " + std::to_string(jumped - 1));
    EXPECT_TRUE(MatchesStream(*buffer, jumped, stream, ByteOrder::BIG));
    // One jump costs one refusal: the boundary that could not find its start is counted, and the
    // one after it publishes normally.
    EXPECT_EQ(buffer->Counters().images_refused, 1u);
}

TEST_F(AssemblyTest, DroppedPacketsAreCountedAndReadAsZeros) {
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    // The next frame holds A-scans 512-767; its 11th packet carries A-scan 522, inside image 2.
    const uint32_t dropped = stream.NextPacketNumber() + 10;
    stream.InjectFault({sim::FaultKind::DROP, dropped, 1, 0});
    buffer.DeliverImage(stream);
    ASSERT_EQ(buffer.GetStatus().image, 2u);
    EXPECT_EQ(buffer.GetStatus().dropped, 1u);
    // Number 0 finds the newest frame, here the damaged one, because the boundary at A-scan 600
    // that closes image 2 lies in it.
    EXPECT_EQ(buffer->FindFrameByNumber(0)->missing_packets, 1);
    const std::shared_ptr<BaseImage> image = buffer->GetImage(2);
    EXPECT_FALSE(image->contiguous);

    std::vector<uint8_t> out(size_t(image->width) * 512 * 2);
    RequestPrefs prefs{};
    // A missing packet in mid-frame does not make the request fail with these preferences; its
    // samples are delivered as zeros.
    buffer->RequestImage(2, out.data(), out.size(), prefs);
    int mismatches = 0;
    for (int a = 0; a < image->width; ++a)
        for (uint32_t s = 0; s < 512; ++s) {
            const int64_t got = SampleAt(out.data(), size_t(a) * 512 + s, SampleType::U16, ByteOrder::BIG);
            if (got == stream.Sample(2, a, s)) continue;
            ++mismatches;
            EXPECT_EQ(got, 0);
            // Image 2 starts at A-scan 300, so the lost A-scan 522 is its column 522 - 300 = 222.
            EXPECT_EQ(a, 222);
        }
    // Exactly one A-scan differs, in all 512 samples. The count works because none of the samples
    // sent for it is zero; a zero would match the gap and lower it.
    EXPECT_EQ(mismatches, 512);
    buffer.DeliverImage(stream);
    // Image 3 starts at A-scan 600 of the same damaged frame, behind the lost 522, so it must be
    // complete.
    EXPECT_TRUE(MatchesStream(*buffer, 3, stream, ByteOrder::BIG));
}

TEST_F(AssemblyTest, AFrameWithoutItsLastPacketIsNotBuilt) {
    // A stream of its own replaces the fixture's: at 700 A-scans an image spans whole frames
    // without a boundary, and such a frame can be lost without losing the start or end of an
    // image.
    sim::DaqStream wide(Config(1024, kMode6, 700));
    buffer.DeliverImage(wide);
    buffer.DeliverImage(wide);  // image 1: A-scans 0-699, ends in frame index 2
    // Frame index 3 (frame number 4) has no boundary; its last packet goes missing.
    const uint32_t last_of_frame = wide.NextPacketNumber() + wide.PacketsPerFrame() - 1;
    wide.InjectFault({sim::FaultKind::DROP, last_of_frame, 1, 0});
    buffer.DeliverImage(wide);  // image 2: A-scans 700-1399 over frames 3-6
    // The image is still published, since its start and its closing boundary at A-scan 1400, in
    // frame 6, both arrived. The gap comes to light when the samples are requested.
    ASSERT_EQ(buffer.GetStatus().image, 2u);
    EXPECT_EQ(buffer.GetStatus().dropped, 1u);
    // The detail names the frame looked for and then the newest frame, which is 6 here.
    EXPECT_EQ(ThrownBy([&] { buffer->FindFrameByNumber(4); }).detail, "frame 4/6");
    std::vector<uint8_t> out(700 * 512 * 2);
    RequestPrefs prefs{};
    const Thrown failure = ThrownBy([&] { buffer->RequestImage(2, out.data(), out.size(), prefs); });
    EXPECT_EQ(failure.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(failure.detail, "frame 4/6");
    buffer.DeliverImage(wide);
    // Image 3 begins in frame 6 and so does not touch the lost frame 4.
    EXPECT_TRUE(MatchesStream(*buffer, 3, wide, ByteOrder::BIG));
}

// ---- Frame mode ----

TEST_F(AssemblyTest, TriggerTimeoutEntersFrameModeAndTwoBoundariesLeaveIt) {
    RecordingHost host;
    host.Register(*buffer);
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);  // image 1; its closing frame counts as frame 0 since the boundary
    // Width 0 stops the boundaries while the frames go on, which is what a lost trigger looks like
    // to the buffer.
    stream.SetImageWidth(0);
    // The timeout is left at its default, so these counts pin it down: 23 frames must not switch
    // the mode and the next one must.
    for (int i = 0; i < 23; ++i) buffer.DeliverFrame(stream);
    EXPECT_FALSE(buffer->FrameMode());
    buffer.DeliverFrame(stream);  // the 24th frame without a boundary
    ASSERT_TRUE(buffer->FrameMode());
    EXPECT_TRUE(MatchesNewestFrame(*buffer, stream, ByteOrder::BIG));
    buffer.DeliverFrame(stream);
    // Repeated on a second frame to show that the frame-mode image moves on with each new frame.
    EXPECT_TRUE(MatchesNewestFrame(*buffer, stream, ByteOrder::BIG));
    const std::shared_ptr<BaseImage> frame_image = buffer->GetImage(7);
    // Frame images carry number 0, although 7 was asked for, and name the frame they show in
    // forced_trigger_frame.
    EXPECT_EQ(frame_image->number, 0);
    EXPECT_EQ(frame_image->width, 256);
    EXPECT_EQ(frame_image->forced_trigger_frame, static_cast<int32_t>(stream.CurrentFrame().frame_number));

    stream.SetImageWidth(300);
    // The first boundary after the gap can only start an image, so the mode and the newest image
    // number stay as they were until a second boundary completes it.
    buffer.DeliverImage(stream);  // held: frame mode and nothing pending
    EXPECT_TRUE(buffer->FrameMode());
    EXPECT_EQ(buffer.GetStatus().image, 1u);
    buffer.DeliverImage(stream);
    EXPECT_FALSE(buffer->FrameMode());
    // Read back and not predicted, because the image number follows the board's counter and not a
    // count of published images.
    const uint32_t newest = buffer.GetStatus().image;
    EXPECT_TRUE(MatchesStream(*buffer, newest, stream, ByteOrder::BIG));

    // The callbacks run on a thread of their own, which delivery does not wait for, so the host
    // needs its own wait. The exact count afterwards catches extra calls, such as one for the held
    // boundary.
    ASSERT_TRUE(WaitFor([&] { return host.Images().size() >= 4; }));
    const std::vector<NewImageInfo> images = host.Images();
    ASSERT_EQ(images.size(), 4u);  // image 1, two frames, the image after frame mode
    EXPECT_EQ(images[0].image_number, 1u);
    for (int i : {1, 2}) {
        EXPECT_EQ(images[i].image_number, 0u);
        // Two bytes times 512 samples times the 256 A-scans of a frame, 262,144 bytes; the
        // triggered image below has 300 A-scans and 307,200 bytes.
        EXPECT_EQ(images[i].data_bytes, 2u * 512 * 256);
    }
    EXPECT_EQ(images[3].image_number, newest);
    EXPECT_EQ(images[3].data_bytes, 2u * 512 * 300);
}

TEST_F(AssemblyTest, TriggerTimeoutIsClamped) {
    // Values are held within 2 to 100, shown by one value just outside each end, values inside,
    // and the largest 32-bit number.
    for (auto [set, stored] : {std::pair{1u, 2u}, {2u, 2u}, {50u, 50u}, {101u, 100u}, {0xFFFFFFFFu, 100u}}) {
        buffer->SetTriggerTimeout(set);
        EXPECT_EQ(buffer->TriggerTimeout(), stored) << set;
    }
}

// ---- JPEG frames ----

TEST(JpegAssembly, CompressedFramesBecomeImagesThatDecodeToWhatWasSent) {
    std::shared_ptr<TurboJpegCodec> codec;
    try {
        // The codec's constructor throws when the JPEG library cannot be used. That is a property
        // of the machine and not of the buffer, so the test is skipped.
        codec = std::make_shared<TurboJpegCodec>();
    } catch (const ZoErrorMessage& e) {
        GTEST_SKIP() << "no JPEG codec: " << e.detail;
    }
    // The active codec is shared beyond this test, so it is taken away again at the end.
    SetActiveJpegCodec(codec);
    sim::DaqStreamConfig config = Config(1024, sim::SampleFormat(SampleType::U8, true), 400);
    config.jpeg = true;
    config.jpeg_quality = 100;
    // JPEG is lossy, so the comparison below allows an error. The image-like pattern and the top
    // quality keep that error small enough for a tight limit.
    config.pattern = sim::SamplePattern::BSCAN;
    sim::DaqStream stream(config);
    FedBuffer buffer(1);  // 1,024 slots: the frames wrap round the ring

    buffer.DeliverImage(stream);
    for (uint32_t n = 1; n <= 12; ++n) {
        buffer.DeliverImage(stream);
        ASSERT_EQ(buffer.GetStatus().image, n);
        const std::shared_ptr<BaseImage> image = buffer->GetImage(n);
        ASSERT_TRUE(image->IsCompressed());
        EXPECT_EQ(image->width, 400);
        std::vector<uint8_t> out(400 * 1024);
        RequestPrefs prefs{};
        buffer->RequestImage(n, out.data(), out.size(), prefs);
        int worst = 0;
        for (int a = 0; a < 400; ++a)
            for (uint32_t s = 0; s < 1024; ++s)
                worst = std::max(worst, std::abs(int(out[size_t(a) * 1024 + s]) - int(stream.Sample(n, a, s))));
        // The largest difference over all samples of the image, in 8-bit grey levels. Misplaced or
        // mixed-up frames would be expected to exceed it by far.
        EXPECT_LE(worst, 8) << "image " << n;
        // The ring holds JPEG bytes for these images, so there are no samples a pointer could lead
        // to.
        EXPECT_EQ(ThrownBy([&] { buffer->RequestImagePointer(n, nullptr, nullptr); }).detail,
                  "Pointer access not available for compressed images.");
    }
    // A frame's JPEG bytes come back as the board sent them.
    const std::vector<std::vector<uint8_t>> sent = stream.NextFrame();
    buffer.Deliver(sent, true);
    const std::shared_ptr<BaseFrame> newest = buffer->FindFrameByNumber(0);
    // The number of packets depends on how well the frame compressed, so the expected count comes
    // from the datagrams sent. It must hold before the byte comparison indexes by packet.
    ASSERT_EQ(size_t(newest->packet_count), sent.size());
    std::vector<uint8_t> jpeg(sent.size() * 1024);
    buffer->CopyCompressedFrame(0, jpeg.data(), jpeg.size());
    // Each payload starts 66 bytes into its datagram, behind 42 bytes of network framing and the
    // 24-byte packet header. Payload i must land at byte i x 1024 of the copy.
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(std::memcmp(jpeg.data() + i * 1024, sent[i].data() + 42 + 24, 1024), 0) << "packet " << i;
    // One byte less than the frame needs must be refused outright and not answered with a
    // shortened copy.
    EXPECT_EQ(ThrownBy([&] { buffer->CopyCompressedFrame(0, jpeg.data(), jpeg.size() - 1); }).code,
              INSUFFICIENT_ALLOCATION);
    SetActiveJpegCodec(nullptr);
}

// ---- Corrupt headers ----

struct CorruptCase {
    const char* name;
    sim::FaultKind kind;
    int packet_in_frame;  // of the frame after image 1; -1: its last packet
    // The meaning depends on the kind: a field fault puts this value in the header, while
    // STATUS_FLIP inverts these bits of the status flags.
    int64_t value;
    // The first two name the counter that must rise by one, and UNRECOGNISED means the intake
    // turned the packet away; in all three, image 2 must not appear. NO_IMAGE_THERE leaves the
    // result at this boundary open, so such a case rests on the soundness and recovery checks.
    enum Expect { FRAME_REFUSED, IMAGE_REFUSED, UNRECOGNISED, NO_IMAGE_THERE } expect;
};

// The frame after image 1 holds A-scans 512-767 and the boundary at 600 (index 88).
const CorruptCase kCorruptCases[] = {
    {"packet_count_beyond_the_ring", sim::FaultKind::LAST_PACKET_INDEX, -1, 0xFFFF, CorruptCase::FRAME_REFUSED},
    {"packet_count_short_of_the_frame", sim::FaultKind::LAST_PACKET_INDEX, -1, 9, CorruptCase::FRAME_REFUSED},
    {"packet_count_beyond_the_frame", sim::FaultKind::LAST_PACKET_INDEX, -1, 511, CorruptCase::FRAME_REFUSED},
    {"ascan_length_doubled_by_format", sim::FaultKind::DATA_FORMAT, -1, kMode6 | 0x8000, CorruptCase::FRAME_REFUSED},
    {"sample_size_doubled_by_format", sim::FaultKind::DATA_FORMAT, -1, 0x0006, CorruptCase::FRAME_REFUSED},
    {"record_length_of_another_frame", sim::FaultKind::RECORD_LENGTH, -1, 2048, CorruptCase::FRAME_REFUSED},
    {"record_length_unknown", sim::FaultKind::RECORD_LENGTH, -1, 1000, CorruptCase::UNRECOGNISED},
    {"image_counter_zero", sim::FaultKind::IMAGE_NUMBER, -1, 0, CorruptCase::NO_IMAGE_THERE},
    {"frame_counter_backwards_on_last_packet", sim::FaultKind::FRAME_NUMBER, -1, 1, CorruptCase::IMAGE_REFUSED},
    {"frame_counter_far_ahead", sim::FaultKind::FRAME_NUMBER, -1, 0x7FFFFFFF, CorruptCase::IMAGE_REFUSED},
    {"last_packet_bit_mid_frame", sim::FaultKind::STATUS_FLIP, 40, 0x0002, CorruptCase::NO_IMAGE_THERE},
    {"jpeg_bit_on_raw_frame", sim::FaultKind::STATUS_FLIP, -1, 0x0020, CorruptCase::IMAGE_REFUSED},
    {"packet_counter_far_ahead", sim::FaultKind::PACKET_NUMBER, 100, 0x70000000, CorruptCase::NO_IMAGE_THERE},
};

class CorruptHeaderTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptHeaderTest, IsRefusedAndTheStreamRecovers) {
    const CorruptCase& c = GetParam();
    sim::DaqStream stream(Config(1024, kMode6, 300));
    FedBuffer buffer(4);
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    const uint32_t frame_start = stream.NextPacketNumber();
    // With 256 packets per frame, -1 gives frame_start + 255 and 40 gives frame_start + 40. The
    // start has to be read before the frame is delivered.
    const uint32_t at = c.packet_in_frame < 0 ? frame_start + stream.PacketsPerFrame() - 1 : frame_start + c.packet_in_frame;
    stream.InjectFault({c.kind, at, 1, c.value});
    const ZoImageBuffer::AssemblyCounters before = buffer->Counters();
    buffer.DeliverImage(stream);  // the boundary at A-scan 600 would close image 2
    const ZoImageBuffer::AssemblyCounters after = buffer->Counters();

    switch (c.expect) {
        case CorruptCase::FRAME_REFUSED:
            // Compared with the count taken just before the fault, so exactly one refusal belongs
            // to it.
            EXPECT_EQ(after.frames_refused, before.frames_refused + 1);
            EXPECT_EQ(buffer.GetStatus().image, 1u);
            break;
        case CorruptCase::IMAGE_REFUSED:
            EXPECT_EQ(after.images_refused, before.images_refused + 1);
            EXPECT_EQ(buffer.GetStatus().image, 1u);
            break;
        case CorruptCase::UNRECOGNISED:
            // An absolute count is enough, as the buffer is new and nothing before the fault was
            // damaged.
            EXPECT_EQ(buffer->Intake().UnrecognisedPackets(), 1u);
            EXPECT_EQ(buffer.GetStatus().image, 1u);
            break;
        case CorruptCase::NO_IMAGE_THERE:
            break;
    }
    ExpectSoundImages(*buffer);
    // The stream goes on; within two more boundaries the images are the board's again.
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    ExpectSoundImages(*buffer);
    const uint32_t newest = buffer.GetStatus().image;
    // A lower bound, because a fault may cost an image or change the number it gets. What matters
    // is that images beyond the first appear again and the newest matches the board sample for
    // sample.
    ASSERT_GE(newest, 2u);
    EXPECT_TRUE(MatchesStream(*buffer, newest, stream, ByteOrder::BIG));
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptHeaderTest, ::testing::ValuesIn(kCorruptCases),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

// Faults of every kind at random places: whatever the buffer publishes can be requested into a
// buffer of the size it reports without a byte written past it (the sanitizer builds check the
// reads), and requests fail only with the lookup and completeness codes.
TEST(RandomFaults, NothingPublishedReachesOutsideItsMemory) {
    sim::DaqStream stream(Config(1024, kMode6, 300));
    FedBuffer buffer(1);
    // A fixed seed makes every run inject the same faults, so a failure can be repeated.
    uint64_t seed = 12345;
    const auto next = [&seed](uint64_t bound) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The low bits of this kind of generator repeat after short cycles, so the upper 31 bits
        // are used. The bound must not be zero.
        return (seed >> 33) % bound;
    };
    const sim::FaultKind kinds[] = {
        sim::FaultKind::DROP,          sim::FaultKind::REPEAT,       sim::FaultKind::REORDER,
        sim::FaultKind::FRAME_COUNTER_JUMP, sim::FaultKind::IMAGE_COUNTER_JUMP, sim::FaultKind::PACKET_COUNTER_JUMP,
        sim::FaultKind::DATA_FORMAT,   sim::FaultKind::FRAME_NUMBER, sim::FaultKind::PACKET_NUMBER,
        sim::FaultKind::LAST_PACKET_INDEX, sim::FaultKind::IMAGE_NUMBER, sim::FaultKind::BOUNDARY_ASCAN,
        sim::FaultKind::STATUS_FLIP,   sim::FaultKind::RECORD_LENGTH,
    };
    int served = 0;
    for (int round = 0; round < 150; ++round) {
        // The three faults of a round are aimed at random packets among the 600 delivered next, a
        // little over two frames, so they often meet in one frame or image.
        const uint32_t base = stream.NextPacketNumber();
        for (int f = 0; f < 3; ++f) {
            const sim::FaultKind kind = kinds[next(std::size(kinds))];
            int64_t value = 0;
            switch (kind) {
                case sim::FaultKind::REPEAT: value = int64_t(next(3)); break;
                case sim::FaultKind::REORDER: value = 1 + int64_t(next(3)); break;
                case sim::FaultKind::FRAME_COUNTER_JUMP:
                case sim::FaultKind::IMAGE_COUNTER_JUMP:
                // Counter jumps run from -1000 to 1000, backwards as well as forwards, and may be
                // zero.
                case sim::FaultKind::PACKET_COUNTER_JUMP: value = int64_t(next(2001)) - 1000; break;
                case sim::FaultKind::FRAME_NUMBER:
                case sim::FaultKind::PACKET_NUMBER:
                case sim::FaultKind::IMAGE_NUMBER: value = int64_t(next(0x100000000)); break;
                case sim::FaultKind::RECORD_LENGTH:
                    // Half of the draws are lengths the board really uses. An unknown length is
                    // turned away by the intake, so a plausible one is needed to reach the checks
                    // behind it.
                    value = next(2) ? int64_t(sim::wire::kRecordLengths[next(9)]) : int64_t(next(0x10000));
                    break;
                default: value = int64_t(next(0x10000)); break;
            }
            stream.InjectFault({kind, base + uint32_t(next(600)), 1, value});
        }
        buffer.Deliver(stream, 600);
        // Images are checked in every tenth round, 15 times in all, after the faults of several
        // rounds have piled up.
        if (round % 10 != 9) continue;
        ExpectSoundImages(*buffer);
        const uint32_t newest = buffer.GetStatus().image;
        for (uint32_t n = newest; n > 0 && newest - n < 8; --n) {
            std::shared_ptr<BaseImage> image;
            // A number that was never published, or is already gone, is no failure here; the loop
            // goes on to the next older one.
            if (ThrownBy([&] { image = buffer->GetImage(n); }).code != NO_ERROR) continue;
            const Thrown failure = ThrownBy([&] {
                const size_t bytes = size_t(image->width) * image->ascan_length * image->GetBytesPerSample();
                // The request is told the image's reported size, while 64 marked bytes lie behind
                // it. A write past the end changes a mark instead of going unnoticed.
                std::vector<uint8_t> out(bytes + 64, 0xCD);
                RequestPrefs prefs{};
                buffer->RequestImage(n, out.data(), bytes, prefs);
                for (size_t i = bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "image " << n;
            });
            // JPEG_INIT_FAILED can occur because a status flip may set the JPEG bit on a raw frame
            // while this test installs no codec.
            EXPECT_TRUE(failure.code == NO_ERROR || failure.code == DATA_NOT_IN_BUFFER ||
                        failure.code == DATA_INCOMPLETE || failure.code == JPEG_INIT_FAILED)
                << failure.code << " " << failure.detail;
            served += failure.code == NO_ERROR;
        }
    }
    // Without this the test would also pass if every lookup or request failed. At most 15 x 8 =
    // 120 requests are made.
    EXPECT_GT(served, 5);  // between the faults the stream still delivers whole images
}

TEST_F(AssemblyTest, BoundaryIndexUsesTheLowByteOnly) {
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    const uint32_t last = stream.NextPacketNumber() + stream.PacketsPerFrame() - 1;
    // The true boundary is at index 88, A-scan 512 + 88 = 600. With the high byte set the field
    // reads 0x7758, or 30,552, far outside a frame, yet the image must still be 600 - 300 = 300
    // wide.
    stream.InjectFault({sim::FaultKind::BOUNDARY_ASCAN, last, 1, 0x7700 | 88});
    buffer.DeliverImage(stream);
    ASSERT_EQ(buffer.GetStatus().image, 2u);
    EXPECT_EQ(buffer->GetImage(2)->width, 300);
    EXPECT_TRUE(MatchesStream(*buffer, 2, stream, ByteOrder::BIG));
}

// ---- Shared ownership ----

TEST(ImageLifetime, AnImageHeldByAReaderOutlivesItsSlot) {
    sim::DaqStream stream(Config(1024, kMode6, 300));
    FedBuffer buffer(1);  // 64 image slots, 4 frames of ring
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    const std::shared_ptr<BaseImage> held = buffer->GetImage(1);
    const std::shared_ptr<BaseFrame> frame = buffer->FindFrameByNumber(1);
    // Seventy more images bring the newest to 71, more than the 64 slots, so image 1 loses its
    // place in the table. Their 21,000 packets also overwrite the 1,024 payload slots many times.
    for (int i = 0; i < 70; ++i) buffer.DeliverImage(stream);
    EXPECT_EQ(held->width, 300);  // still the object it was
    EXPECT_EQ(frame->number, 1u);
    // The table no longer finds the image, although the reader's pointer still keeps the object
    // alive.
    EXPECT_EQ(ThrownBy([&] { buffer->GetImage(1); }).detail, "image 1");
    std::vector<uint8_t> out(300 * 512 * 2);
    RequestPrefs prefs{};
    // Holding the image keeps its description but not its samples, which lie in the ring and have
    // been overwritten. Converting it must report that and not return the samples of newer images.
    EXPECT_EQ(ThrownBy([&] { held->Crop(prefs)->Convert(out.data(), out.size(), prefs, buffer->lut_list, 1); }).code,
              DATA_NOT_IN_BUFFER);
}

}  // namespace
}  // namespace zolvo::testing
