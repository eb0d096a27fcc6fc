#pragma once
// Test support for the buffer exports: a session started through the exports whose buffer is
// fed with the software board's packets through its intake, as a capture interface feeds it,
// with bounded waits on the buffer's own counters (never a fixed sleep), and the board's
// samples read back from converted output.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::exports_test {

using testing::WaitFor;

// The text zoGetErrorString gives for `code` now.
inline std::string ErrorString(int32_t code) {
    char text[511];
    zoGetErrorString(code, text);
    return text;
}

inline std::string LastDetail() { return LastError().Snapshot().detail; }

// 1,024-byte A-scans of 512 16-bit samples: one packet per A-scan, 256 per frame.
inline sim::DaqStreamConfig SmallStream(uint32_t image_width, sim::ByteOrder samples = sim::ByteOrder::LITTLE) {
    sim::DaqStreamConfig config;
    config.record_length = 1024;
    config.data_format = 0x000C;
    config.image_width = image_width;
    config.sample_order = samples;
    return config;
}

// A main-DAQ session of `megabytes`, started and stopped through the exports.
class FedSession {
public:
    explicit FedSession(float megabytes) {
        EXPECT_EQ(zoStartSession(&handle, megabytes), NO_ERROR);
        object = SessionRegistry::Instance().Find(handle);
    }
    ~FedSession() {
        object.reset();
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
    }
    FedSession(const FedSession&) = delete;
    FedSession& operator=(const FedSession&) = delete;

    ZoLogger& Session() const { return *static_cast<ZoLogger*>(object.get()); }
    ZoImageBuffer& Buffer() const { return Session().GetZoImageBuffer(); }

    // One datagram, without waiting. One thread pushes at a time.
    void Push(const uint8_t* bytes, size_t length, bool framed, const CaptureTime* time = nullptr) {
        Buffer().PushPacket(PacketSource{&Buffer().Intake(), 1024, framed}, time, bytes, length);
        ++pushed;
    }
    // Datagrams, keeping the queue at most half the ring deep so that no packet finds its
    // payload slot still waiting, then until the packet thread has taken them all.
    void Deliver(const std::vector<std::vector<uint8_t>>& datagrams, bool framed, const CaptureTime* time = nullptr) {
        for (const std::vector<uint8_t>& d : datagrams) {
            Throttle();
            Push(d.data(), d.size(), framed, time);
        }
        Settle();
    }
    // Up to and including the frame that closes the current image.
    void DeliverImage(sim::DaqStream& stream, const CaptureTime* time = nullptr) {
        Deliver(stream.NextImage(), stream.FramingBytes() != 0, time);
    }
    void DeliverFrame(sim::DaqStream& stream, const CaptureTime* time = nullptr) {
        Deliver(stream.NextFrame(), stream.FramingBytes() != 0, time);
    }
    void DeliverPackets(sim::DaqStream& stream, uint64_t count, const CaptureTime* time = nullptr) {
        for (uint64_t i = 0; i < count; ++i) {
            Throttle();
            Push(datagram.data(), stream.Next(datagram), stream.FramingBytes() != 0, time);
        }
        Settle();
    }

    // Every push so far has been taken by the packet thread or refused by the intake.
    bool Settled() const { return Accounted() == pushed; }
    void Settle() {
        ASSERT_TRUE(WaitFor([this] { return Settled(); })) << Accounted() << " of " << pushed;
    }
    // Live capture ends once the packet thread has polled an empty queue long enough.
    void WaitUntilIdle() {
        ASSERT_TRUE(WaitFor([this] { return !Buffer().IsLiveCapture(); }));
    }

    uint32_t NewestImage() const { return Buffer().image_table.Newest(); }
    uint32_t NewestFrame() const { return Buffer().FrameTable().Newest(); }
    uint32_t NewestPacket() const { return Buffer().PacketTable().Newest(); }

    SessionHandle handle = nullptr;

private:
    uint64_t Accounted() const {
        PacketIntake& intake = Buffer().Intake();
        return Buffer().Counters().records_taken + intake.UnrecognisedPackets() + intake.OverrunPackets() +
               intake.RefusedPackets();
    }
    void Throttle() {
        const auto depth = static_cast<uint32_t>(std::min<uint64_t>(Buffer().PacketSlots() / 2, 40000));
        ASSERT_TRUE(WaitFor([&] { return Buffer().Intake().QueueUsed() < depth; }));
    }

    std::shared_ptr<void> object;  // the session object, not a call: a stop does not wait for it
    uint64_t pushed = 0;
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
};

// Sample `i` of 16-bit output in host order.
inline uint16_t U16At(const std::vector<uint8_t>& out, size_t i) {
    return static_cast<uint16_t>(out[2 * i] | (out[2 * i + 1] << 8));
}

// A request of the host's record type, everything 0 but what is set.
inline ::RequestPrefs HostRequest(int16_t shift = 0, uint32_t average = 1) {
    ::RequestPrefs prefs{};
    prefs.average_count = average;
    prefs.to8bit_shift = shift;
    return prefs;
}

}  // namespace zolvo::exports_test
