#pragma once
// Test support for the main DAQ's buffer: a buffer fed by the software acquisition board,
// delivery that never overruns the intake, waits on the buffer's own counters (bounded, never
// a fixed sleep), a host that records its callbacks, and comparison of assembled images with
// what the board sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/buffer/WirePacketHeader.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/engine/buffer/TestImageBuffer.h"
#include "tests/support/Waiting.h"

namespace zolvo::testing {

using test::WaitFor;

// A host that records what the buffer's callback thread delivers.
class RecordingHost {
public:
    void Register(ImageBuffer& buffer) {
        buffer.daq_callback.Set(&RecordingHost::OnEvent, this);
        buffer.new_image_callback.Set(&RecordingHost::OnImage, this);
    }
    std::vector<uint32_t> Events() const {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<NewImageInfo> Images() const {
        std::lock_guard lock(mutex);
        return images;
    }

private:
    static void OnEvent(uint32_t event, void* user) {
        auto* host = static_cast<RecordingHost*>(user);
        std::lock_guard lock(host->mutex);
        host->events.push_back(event);
    }
    static void OnImage(NewImageInfo info, void* user) {
        auto* host = static_cast<RecordingHost*>(user);
        std::lock_guard lock(host->mutex);
        host->images.push_back(info);
    }

    mutable std::mutex mutex;
    std::vector<uint32_t> events;
    std::vector<NewImageInfo> images;
};

// A buffer of `megabytes` fed through its intake.
class FedBuffer {
public:
    explicit FedBuffer(double megabytes) : buffer(std::make_unique<ZoImageBuffer>(nullptr, megabytes)) {}

    ZoImageBuffer& operator*() { return *buffer; }
    ZoImageBuffer* operator->() { return buffer.get(); }

    // Pushes one datagram without waiting.
    void Push(const uint8_t* bytes, size_t length, bool framed, const CaptureTime* time = nullptr) {
        const PacketSource source{&buffer->Intake(), 1024, framed};
        buffer->PushPacket(source, time, bytes, length);
        ++pushed;
    }

    // Pushes the next `count` datagrams of `stream`, keeping the queue at most half the ring
    // deep so that no packet finds its payload slot still waiting, then waits until the packet
    // thread has taken everything.
    void Deliver(sim::DaqStream& stream, uint64_t count, const CaptureTime* time = nullptr) {
        for (uint64_t i = 0; i < count; ++i) {
            Throttle();
            const size_t length = stream.Next(datagram);
            Push(datagram.data(), length, stream.FramingBytes() != 0, time);
        }
        Settle();
    }
    void Deliver(const std::vector<std::vector<uint8_t>>& datagrams, bool framed) {
        for (const std::vector<uint8_t>& d : datagrams) {
            Throttle();
            Push(d.data(), d.size(), framed);
        }
        Settle();
    }
    // Up to and including the frame that closes the current image.
    void DeliverImage(sim::DaqStream& stream) { Deliver(stream.NextImage(), stream.FramingBytes() != 0); }
    void DeliverFrame(sim::DaqStream& stream) { Deliver(stream.NextFrame(), stream.FramingBytes() != 0); }

    // Every push so far has been taken by the packet thread or refused by the intake.
    void Settle() {
        ASSERT_TRUE(WaitFor([this] { return Accounted() == pushed; })) << Accounted() << " of " << pushed;
    }
    uint64_t Accounted() const {
        PacketIntake& intake = buffer->Intake();
        return buffer->Counters().records_taken + intake.UnrecognisedPackets() + intake.OverrunPackets() +
               intake.RefusedPackets();
    }

    struct Status {
        uint32_t packet, frame, image, dropped, since_boundary;
    };
    Status GetStatus() {
        Status s{};
        buffer->GetStatus(&s.packet, &s.frame, &s.image, &s.dropped, &s.since_boundary);
        return s;
    }

    std::unique_ptr<ZoImageBuffer> buffer;

private:
    void Throttle() {
        const uint32_t depth = std::min<uint32_t>(static_cast<uint32_t>(buffer->PacketSlots() / 2), 40000);
        ASSERT_TRUE(WaitFor([&] { return buffer->Intake().QueueUsed() < depth; }));
    }

    uint64_t pushed = 0;
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
};

// Sample `i` of `samples` as the stream's sample type reads it, from bytes in `order`.
inline int64_t SampleAt(const uint8_t* samples, size_t i, sim::SampleType type, sim::ByteOrder order) {
    const int bytes = type == sim::SampleType::U8 ? 1 : (type == sim::SampleType::U16 || type == sim::SampleType::I16) ? 2 : 4;
    const uint8_t* p = samples + i * static_cast<size_t>(bytes);
    uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) {
        const int shift = order == sim::ByteOrder::BIG ? 8 * (bytes - 1 - k) : 8 * k;
        value |= uint32_t{p[k]} << shift;
    }
    switch (type) {
        case sim::SampleType::U8: return static_cast<uint8_t>(value);
        case sim::SampleType::U16: return static_cast<uint16_t>(value);
        case sim::SampleType::I16: return static_cast<int16_t>(value);
        case sim::SampleType::U32: return static_cast<uint32_t>(value);
        case sim::SampleType::I32: return static_cast<int32_t>(value);
    }
    return 0;
}

// Requests image `number` unconverted and compares every sample with what `stream` sent for
// it; the first mismatch is reported.
inline ::testing::AssertionResult MatchesStream(ZoImageBuffer& buffer, uint32_t number, const sim::DaqStream& stream,
                                                sim::ByteOrder sample_order) {
    const std::shared_ptr<BaseImage> image = buffer.GetImage(number);
    const size_t bytes = static_cast<size_t>(image->width) * image->ascan_length * image->GetBytesPerSample();
    std::vector<uint8_t> out(bytes + 64, 0xCD);
    RequestPrefs prefs{};
    const std::unique_ptr<BaseImage> result = buffer.RequestImage(number, out.data(), bytes, prefs);
    for (size_t i = bytes; i < out.size(); ++i)
        if (out[i] != 0xCD) return ::testing::AssertionFailure() << "written past the image at byte " << i;
    const auto id = static_cast<uint32_t>(image->number);
    for (int32_t a = 0; a < image->width; ++a)
        for (int32_t s = 0; s < image->ascan_length; ++s) {
            const int64_t got = SampleAt(out.data(), static_cast<size_t>(a) * image->ascan_length + s, stream.Type(),
                                         sample_order);
            const int64_t sent = stream.Sample(id, static_cast<uint32_t>(a), static_cast<uint32_t>(s));
            if (got != sent)
                return ::testing::AssertionFailure() << "image " << id << " A-scan " << a << " sample " << s << ": got "
                                                     << got << ", sent " << sent;
        }
    return ::testing::AssertionSuccess();
}

}  // namespace zolvo::testing
