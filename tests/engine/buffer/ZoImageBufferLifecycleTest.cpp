// The buffer over time: the live-capture flag and the buffer state follow the data and tell
// the host, a resize refuses while data wait or arrive and otherwise starts afresh, and
// readers on other threads keep what they found while the packet thread and resizes go on.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::testing {
namespace {

sim::DaqStreamConfig Mode6(uint32_t image_width) {
    sim::DaqStreamConfig config;
    config.record_length = 1024;
    config.data_format = 0x000C;
    config.image_width = image_width;
    return config;
}

struct StateCase {
    const char* name;
    bool burst;
    uint16_t status_bits;
    int32_t state;
    std::vector<uint32_t> events;
};

const StateCase kStateCases[] = {
    {"plain_data", false, 0, STATE_NORMAL, {LIVE_CAPTURE_STARTED, LIVE_CAPTURE_STOPPED}},
    {"burst_record", true, 0, STATE_BURST_RECORD,
     {LIVE_CAPTURE_STARTED, BURST_RECORD_STARTED, BURST_RECORD_FINISHED, LIVE_CAPTURE_STOPPED}},
    {"file_load", false, 1u << 4, STATE_FILE_LOAD,
     {LIVE_CAPTURE_STARTED, FILE_LOAD_STARTED, FILE_LOAD_FINISHED, LIVE_CAPTURE_STOPPED}},
};

class StateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTest, LiveFlagAndStateFollowTheDataAndEndWhenTheyStop) {
    const StateCase& c = GetParam();
    FedBuffer buffer(4);
    RecordingHost host;
    host.Register(*buffer);
    sim::DaqStreamConfig config = Mode6(300);
    config.status_bits = c.status_bits;
    sim::DaqStream stream(config);
    stream.SetBurstRecord(c.burst);
    {
        // While paused the packet thread counts no empty polls, so the state can be read.
        buffer.DeliverImage(stream);
        const ZoImageBuffer::PacketThreadPause pause(*buffer);
        if (buffer->IsLiveCapture()) {
            EXPECT_EQ(buffer->GetBufferState(), c.state);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return !buffer->IsLiveCapture(); }));
    EXPECT_EQ(buffer->GetBufferState(), STATE_NORMAL);
    ASSERT_TRUE(WaitFor([&] { return host.Events().size() >= c.events.size(); }));
    EXPECT_EQ(host.Events(), c.events);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateTest, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// ---- Resize ----

TEST(ZoImageBufferResize, RefusedWhileRecordsWaitAndNothingChanges) {
    FedBuffer buffer(4);
    sim::DaqStream stream(Mode6(300));
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
    {
        const ZoImageBuffer::PacketThreadPause pause(*buffer);
        buffer.Push(datagram.data(), stream.Next(datagram), true);
        EXPECT_EQ(ThrownBy([&] { buffer->ResizeBuffer(64); }).code, BUFFER_BUSY);
    }
    EXPECT_EQ(buffer->PacketSlots(), 4096u);
    EXPECT_EQ(buffer.GetStatus().image, 1u);
    EXPECT_TRUE(MatchesStream(*buffer, 1, stream, sim::ByteOrder::BIG));
}

TEST(ZoImageBufferResize, RefusedWhileDataArriveThenStartsAfresh) {
    FedBuffer buffer(4);
    sim::DaqStream stream(Mode6(300));
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    {
        const ZoImageBuffer::PacketThreadPause pause(*buffer);
        if (buffer->IsLiveCapture()) {
            EXPECT_EQ(ThrownBy([&] { buffer->ResizeBuffer(8); }).code, NOT_ALLOWED_DURING_CAPTURE);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return !buffer->IsLiveCapture(); }));
    buffer->SetTriggerTimeout(30);
    buffer->ResizeBuffer(8);
    EXPECT_EQ(buffer->PacketSlots(), 8192u);
    EXPECT_EQ(buffer->PacketTable().Size(), 8192u);
    EXPECT_EQ(buffer->FrameTable().Size(), 512u);
    EXPECT_EQ(buffer->image_table.Size(), 512u);
    const FedBuffer::Status status = buffer.GetStatus();
    EXPECT_EQ(status.packet, 0u);
    EXPECT_EQ(status.frame, 0u);
    EXPECT_EQ(status.image, 0u);
    EXPECT_EQ(buffer->TriggerTimeout(), 30u);
    EXPECT_EQ(buffer->last_requested.load(), -1);

    // The stream goes on into the new ring: a restart, its first boundary held.
    buffer.DeliverImage(stream);
    EXPECT_EQ(buffer.GetStatus().image, 0u);
    buffer.DeliverImage(stream);
    const uint32_t newest = buffer.GetStatus().image;
    ASSERT_NE(newest, 0u);
    EXPECT_TRUE(MatchesStream(*buffer, newest, stream, sim::ByteOrder::BIG));
}

TEST(ZoImageBufferResize, BadCapacityChangesNothing) {
    FedBuffer buffer(4);
    const Thrown failure = ThrownBy([&] { buffer->ResizeBuffer(std::nan("")); });
    EXPECT_EQ(failure.code, INVALID_ARGUMENTS);
    EXPECT_EQ(failure.detail, "Argument cannot be NaN.");
    EXPECT_EQ(buffer->PacketSlots(), 4096u);
    sim::DaqStream stream(Mode6(300));
    buffer.DeliverImage(stream);
    buffer.DeliverImage(stream);
    EXPECT_TRUE(MatchesStream(*buffer, 1, stream, sim::ByteOrder::BIG));
}

// ---- Readers on other threads ----

// Host threads request the newest image while the stream runs and the buffer is resized
// between bursts; what they get is an image or a clear lookup failure, never freed memory.
TEST(ZoImageBufferConcurrency, ReadersRacingThePacketThreadAndResizes) {
    FedBuffer buffer(1);
    sim::DaqStream stream(Mode6(300));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> served{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::vector<uint8_t> out(300 * 512 * 2);
            while (!done.load()) {
                const auto lock = buffer->ReadLock();
                RequestPrefs prefs{};
                const Thrown failure = ThrownBy([&] { buffer->RequestImage(0, out.data(), out.size(), prefs); });
                if (failure.code == NO_ERROR) ++served;
                else EXPECT_EQ(failure.code, DATA_NOT_IN_BUFFER) << failure.detail;
            }
        });
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 20; ++i) buffer.DeliverImage(stream);
        ASSERT_TRUE(WaitFor([&] { return !buffer->IsLiveCapture(); }));
        buffer->ResizeBuffer(round % 2 == 0 ? 2 : 1);
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_GT(served.load(), 0u);
}

}  // namespace
}  // namespace zolvo::testing
