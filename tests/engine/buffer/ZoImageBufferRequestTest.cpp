// The read side of the main DAQ's buffer: image lookups, requests into caller memory, pointer
// spans into the ring, frames by number, the data rate and the status counts.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::testing {
namespace {

using sim::ByteOrder;

// A record of 1,024 bytes is one A-scan and fills one packet, so an image of 300 A-scans takes 300
// packets and 307,200 bytes. The buffer sizes and offsets in the tests below follow from this.
// Samples are big-endian unless a test asks otherwise, which matters for averaging.
sim::DaqStreamConfig Mode6(uint32_t image_width, ByteOrder samples = ByteOrder::BIG) {
    sim::DaqStreamConfig config;
    config.record_length = 1024;  // 512 samples of 16 bits: 256 packets per frame
    config.data_format = 0x000C;
    config.image_width = image_width;
    config.sample_order = samples;
    return config;
}

// Image numbers lag the deliveries by one: the first boundary after a start is held, so three
// deliveries leave image 2 as the newest. A lookup above the newest throws at once and does not
// wait for the data.
TEST(ZoImageBufferImages, LookupFailuresNameWhatIsMissing) {
    FedBuffer buffer(4);
    EXPECT_EQ(ThrownBy([&] { buffer->GetImage(0); }).detail, "No images captured during this session.");
    sim::DaqStream stream(Mode6(300));
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    ASSERT_EQ(buffer.GetStatus().image, 2u);
    const Thrown above = ThrownBy([&] { buffer->GetImage(3); });
    EXPECT_EQ(above.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(above.detail, "Image has not been acquired.");
    // Zero asks for the newest image, here number 2. With no image yet, the same request throws,
    // as checked at the start of the test.
    EXPECT_EQ(buffer->GetImage(0)->number, 2);
    EXPECT_EQ(ThrownBy([&] { buffer->FindFrameByNumber(buffer.GetStatus().frame + 1); }).detail,
              "This frame has not been acquired.");
    // A negative frame number resolves to the newest frame and is not a failure.
    EXPECT_EQ(buffer->FindFrameByNumber(-5)->number, buffer.GetStatus().frame);
    // The data format is checked before the destination: a null pointer and zero size still report
    // uncompressed data, not bad arguments.
    EXPECT_EQ(ThrownBy([&] { buffer->CopyCompressedFrame(0, nullptr, 0); }).code, NOT_COMPRESSED_DATA);
}

// Two deliveries are needed for one image, because the first boundary is held. Tests that use the
// fixture therefore start with image 1 as the newest.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        buffer.DeliverImage(stream);
        buffer.DeliverImage(stream);  // image 1: 300 A-scans of 512 16-bit samples
    }
    sim::DaqStream stream{Mode6(300)};
    FedBuffer buffer{4};
};

TEST_F(RequestTest, DestinationsAreChecked) {
    RequestPrefs prefs{};
    // A null destination is refused whatever size is claimed for it.
    EXPECT_EQ(ThrownBy([&] { buffer->RequestImage(1, nullptr, 1 << 20, prefs); }).code, INVALID_ARGUMENTS);
    prefs.request_mode = REQUEST_DISPLAY_ONLY;
    prefs.to8bit_shift = 4;
    std::vector<uint8_t> out(300 * 512 * 2);
    EXPECT_EQ(ThrownBy([&] { buffer->RequestImage(1, out.data(), out.size(), prefs); }).code, DISPLAY_NOT_SETUP);
    // 8-bit output still needs room for the source's 16-bit samples.
    prefs = RequestPrefs{};
    prefs.to8bit_shift = 8;
    // The output would fill only 153,600 bytes, one per sample, but the size check uses the
    // source's 307,200, so 307,199 is refused.
    const Thrown short_by_one = ThrownBy([&] { buffer->RequestImage(1, out.data(), out.size() - 1, prefs); });
    EXPECT_EQ(short_by_one.code, INSUFFICIENT_ALLOCATION);
    EXPECT_EQ(short_by_one.detail, "");
    prefs = RequestPrefs{};
    prefs.to8bit_shift = 8;
    const std::unique_ptr<BaseImage> result = buffer->RequestImage(1, out.data(), out.size(), prefs);
    EXPECT_EQ(result->GetDataType(), DATA_U8);
    // The device's values, not the stored bytes read in host order.
    EXPECT_EQ(out[5], static_cast<uint8_t>(std::min<int64_t>(stream.Sample(1, 0, 5) >> 8, 255)));
}

// Asking for an average of big-endian samples is not an error. The request succeeds and the result
// keeps its big-endian type.
TEST_F(RequestTest, AveragingSkipsBigEndianImages) {
    buffer.DeliverImage(stream);
    RequestPrefs prefs{};
    prefs.average_count = 4;
    std::vector<uint8_t> out(300 * 512 * 2);
    const std::unique_ptr<BaseImage> result = buffer->RequestImage(2, out.data(), out.size(), prefs);
    EXPECT_EQ(result->GetDataType(), DATA_U16_BE);
    EXPECT_TRUE(MatchesStream(*buffer, 2, stream, ByteOrder::BIG));
}

TEST(ZoImageBufferAveraging, LittleEndianImagesAverageTheirPredecessors) {
    sim::DaqStream stream(Mode6(300, ByteOrder::LITTLE));
    FedBuffer buffer(4);
    for (int i = 0; i < 4; ++i) buffer.DeliverImage(stream);  // images 1..3
    RequestPrefs prefs{};
    // The count includes the requested image, so a count of 3 on image 3 takes in images 3, 2 and
    // 1. Image 1 is the oldest there is, which is why four deliveries come first.
    prefs.average_count = 3;
    std::vector<uint8_t> out(300 * 512 * 2);
    buffer->RequestImage(3, out.data(), out.size(), prefs);
    for (uint32_t a : {0u, 150u, 299u})
        for (uint32_t s : {0u, 77u, 511u}) {
            // The sum is held in 64 bits, and the division drops the remainder: samples 3, 3 and 4
            // average to 3.
            const int64_t sum = stream.Sample(3, a, s) + stream.Sample(2, a, s) + stream.Sample(1, a, s);
            // A-scans lie one after another in the output, 512 samples each, so sample 77 of
            // A-scan 150 is at index 76,877.
            EXPECT_EQ(SampleAt(out.data(), size_t(a) * 512 + s, sim::SampleType::U16, ByteOrder::LITTLE), sum / 3)
                << a << "," << s;
        }
}

// Spans of image n concatenated must be the image as a request renders it.
void ExpectSpansHoldImage(FedBuffer& buffer, uint32_t n, bool wraps) {
    ImageSpan first{}, second{};
    const std::shared_ptr<BaseImage> image = buffer->RequestImagePointer(n, &first, &second);
    const uint64_t total = uint64_t(image->width) * image->ascan_length * 2;
    EXPECT_EQ(first.bytes + second.bytes, total);
    // An image in one piece must leave the second span empty. Its address is read only when the
    // image wraps.
    EXPECT_EQ(second.bytes != 0, wraps);
    std::vector<uint8_t> spans(total);
    std::memcpy(spans.data(), reinterpret_cast<const void*>(first.address), first.bytes);
    if (wraps) {
        // The wrapped part continues at the first byte of the packet area, so the two spans joined
        // in order give the image.
        EXPECT_EQ(second.address, reinterpret_cast<uintptr_t>(buffer->PacketArea()));
        std::memcpy(spans.data() + first.bytes, reinterpret_cast<const void*>(second.address), second.bytes);
    }
    std::vector<uint8_t> rendered(total);
    RequestPrefs prefs{};
    buffer->RequestImage(n, rendered.data(), rendered.size(), prefs);
    EXPECT_EQ(spans, rendered);
}

TEST(ZoImageBufferPointers, OneSpanForAnImageInOnePieceTwoForOneThatWraps) {
    sim::DaqStream stream(Mode6(300));
    FedBuffer buffer(1);  // 1,024 slots: every fourth frame ends at the ring's end
    buffer.DeliverImage(stream);
    bool saw_wrapped = false, saw_whole = false;
    // Each image is checked before the next is delivered, since 1,024 slots hold only about three
    // images of 300 packets. Twelve images go round the ring more than three times, which brings
    // up both the whole and the wrapped case.
    for (uint32_t n = 1; n <= 12; ++n) {
        buffer.DeliverImage(stream);
        const std::shared_ptr<BaseImage> image = buffer->GetImage(n);
        const auto data = reinterpret_cast<uintptr_t>(image->GetData());
        // The ring's end is exclusive: an image whose last byte is the ring's last byte is still
        // in one piece, hence the strict comparison.
        const bool wraps = data + uint64_t(image->width) * 512 * 2 > reinterpret_cast<uintptr_t>(buffer->RingEnd());
        EXPECT_EQ(image->contiguous, !wraps) << n;
        ExpectSpansHoldImage(buffer, n, wraps);
        (wraps ? saw_wrapped : saw_whole) = true;
    }
    EXPECT_TRUE(saw_wrapped);
    EXPECT_TRUE(saw_whole);
}

struct RateCase {
    const char* name;
    uint32_t packets;  // delivered, numbered from 1
    uint32_t dropped;  // a packet not sent, 0 for none
    bool stamped;      // capture times 10 us apart
    double rate;       // Mbit/s, or
    const char* failure;
};

const RateCase kRateCases[] = {
    {"too_few_packets", 10000, 0, true, 0, "Not enough packets captured for data rate estimation."},
    {"ten_thousand_packets_in_a_tenth_of_a_second", 10001, 0, true, 840.0, nullptr},
    {"no_capture_times", 10001, 0, false, 0, "Timestamp info unavailable."},
    // The packet 10,000 before the newest never came: there is no stamp to measure from.
    {"far_end_dropped", 10003, 3, true, 0, "Not enough packets captured for data rate estimation."},
};

class RateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTest, OverTheLastTenThousandPackets) {
    const RateCase& c = GetParam();
    FedBuffer buffer(16);  // more slots than the packets measured over
    sim::DaqStream stream(Mode6(0));
    if (c.dropped) stream.InjectFault({sim::FaultKind::DROP, c.dropped, 1, 0});
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
    while (stream.NextPacketNumber() <= c.packets) {
        const uint32_t n = stream.NextPacketNumber();
        // Seconds and microseconds: packet 1 gets {0, 10} and packet 10,001 gets {0, 100010},
        // exactly 100,000 us later. The split carries into seconds at packet 100,000.
        const CaptureTime time{n / 100000, (n % 100000) * 10};
        const size_t length = stream.Next(datagram);
        buffer.Push(datagram.data(), length, true, c.stamped ? &time : nullptr);
        if (n % 2048 == 0) buffer.Settle();
    }
    // The queue has to be emptied before the pause below, because a paused packet thread takes no
    // records and the newest packets would be missing from the measurement.
    buffer.Settle();
    // Paused, the packet thread counts no empty polls: data stay live while the rate is read.
    const ZoImageBuffer::PacketThreadPause pause(*buffer);
    if (!buffer->IsLiveCapture()) GTEST_SKIP() << "the packet thread idled out before it was paused";
    if (c.failure) {
        const Thrown failure = ThrownBy([&] { buffer->GetDataRate(); });
        EXPECT_EQ(failure.code, DATA_RATE_UNAVAILABLE);
        EXPECT_EQ(failure.detail, c.failure);
    } else {
        EXPECT_DOUBLE_EQ(buffer->GetDataRate(), c.rate);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RateTest, ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// 12,000 packets are more than the measurement needs, so the count is not what prevents a rate.
// Once live capture has ended the answer is 0.0, not an exception.
TEST(ZoImageBufferRate, NoRateOnceDataStop) {
    FedBuffer buffer(16);
    sim::DaqStream stream(Mode6(0));
    buffer.Deliver(stream, 12000);
    ASSERT_TRUE(WaitFor([&] { return !buffer->IsLiveCapture(); }));
    EXPECT_EQ(buffer->GetDataRate(), 0.0);
}

TEST(ZoImageBufferStatus, QueueCountsAndTheReservedValue) {
    FedBuffer buffer(1);
    // The outputs start at 7 so that a zero afterwards proves the call wrote it.
    uint32_t reserved = 7, unrecognised = 7;
    uint64_t used = 7, free = 7;
    buffer->GetStatusAdv(&reserved, &unrecognised, &used, &free);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(unrecognised, 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(free, 50000u);
    sim::DaqStream stream(Mode6(300));
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
    {
        // With the packet thread held, the pushed records stay in the queue and the counts can be
        // compared exactly: 10 used and 49,990 free of 50,000.
        const ZoImageBuffer::PacketThreadPause pause(*buffer);
        for (int i = 0; i < 10; ++i) buffer.Push(datagram.data(), stream.Next(datagram), true);
        std::vector<uint8_t> junk(1092, 0xEE);
        buffer.Push(junk.data(), junk.size(), true);
        buffer->GetStatusAdv(&reserved, &unrecognised, &used, &free);
        // Junk is counted while the packet thread is paused, so it is recognised on arrival. It
        // takes no queue entry, which is why the used count stays at 10.
        EXPECT_EQ(unrecognised, 1u);
        EXPECT_EQ(used, 10u);
        EXPECT_EQ(free, 49990u);
    }
    // The pause ended with the block above. Only now can the queued records be taken, and the
    // newest packet becomes 10.
    buffer.Settle();
    EXPECT_EQ(buffer.GetStatus().packet, 10u);
}

}  // namespace
}  // namespace zolvo::testing
