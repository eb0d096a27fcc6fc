#pragma once
// The board's framed datagrams, generated once and replayed: a pool of whole frames that holds
// a whole number of images (so the image boundaries fall alike in every turn) and is larger
// than the caches. Each turn of the pool advances the packet, frame and image counters in
// the headers, so a receiver sees one unbroken stream, at the cost of three stores a packet.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::bench {

class ReplayPool {
public:
    static constexpr size_t kDatagramBytes = 1092;
    static constexpr size_t kHeader = 42;  // network framing in front of the packet
    static constexpr size_t kPayload = kHeader + 24;

    // `frames` frames of the stream `config` describes, holding `images` image boundaries.
    ReplayPool(const sim::DaqStreamConfig& config, uint32_t frames, uint32_t images) : frames(frames), images(images) {
        sim::DaqStream stream(config);
        packets = frames * stream.PacketsPerFrame();
        bytes.resize(size_t{packets} * kDatagramBytes);
        frame.resize(packets);
        image.resize(packets);
        for (uint32_t i = 0; i < packets; ++i) {
            uint8_t* d = bytes.data() + size_t{i} * kDatagramBytes;
            if (stream.Next({d, kDatagramBytes}) != kDatagramBytes) std::abort();
            frame[i] = LoadBe32(d + kHeader + sim::wire::kFrameNumber);
            image[i] = LoadBe32(d + kHeader + sim::wire::kImageNumber);
        }
    }

    uint32_t Packets() const { return packets; }

    // Datagram of stream packet n (n >= 1): the pool's packet with the counters of its turn.
    uint8_t* Numbered(uint32_t n) {
        const uint32_t i = (n - 1) % packets;
        const uint32_t turn = (n - 1) / packets;
        uint8_t* d = bytes.data() + size_t{i} * kDatagramBytes;
        StoreBe32(d + kHeader + sim::wire::kFrameNumber, frame[i] + turn * frames);
        StoreBe32(d + kHeader + sim::wire::kPacketNumber, n);
        StoreBe32(d + kHeader + sim::wire::kImageNumber, image[i] + turn * images);
        return d;
    }

private:
    static void StoreBe32(uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
    }
    static uint32_t LoadBe32(const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }

    uint32_t frames;
    uint32_t images;
    uint32_t packets = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> frame;
    std::vector<uint32_t> image;
};

}  // namespace zolvo::bench
