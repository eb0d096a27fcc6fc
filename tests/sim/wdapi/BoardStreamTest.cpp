// Where the simulated board puts its image triggers, and what its stream looks like to a
// receiver: normal, too-fast and force-triggered images, and lost packets.

#include <gtest/gtest.h>

#include <vector>

#include "sim/wdapi/BoardStream.h"
#include "sim/wdapi/TriggerPlan.h"
#include "tests/sim/WireReader.h"

namespace zolvo::sim::wdapi {
namespace {

constexpr uint64_t kFrame = 256;
constexpr uint64_t kForcedMin = kForcedTriggerFrames * kFrame;  // a host's default trigger time-out

struct Widths {
    uint32_t normal = 0, too_fast = 0, forced = 0;
    uint64_t longest_gap = 0;  // frames without a trigger between two triggers
};

// Classifies the images between successive trigger positions.
Widths Classify(const std::vector<uint64_t>& triggers, uint64_t width) {
    Widths w;
    for (size_t i = 1; i < triggers.size(); ++i) {
        const uint64_t image = triggers[i] - triggers[i - 1];
        w.longest_gap = std::max(w.longest_gap, triggers[i] / kFrame - triggers[i - 1] / kFrame - 1);
        if (image < kFrame)
            ++w.too_fast;
        else if (image > kForcedMin)
            ++w.forced;
        else
            w.normal += image == width;
    }
    return w;
}

std::vector<uint64_t> Plan(uint32_t width, uint32_t forced, uint32_t too_fast, uint64_t first, int images) {
    TriggerPlan plan(width, forced, too_fast);
    std::vector<uint64_t> triggers{first};
    for (int i = 0; i < images; ++i) triggers.push_back(plan.Next(triggers.back()));
    return triggers;
}

TEST(TriggerPlan, TriggersComeEveryWidthUnlessAnOddImageIsDue) {
    EXPECT_EQ(Plan(1024, 0, 0, 128, 4), (std::vector<uint64_t>{128, 1152, 2176, 3200, 4224}));
    EXPECT_EQ(Plan(700, 0, 0, 0, 3), (std::vector<uint64_t>{0, 700, 1400, 2100}));
}

TEST(TriggerPlan, OddImagesComeAsOftenAsAskedAndNeverHideATrigger) {
    struct Case {
        uint32_t width, forced, too_fast;
        uint64_t first;
        Widths expected;  // over 30 images
    } cases[] = {
        {1024, 0, 3, 128, {11, 10, 0, 3}},  // each too-fast image leaves 832 A-scans to the next
        {1024, 4, 0, 128, {16, 0, 7, 23}},  // each forced one leaves 960
        {1024, 2, 3, 128, {1, 10, 10, 23}}, // where both are due, the too-fast one wins
        {512, 0, 1, 64, {0, 15, 0, 0}},     // every other image is what is left of a too-fast one
        {2048, 5, 5, 255, {19, 6, 0, 7}},   // a too-fast image from A-scan 255 of a frame
        {1024, 3, 0, 255, {30, 0, 0, 3}},   // from A-scan 255 no forced trigger fits in its frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.forced << " " << c.too_fast << " " << c.first);
        const std::vector<uint64_t> triggers = Plan(c.width, c.forced, c.too_fast, c.first, 30);
        for (size_t i = 1; i < triggers.size(); ++i)
            ASSERT_GT(triggers[i] / kFrame, triggers[i - 1] / kFrame) << "two triggers in one frame at " << i;
        const Widths w = Classify(triggers, c.width);
        EXPECT_EQ(w.normal, c.expected.normal);
        EXPECT_EQ(w.too_fast, c.expected.too_fast);
        EXPECT_EQ(w.forced, c.expected.forced);
        EXPECT_LT(w.longest_gap, kForcedTriggerFrames) << "a host would see frames without a trigger time out";
        EXPECT_EQ(w.longest_gap, c.expected.longest_gap);
    }
}

// The triggers a receiver sees in the board's stream: the boundary bit and A-scan of each
// frame's first packet.
struct Received {
    std::vector<uint64_t> triggers;
    std::vector<uint32_t> packet_numbers;
};

void Receive(const BoardConfig& config, uint16_t format, size_t packets, Received& r) {
    BoardStream stream(config, format);
    std::vector<uint8_t> slot(1152);
    uint32_t last_frame = ~0u;
    uint64_t frames = 0;
    for (size_t i = 0; i < packets; ++i) {
        ASSERT_EQ(stream.Next(slot), 1092u);
        const test::Header h = test::ReadHeader(slot.data() + 42);
        r.packet_numbers.push_back(h.packet_number);
        if (h.frame_number == last_frame) continue;
        if (last_frame != ~0u) frames += h.frame_number - last_frame;
        last_frame = h.frame_number;
        if (h.status_flags & wire::STATUS_BOUNDARY) r.triggers.push_back(frames * kFrame + h.boundary_ascan);
    }
}

TEST(BoardStream, SendsTheTriggersOfItsPlan) {
    BoardConfig config;
    config.pattern = SamplePattern::INDEX;
    config.image_width = 1024;
    config.force_trigger_every = 4;
    config.too_fast_every = 3;
    Received r;
    ASSERT_NO_FATAL_FAILURE(Receive(config, PipelineModeFormat(7), 256 * 200, r));  // 200 frames, a packet per A-scan
    ASSERT_GE(r.triggers.size(), 20u);
    const std::vector<uint64_t> planned = Plan(1024, 4, 3, 128, static_cast<int>(r.triggers.size()) - 1);
    EXPECT_EQ(r.triggers, planned);
    const Widths w = Classify(r.triggers, 1024);
    EXPECT_GT(w.too_fast, 0u);
    EXPECT_GT(w.forced, 0u);
}

TEST(BoardStream, LosesEveryNthPacket) {
    BoardConfig config;
    config.pattern = SamplePattern::INDEX;
    config.drop_every = 100;
    BoardStream stream(config, PipelineModeFormat(6));
    std::vector<uint8_t> slot(1152);
    uint32_t expected = 1;
    for (int i = 0; i < 1000; ++i) {
        stream.Next(slot);
        if (expected % 100 == 0) ++expected;
        ASSERT_EQ(test::ReadHeader(slot.data() + 42).packet_number, expected) << i;
        ++expected;
    }
    EXPECT_EQ(stream.Dropped(), 10u);
    EXPECT_EQ(stream.Sent(), 1000u);
}

TEST(BoardStream, FollowsThePipelineFieldOfFpgaRegister61) {
    struct Case {
        uint16_t reg;
        uint16_t format;
    } cases[] = {
        {0xC1FC, PipelineModeFormat(1)}, {0x80FE, PipelineModeFormat(2)}, {0x007E, PipelineModeFormat(3)},
        {0x003E, PipelineModeFormat(4)}, {0x001C, PipelineModeFormat(5)}, {0x000C | 0x3E01, PipelineModeFormat(6)},
        {0x0002, PipelineModeFormat(7)}, {0x0000, PipelineModeFormat(8)}, {0x0004, 0xABCD},  // no mode's field
    };
    for (const auto& c : cases) EXPECT_EQ(FormatForPipeline(c.reg, 0xABCD), c.format) << std::hex << c.reg;
}

}  // namespace
}  // namespace zolvo::sim::wdapi
