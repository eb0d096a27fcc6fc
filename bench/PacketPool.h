#pragma once
// The software board's datagrams for a number of whole images, generated once (faster than
// any stream a benchmark paces), and replayed turn after turn with the packet, frame and image
// counters of every header moved on by a whole pool, so that a buffer sees one unbroken
// stream. The stream's images must be whole frames (image_width a multiple of 256 A-scans,
// the first boundary at A-scan 0) and its headers big-endian.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::bench {

class PacketPool {
public:
    static constexpr size_t kDatagramBytes = sim::wire::kFramingBytes + sim::wire::kPacketBytes;

    PacketPool(const sim::DaqStreamConfig& config, uint32_t images) : images(images) {
        sim::DaqStream stream(config);
        const uint32_t frames_per_image = config.image_width / 256;
        frames = images * frames_per_image;
        const uint64_t count = uint64_t{frames} * stream.PacketsPerFrame();
        bytes.resize(count * kDatagramBytes);
        frame_numbers.resize(count);
        image_numbers.resize(count);
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* header = Datagram(i) + sim::wire::kFramingBytes;
            if (stream.Next({Datagram(i), kDatagramBytes}) != kDatagramBytes) std::abort();
            frame_numbers[i] = LoadBe32(header + sim::wire::kFrameNumber);
            image_numbers[i] = LoadBe32(header + sim::wire::kImageNumber);
        }
    }

    uint64_t Packets() const { return frame_numbers.size(); }

    // The datagram of stream packet n (n >= 1), kDatagramBytes long; valid until the next call.
    const uint8_t* Numbered(uint64_t n) {
        const uint64_t i = (n - 1) % Packets();
        const auto turn = static_cast<uint32_t>((n - 1) / Packets());
        uint8_t* header = Datagram(i) + sim::wire::kFramingBytes;
        StoreBe32(header + sim::wire::kFrameNumber, frame_numbers[i] + turn * frames);
        StoreBe32(header + sim::wire::kPacketNumber, static_cast<uint32_t>(n));
        StoreBe32(header + sim::wire::kImageNumber, image_numbers[i] + turn * images);
        return Datagram(i);
    }

private:
    static uint32_t LoadBe32(const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    static void StoreBe32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    uint8_t* Datagram(uint64_t i) { return bytes.data() + i * kDatagramBytes; }

    uint32_t images;
    uint32_t frames = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> frame_numbers;  // the counters of turn 0
    std::vector<uint32_t> image_numbers;
};

}  // namespace zolvo::bench
