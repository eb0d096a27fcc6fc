// A board reconfigured while it streams (sample byte order, sample type, A-scan length, JPEG
// frames), through the exports: every image is published with the layout of the frames that
// give it its A-scans, and its samples come back as the board sent them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/TurboJpegCodec.h"
#include "tests/engine/api/SessionFeed.h"

namespace zolvo::exports_test {
namespace {

using sim::ByteOrder;
using sim::SampleType;

// The board from the next frame on, as `next` configures it: a generator that continues the
// packet, frame and image counters of `before`. Its first boundary lies `first_boundary`
// A-scans on and carries image counter `image_counter`; A-scans before it belong to image
// `image_counter` - 1.
sim::DaqStreamConfig Continuing(const sim::DaqStream& before, sim::DaqStreamConfig next, uint64_t first_boundary,
                                uint32_t image_counter) {
    next.first_packet_number = before.NextPacketNumber();
    next.first_frame_number = before.CurrentFrame().frame_number + 1;
    next.first_boundary = first_boundary;
    next.first_image_number = image_counter;
    return next;
}

// Where A-scan `ascan` of an image was sent from: the board, its image and A-scan there.
struct Sent {
    const sim::DaqStream* board;
    uint32_t image;
    uint32_t ascan;
};
using Origin = std::function<Sent(uint32_t ascan)>;

SampleType SampleTypeOf(uint32_t data_type) {
    switch (HostOrderType(data_type)) {
        case DATA_U16_LE: return SampleType::U16;
        case DATA_I16_LE: return SampleType::I16;
        case DATA_U32_LE: return SampleType::U32;
        case DATA_I32_LE: return SampleType::I32;
        default: return SampleType::U8;
    }
}

ByteOrder ByteOrderOf(uint32_t data_type) { return IsLittleEndian(data_type) ? ByteOrder::LITTLE : ByteOrder::BIG; }

// The output of a request described by `info`, against what `expected` says each sample
// should be (sample `s` of A-scan `a`), within `tolerance`.
::testing::AssertionResult Holds(const std::vector<uint8_t>& out, const ImageInfo& info,
                                 const std::function<int64_t(uint32_t, uint32_t)>& expected, int64_t tolerance = 0) {
    const SampleType type = SampleTypeOf(info.data_type);
    const ByteOrder order = ByteOrderOf(info.data_type);
    for (uint32_t a = 0; a < info.width; ++a)
        for (uint32_t s = 0; s < info.height; ++s) {
            const int64_t got = testing::SampleAt(out.data(), size_t{a} * info.height + s, type, order);
            const int64_t want = expected(a, s);
            if (std::llabs(got - want) > tolerance)
                return ::testing::AssertionFailure()
                       << "A-scan " << a << " sample " << s << ": got " << got << ", expected " << want;
        }
    return ::testing::AssertionSuccess();
}

int64_t SentValue(const Origin& origin, uint32_t a, uint32_t s) {
    const Sent sent = origin(a);
    return sent.board->Sample(sent.image, sent.ascan, s);
}

// A host that records the numbers of the new-image events of its session.
class NewImages {
public:
    explicit NewImages(SessionHandle handle) { EXPECT_EQ(zoRegisterNewImageCallback(handle, &Record, this), NO_ERROR); }
    bool Got(uint32_t count) {
        return testing::WaitFor([&] {
            std::lock_guard lock(mutex);
            return numbers.size() >= count;
        });
    }
    std::vector<uint32_t> Numbers() {
        std::lock_guard lock(mutex);
        return numbers;
    }

private:
    static void Record(NewImageInfo info, void* user) {
        auto* host = static_cast<NewImages*>(user);
        std::lock_guard lock(host->mutex);
        host->numbers.push_back(info.image_number);
    }
    std::mutex mutex;
    std::vector<uint32_t> numbers;
};

// ---- A new configuration from an image boundary at A-scan 0 of a frame ----

struct Reconfiguration {
    const char* name;
    std::function<void(sim::DaqStreamConfig&)> change;
    uint32_t data_type;  // of the images in the new configuration
    int64_t tolerance;   // JPEG pictures are lossy
    int32_t plane_code;  // of an A-scan plane over images of both configurations
};

const Reconfiguration kReconfigurations[] = {
    {"sample_byte_order", [](sim::DaqStreamConfig& c) { c.sample_order = ByteOrder::LITTLE; }, DATA_U16_LE, 0,
     NO_ERROR},
    {"signed_samples", [](sim::DaqStreamConfig& c) { c.data_format = sim::SampleFormat(SampleType::I16, false); },
     DATA_I16_BE, 0, DATA_FORMAT_CHANGED},
    {"8bit_samples", [](sim::DaqStreamConfig& c) { c.data_format = sim::SampleFormat(SampleType::U8, false); },
     DATA_U8, 0, DATA_FORMAT_CHANGED},
    {"longer_ascans", [](sim::DaqStreamConfig& c) { c.record_length = 2048; }, DATA_U16_BE, 0, NO_ERROR},
    {"jpeg_frames",
     [](sim::DaqStreamConfig& c) {
         c.data_format = sim::SampleFormat(SampleType::U8, true);
         c.jpeg = true;
         c.jpeg_quality = 100;
         c.pattern = sim::SamplePattern::BSCAN;
     },
     DATA_U8, 8, DATA_FORMAT_CHANGED},
};

void PrintTo(const Reconfiguration& c, std::ostream* os) { *os << c.name; }

class ReconfiguredAtABoundaryTest : public ::testing::TestWithParam<Reconfiguration> {};

// Images of 512 A-scans from A-scan 0 of frame 1: image 1 is frames 1 and 2, image 2 frames 3
// and 4; frame 5 comes in the new configuration, and its A-scan 0 closes image 2.
TEST_P(ReconfiguredAtABoundaryTest, TheImageBeforeIsPublishedInItsOwnLayout) {
    const Reconfiguration& c = GetParam();
    FedSession fed(8.0f);
    NewImages events(fed.handle);
    sim::DaqStream before(SmallStream(512, ByteOrder::BIG));
    fed.DeliverImage(before);  // frame 1: starts image 1
    fed.DeliverImage(before);  // frames 2 and 3: image 1
    fed.DeliverFrame(before);  // frame 4
    sim::DaqStreamConfig config = SmallStream(512, ByteOrder::BIG);
    c.change(config);
    if (config.jpeg && !ActiveJpegCodec()) GTEST_SKIP() << "no JPEG codec";
    sim::DaqStream after(Continuing(before, config, 0, 3));
    fed.DeliverImage(after);  // frame 5 closes image 2
    fed.DeliverImage(after);  // frames 6 and 7: image 3
    ASSERT_EQ(fed.NewestImage(), 3u);
    ASSERT_TRUE(events.Got(3));
    EXPECT_EQ(events.Numbers(), (std::vector<uint32_t>{1, 2, 3}));

    ImageInfo info{};
    ASSERT_EQ(zoGetImageInfo(fed.handle, 2, &info), NO_ERROR);
    EXPECT_EQ(info.image_number, 2u);
    EXPECT_EQ(info.width, 512u);
    EXPECT_EQ(info.height, 512u);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U16_BE});
    EXPECT_EQ(info.data_bytes, 512u * 512u * 2u);
    std::vector<uint8_t> out(info.data_bytes);
    ASSERT_EQ(zoRequestImage(fed.handle, 2, HostRequest(), info.data_bytes, out.data(), &info), NO_ERROR);
    EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) { return before.Sample(2, a, s); }));
    ImageSpan first{}, second{};
    ASSERT_EQ(zoRequestImagePointer(fed.handle, 2, &info, &first, &second), NO_ERROR);
    EXPECT_EQ(first.bytes + second.bytes, out.size());

    // The image after it is all in the new configuration.
    ASSERT_EQ(zoGetImageInfo(fed.handle, 3, &info), NO_ERROR);
    EXPECT_EQ(info.width, 512u);
    EXPECT_EQ(info.height, after.AscanLength());
    EXPECT_EQ(info.data_type, c.data_type);
    out.assign(size_t{info.width} * info.height * uint32_t(after.BytesPerSample()), 0);
    ASSERT_EQ(zoRequestImage(fed.handle, 3, HostRequest(), static_cast<uint32_t>(out.size()), out.data(), &info),
              NO_ERROR);
    EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) { return after.Sample(3, a, s); }, c.tolerance));

    // A-scan 100 of each image, in image 1's type: lines of another byte order are turned to
    // it; lines of another sample type cannot be part of the plane.
    std::vector<uint8_t> plane(3 * 512 * 2);
    ImageInfo lines{};
    const int32_t code = zoRequestCutPlane(fed.handle, 100, ZO_CUT_PLANE_ASCAN, HostRequest(),
                                           static_cast<uint32_t>(plane.size()), plane.data(), &lines.data_type,
                                           &lines.width, &lines.height);
    ASSERT_EQ(code, c.plane_code);
    if (code == DATA_FORMAT_CHANGED) {
        EXPECT_EQ(LastDetail(), "image 3 differs from the plane in sample type");
    }
    if (code != NO_ERROR) return;
    EXPECT_EQ(lines.data_type, uint32_t{DATA_U16_BE});
    ASSERT_EQ(lines.width, 3u);
    EXPECT_TRUE(Holds(plane, lines, [&](uint32_t line, uint32_t s) {
        return line < 2 ? before.Sample(line + 1, 100, s) : after.Sample(3, 100, s);
    }));
}

INSTANTIATE_TEST_SUITE_P(Changes, ReconfiguredAtABoundaryTest, ::testing::ValuesIn(kReconfigurations),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A new byte order inside an image ----

struct ByteOrderChange {
    const char* name;
    ByteOrder before;
    ByteOrder after;
};

void PrintTo(const ByteOrderChange& c, std::ostream* os) { *os << c.name; }

class ByteOrderInsideAnImageTest : public ::testing::TestWithParam<ByteOrderChange> {};

// Images of 768 A-scans: image 1 is frames 1 to 3; image 2 is frames 4 and 5 in the first byte
// order and frame 6 in the other; frame 7 closes it.
TEST_P(ByteOrderInsideAnImageTest, TheImageIsPublishedAndReadsAsTheBoardSentIt) {
    const ByteOrderChange& c = GetParam();
    FedSession fed(8.0f);
    sim::DaqStream before(SmallStream(768, c.before));
    fed.DeliverImage(before);
    fed.DeliverImage(before);  // image 1
    fed.DeliverFrame(before);  // frame 5
    sim::DaqStream after(Continuing(before, SmallStream(768, c.after), 256, 3));
    fed.DeliverImage(after);  // frames 6 and 7: image 2
    ASSERT_EQ(fed.NewestImage(), 2u);
    const Origin image2 = [&](uint32_t a) { return a < 512 ? Sent{&before, 2, a} : Sent{&after, 2, a - 512}; };
    const Origin image1 = [&](uint32_t a) { return Sent{&before, 1, a}; };

    ImageInfo info{};
    ASSERT_EQ(zoGetImageInfo(fed.handle, 2, &info), NO_ERROR);
    EXPECT_EQ(info.width, 768u);
    // The image has its start frame's type.
    const uint32_t type = c.before == ByteOrder::BIG ? DATA_U16_BE : DATA_U16_LE;
    EXPECT_EQ(info.data_type, type);
    std::vector<uint8_t> out(info.data_bytes);
    const auto request = [&](const ::RequestPrefs& prefs) {
        return zoRequestImage(fed.handle, 2, prefs, static_cast<uint32_t>(out.size()), out.data(), &info);
    };

    ASSERT_EQ(request(HostRequest()), NO_ERROR);
    EXPECT_EQ(info.data_type, type);
    EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) { return SentValue(image2, a, s); }));
    // 8 bits by shift and through table 1 (the high byte): the same values.
    for (int16_t shift : {int16_t{8}, int16_t{-1}}) {
        SCOPED_TRACE(shift);
        ASSERT_EQ(request(HostRequest(shift)), NO_ERROR);
        EXPECT_EQ(info.data_type, uint32_t{DATA_U8});
        EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) { return SentValue(image2, a, s) >> 8; }));
    }
    // Averaged with image 1; only little-endian images are averaged.
    ASSERT_EQ(request(HostRequest(0, 2)), NO_ERROR);
    if (c.before == ByteOrder::LITTLE) {
        EXPECT_EQ(info.data_type, uint32_t{DATA_U16_LE});
        EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) {
            return (SentValue(image2, a, s) + SentValue(image1, a, s)) / 2;
        }));
    } else {
        EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) { return SentValue(image2, a, s); }));
    }
    // The ring holds the image in two byte orders: no pointer into it reads as the image's type.
    ImageSpan first{}, second{};
    EXPECT_EQ(zoRequestImagePointer(fed.handle, 2, &info, &first, &second), DATA_INCOMPLETE);
    EXPECT_EQ(zoRequestImagePointer(fed.handle, 1, &info, &first, &second), NO_ERROR);
    EXPECT_EQ(first.bytes, info.data_bytes);

    // One A-scan of each image, in the first image's byte order.
    std::vector<uint8_t> plane(2 * 512 * 2);
    uint32_t plane_type = 0, lines = 0, samples = 0;
    ASSERT_EQ(zoRequestCutPlane(fed.handle, 600, ZO_CUT_PLANE_ASCAN, HostRequest(), static_cast<uint32_t>(plane.size()),
                                plane.data(), &plane_type, &lines, &samples),
              NO_ERROR);
    ASSERT_EQ(lines, 2u);
    ImageInfo plane_info{};
    plane_info.data_type = plane_type;
    plane_info.width = lines;
    plane_info.height = samples;
    EXPECT_TRUE(Holds(plane, plane_info,
                      [&](uint32_t line, uint32_t s) { return SentValue(line == 0 ? image1 : image2, 600, s); }));
}

INSTANTIATE_TEST_SUITE_P(Orders, ByteOrderInsideAnImageTest,
                         ::testing::Values(ByteOrderChange{"little_then_big", ByteOrder::LITTLE, ByteOrder::BIG},
                                           ByteOrderChange{"big_then_little", ByteOrder::BIG, ByteOrder::LITTLE}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Image numbers of the upper half of the 32-bit counter ----

// Images of one frame each from image 2^31 on: they average, and name themselves, as the
// unsigned counters they are. The board then doubles its A-scan length at a boundary.
TEST(ImageNumbers, ImagesFromTwoToThe31stOnAverageAndAreNamedUnsigned) {
    constexpr uint32_t kFirst = 0x80000000u;
    FedSession fed(8.0f);
    sim::DaqStreamConfig config = SmallStream(256);
    config.first_image_number = kFirst;
    sim::DaqStream before(config);
    for (int i = 0; i < 4; ++i) fed.DeliverImage(before);  // images 2^31 to 2^31 + 2
    ASSERT_EQ(fed.NewestImage(), kFirst + 2);

    ImageInfo info{};
    ASSERT_EQ(zoGetImageInfo(fed.handle, 0, &info), NO_ERROR);
    EXPECT_EQ(info.image_number, kFirst + 2);
    std::vector<uint8_t> out(256 * 512 * 2);
    ASSERT_EQ(zoRequestImage(fed.handle, 0, HostRequest(0, 3), static_cast<uint32_t>(out.size()), out.data(), &info),
              NO_ERROR);
    EXPECT_EQ(info.image_number, kFirst + 2);
    EXPECT_TRUE(Holds(out, info, [&](uint32_t a, uint32_t s) {
        int64_t sum = 0;
        for (uint32_t n = kFirst; n <= kFirst + 2; ++n) sum += before.Sample(n, a, s);
        return sum / 3;
    }));

    sim::DaqStreamConfig longer = SmallStream(256);
    longer.record_length = 2048;
    sim::DaqStream after(Continuing(before, longer, 0, kFirst + 4));
    fed.DeliverImage(after);  // closes image 2^31 + 3, the last of 512 samples per A-scan
    fed.DeliverImage(after);  // image 2^31 + 4, of 1,024
    ASSERT_EQ(fed.NewestImage(), kFirst + 4);
    out.assign(256 * 1024 * 2, 0);
    EXPECT_EQ(zoRequestImage(fed.handle, 0, HostRequest(0, 2), static_cast<uint32_t>(out.size()), out.data(), &info),
              DATA_FORMAT_CHANGED);
    EXPECT_EQ(LastDetail(), "image 2147483651 differs from the average in sample type or A-scan length");
}

}  // namespace
}  // namespace zolvo::exports_test
