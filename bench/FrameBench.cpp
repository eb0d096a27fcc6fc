// Frame rendering and JPEG frame decoding, as ratios to a baseline measured in the same run:
//  - a frame of 256 A-scans x 2048 16-bit samples rendered into caller memory in copy mode,
//    against memcpy of the same bytes between the same memory. 64 frames of a 64 MiB packet
//    area are taken in turn into 64 outputs, so neither side is cached;
//  - a JPEG frame decoded through CompressedFrame, against TurboJPEG's own decompression of
//    the same picture into the same memory.
// Each repetition times baseline and operation back to back, so that load from other
// processes shifts both alike; the figures are medians over repetitions. A ratio above 1 is
// faster than the baseline.
//
// Usage: frame_bench [repetitions]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CompressedFrame.h"
#include "core/TurboJpegApi.h"
#include "core/TurboJpegCodec.h"
#include "core/TypedFrame.h"
#include "engine/buffer/NumberedTable.h"

namespace {

using namespace zolvo;

constexpr int32_t kAscanLength = 2048;
constexpr size_t kFrameBytes = size_t{256} * kAscanLength * sizeof(uint16_t);
constexpr uint32_t kPacketsPerFrame = kFrameBytes / 1024;
constexpr uint32_t kFrames = 64;
constexpr uint32_t kSlots = kFrames * kPacketsPerFrame;
constexpr int kDecodesPerRound = 20;

// The median over repetitions of baseline time / operation time, both timed back to back in
// each repetition.
double MedianRatio(int repetitions, const std::function<void()>& baseline, const std::function<void()>& operation) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        baseline();
        const auto middle = Clock::now();
        operation();
        ratios.push_back(std::chrono::duration<double>(middle - start) / (Clock::now() - middle));
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

struct Figure {
    const char* name;
    const char* baseline;
    double ratio;
};

// The packet area and table of an image buffer holding kFrames complete 16-bit frames.
struct PacketArea {
    PacketArea() : bytes(static_cast<uint8_t*>(std::aligned_alloc(32, (kSlots + 200) * size_t{1024}))) {
        for (size_t i = 0; i < (kSlots + 200) * size_t{1024}; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
        table.Resize(kSlots);
        for (uint32_t n = 0; n < kSlots; ++n) {
            PacketRecord record{};
            record.header.packet_number = n;
            record.payload = bytes + size_t{n} * 1024;
            table.Store(record);
        }
    }
    ~PacketArea() { std::free(bytes); }

    std::unique_ptr<BaseFrame> Frame(uint32_t index, bool direct) const {
        auto frame = MakeFrame(table, bytes + size_t{index} * kFrameBytes, DATA_U16_LE);
        frame->number = index;
        frame->packet_count = kPacketsPerFrame;
        frame->last_packet = (index + 1) * kPacketsPerFrame - 1;
        frame->ascan_length = kAscanLength;
        frame->contiguous = direct;  // otherwise rendered packet by packet, as a wrapped frame is
        return frame;
    }

    uint8_t* bytes;
    NumberedTable<PacketRecord> table;
};

void FrameFigures(int repetitions, std::vector<Figure>& figures) {
    PacketArea area;
    std::vector<uint8_t> outputs(kFrames * kFrameBytes, 0);
    RequestPrefs request{};
    request.column_count = kAscanLength;
    for (const bool direct : {true, false}) {
        std::vector<std::unique_ptr<BaseFrame>> frames;
        for (uint32_t i = 0; i < kFrames; ++i) frames.push_back(area.Frame(i, direct));
        const double ratio = MedianRatio(
            repetitions,
            [&] {
                for (uint32_t i = 0; i < kFrames; ++i)
                    std::memcpy(outputs.data() + i * kFrameBytes, area.bytes + i * kFrameBytes, kFrameBytes);
            },
            [&] {
                for (uint32_t i = 0; i < kFrames; ++i)
                    frames[i]->RenderAScans(RENDER_COPY, outputs.data() + i * kFrameBytes, DATA_U16_LE, 0, 256,
                                            request);
            });
        figures.push_back({direct ? "render 16-bit frame, copy" : "  packet by packet (wrapped)", "memcpy", ratio});
    }
}

// An OCT-like picture: rows of speckle over a depth profile, so that the JPEG is of a realistic size.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> rows(size_t{1024} * 256);
    uint32_t noise = 12345;
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 1024; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double depth = std::exp(-c / 300.0) * 180.0 + 20.0;
            rows[size_t{static_cast<size_t>(r)} * 1024 + c] =
                static_cast<uint8_t>(std::min(255.0, depth + (noise >> 27)));
        }
    return rows;
}

void JpegFigures(int repetitions, std::vector<Figure>& figures) {
    TurboJpegApi api("turbojpeg.dll");
    tjhandle compressor = api.tjInitCompress();
    tjhandle decompressor = api.tjInitDecompress();
    const std::vector<uint8_t> rows = Picture();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    if (api.tjCompress2(compressor, rows.data(), 1024, 0, 256, TJPF_GRAY, &jpeg, &jpeg_size, TJSAMP_GRAY, 90, 0) != 0)
        throw std::runtime_error("tjCompress2 failed");

    const uint32_t packets = static_cast<uint32_t>((jpeg_size + 1023) / 1024);
    std::vector<uint8_t> area((packets + 200) * size_t{1024}, 0);
    std::memcpy(area.data(), jpeg, jpeg_size);
    NumberedTable<PacketRecord> table;
    table.Resize(1024);
    for (uint32_t n = 0; n < packets; ++n) {
        PacketRecord record{};
        record.header.packet_number = n;
        record.payload = area.data() + size_t{n} * 1024;
        table.Store(record);
    }
    CompressedFrame frame(table, area.data(), area.data() + packets * size_t{1024});
    frame.packet_count = static_cast<int32_t>(packets);
    frame.last_packet = packets - 1;
    frame.contiguous = true;

    SetActiveJpegCodec(std::make_shared<TurboJpegCodec>());
    std::vector<uint8_t> out(size_t{1024} * 256);
    RequestPrefs whole{};
    whole.column_count = 1024;
    RequestPrefs part = whole;
    part.first_column = 100;
    part.column_count = 800;
    struct Case {
        const char* name;
        const RequestPrefs& request;
        int32_t from;
    };
    for (const Case& c : {Case{"decode JPEG frame, whole", whole, 0}, Case{"  part, through the scratch", part, 10}}) {
        const double ratio = MedianRatio(
            repetitions,
            [&] {
                for (int i = 0; i < kDecodesPerRound; ++i)
                    api.tjDecompress2(decompressor, jpeg, jpeg_size, out.data(), 1024, 1024, 256, TJPF_GRAY, 0);
            },
            [&] {
                for (int i = 0; i < kDecodesPerRound; ++i)
                    frame.RenderAScans(RENDER_COPY, out.data(), DATA_U8, c.from, 256, c.request);
            });
        figures.push_back({c.name, "tjDecompress2", ratio});
    }
    SetActiveJpegCodec(nullptr);
    api.tjFree(jpeg);
    api.tjDestroy(compressor);
    api.tjDestroy(decompressor);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::vector<Figure> figures;
    FrameFigures(repetitions, figures);
    JpegFigures(repetitions, figures);
    std::printf("%-32s %8s  %s\n", "operation", "ratio", "baseline");
    for (const Figure& f : figures) std::printf("%-32s %8.3f  %s\n", f.name, f.ratio, f.baseline);
    return 0;
}
