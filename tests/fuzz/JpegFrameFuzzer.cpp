// Fuzz target: a JPEG frame as the DAQ sends it, through the compressed-frame path and the
// session's codec over the real TurboJPEG.
//
// The input is the frame's JPEG stream; its last bytes are the settings (read from the end, so
// a real frame with a few bytes appended is a seed): where the frame's packets lie in the ring
// (straight, or wrapping round its end), a packet lost, the A-scan length the headers claimed,
// up to three renders, each with its mode, output type, A-scan range and request record, and
// the frame as the image frame mode makes of it, cropped and converted (8-bit by shift or
// through a 16-to-8-bit table, or unconverted) into memory of a size of the input's. All-zero
// settings render the whole frame straight into the output, the common case.
//
// Every render writes into memory of exactly the size the render's caller provides, so a write
// past it is caught; a copy of a window must match the same window of the whole frame decoded.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/CompressedFrame.h"
#include "core/DataType.h"
#include "core/LookupTableList.h"
#include "core/TurboJpegCodec.h"
#include "core/ZolvoImage.h"
#include "tests/core/PacketRing.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

constexpr int kWidth = CompressedFrame::kPictureWidth;
constexpr int kHeight = CompressedFrame::kPictureHeight;
constexpr uint32_t kRingSlots = 512;

using test::PacketRing;

struct Render {
    int32_t mode = RENDER_COPY;
    int32_t type = DATA_U8;
    int32_t from = 0;
    int32_t to = kHeight;
    RequestPrefs request{};
};

Render ReadRender(FuzzedDataProvider& in) {
    Render r;
    r.mode = in.ConsumeIntegralInRange<int32_t>(0, 3);  // 3: no mode
    r.type = in.ConsumeIntegralInRange<int32_t>(0, 10);  // 10: no type
    r.from = in.ConsumeIntegral<uint8_t>() % 2 ? in.ConsumeIntegralInRange<int32_t>(-2, kHeight + 2) : 0;
    r.to = kHeight - in.ConsumeIntegralInRange<int32_t>(-2, kHeight + 2) * (in.ConsumeIntegral<uint8_t>() % 2);
    r.request.first_column = in.ConsumeIntegral<uint8_t>() % 2 ? in.ConsumeIntegralInRange<int32_t>(-8, kWidth + 8) : 0;
    r.request.column_count = kWidth - in.ConsumeIntegralInRange<int32_t>(-8, kWidth + 8) * (in.ConsumeIntegral<uint8_t>() % 2);
    r.request.to8bit_shift = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(-3, 17));
    r.request.to8bit_offset = in.ConsumeIntegral<uint16_t>();
    r.request.jpeg_downsample = in.ConsumeIntegralInRange<uint8_t>(0, 4);  // 4: refused
    if (r.mode == RENDER_OFFSET_SHIFT && r.type == DATA_U8 && r.request.to8bit_shift < 0) r.request.to8bit_shift = 4;
    if (r.mode != RENDER_OFFSET_SHIFT) r.request.to8bit_shift = 0;
    return r;
}

// The elements the render's caller makes room for; a render that must be refused gets a
// token area, so that any write before the refusal shows.
size_t OutputBytes(const Render& r) {
    const RequestPrefs& q = r.request;
    const bool sound = r.mode >= RENDER_COPY && r.mode <= RENDER_OFFSET_SHIFT && r.type >= 0 && r.type <= 9 &&
                       q.jpeg_downsample <= 3 && r.from >= 0 && r.to <= kHeight && r.from < r.to &&
                       q.first_column >= 0 && q.column_count >= 0 && q.first_column + q.column_count <= kWidth;
    if (!sound) return 1;
    return static_cast<size_t>(r.to - r.from) * static_cast<size_t>(q.column_count >> q.jpeg_downsample) *
           RenderElementBytes(r.type);
}

// The whole frame copied at 1/2^d, the reference a window's copy must agree with.
std::optional<std::vector<uint8_t>> WholeFrame(const CompressedFrame& frame, int d) {
    std::vector<uint8_t> out(static_cast<size_t>(kHeight) * static_cast<size_t>(kWidth >> d));
    RequestPrefs whole{};
    whole.column_count = kWidth;
    whole.jpeg_downsample = static_cast<uint8_t>(d);
    if (Answer([&] { frame.RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, kHeight, whole); }) != NO_ERROR)
        return std::nullopt;
    return out;
}

void CheckAgainstWholeFrame(const CompressedFrame& frame, const Render& r, const std::vector<uint8_t>& out) {
    const int d = r.request.jpeg_downsample;
    const std::optional<std::vector<uint8_t>> whole = WholeFrame(frame, d);
    if (!whole) Fault("a window decoded where the whole frame did not");
    const int round_up = (1 << d) - 1;
    const int first_ascan = (r.from + round_up) >> d;
    const int end_ascan = (r.to + round_up) >> d;
    const int first = r.request.first_column >> d;
    const int count = r.request.column_count >> d;
    const int width = kWidth >> d;
    for (int a = first_ascan; a < end_ascan; ++a)
        if (std::memcmp(out.data() + static_cast<size_t>(a - first_ascan) * count,
                        whole->data() + static_cast<size_t>(a) * width + first, static_cast<size_t>(count)) != 0)
            Fault("a window's copy differs from the whole frame's");
}

void RenderOnce(const CompressedFrame& frame, const Render& r) {
    std::vector<uint8_t> out(OutputBytes(r));
    void* end = nullptr;
    const ZoErr code = Answer([&] { end = frame.RenderAScans(r.mode, out.data(), r.type, r.from, r.to, r.request); });
    if (code != NO_ERROR) return;
    if (end < out.data() || end > out.data() + out.size()) Fault("a render returned an end outside its output");
    if (r.mode == RENDER_COPY && r.type == DATA_U8 && r.from < r.to) CheckAgainstWholeFrame(frame, r, out);
}

// The codec's own decode into a destination of `capacity` bytes.
void DecodeInto(const std::vector<uint8_t>& jpeg, size_t capacity, int divisor) {
    std::vector<uint8_t> out(capacity);
    uint8_t* end = nullptr;
    const ZoErr code =
        Answer([&] { end = TurboJpegCodec::DecompressJpeg(jpeg.data(), jpeg.size(), out.data(), out.size(), divisor); });
    if (code != NO_ERROR) return;
    if (end < out.data() || end > out.data() + out.size()) Fault("a decode claims more than its destination");
}

// The frame as frame mode hands it out: an image of its 256 A-scans, cropped and converted as
// the request asks into `capacity` bytes, which the conversion checks itself.
void ConvertAsImage(const std::shared_ptr<CompressedFrame>& frame, RequestPrefs request, uint64_t capacity) {
    static NumberedTable<BaseFrame> frames;
    static const LookupTableList luts;
    if (frames.Size() == 0) frames.Resize(4);
    frames.StoreFrame(frame);
    std::unique_ptr<BaseImage> cropped;
    if (Answer([&] { cropped = ZolvoImage::OverFrame(frames, *frame)->Crop(request); }) == NO_ERROR) {
        const HostMemory out(capacity);
        std::unique_ptr<UntypedContiguousImage> result;
        if (Answer([&] { result = cropped->Convert(out.data(), out.size(), request, luts, 1); }) == NO_ERROR &&
            uint64_t{result->GetBytesPerSample()} * static_cast<uint64_t>(std::max(result->width, 0)) *
                    static_cast<uint64_t>(std::max(result->ascan_length, 0)) >
                capacity)
            Fault("a converted image reports more samples than its destination holds");
    }
    frames.Clear();
}

void FuzzJpegFrame(const uint8_t* data, size_t size) {
    static const bool codec_ready = [] {
        SetActiveJpegCodec(std::make_shared<TurboJpegCodec>());
        return true;
    }();
    (void)codec_ready;

    FuzzedDataProvider in(data, size);
    const uint32_t placement = in.ConsumeIntegral<uint16_t>();
    const uint8_t lost = in.ConsumeIntegral<uint8_t>();
    const int32_t ascan_length = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 8192) : kWidth;
    const int renders = in.ConsumeIntegralInRange<int>(1, 3);
    std::vector<Render> plan;
    for (int i = 0; i < renders; ++i) plan.push_back(ReadRender(in));
    const bool as_image = in.ConsumeBool();
    RequestPrefs image_request{};
    image_request.first_row = in.ConsumeIntegral<int32_t>() % 300;
    image_request.row_count = in.ConsumeIntegral<int32_t>() % 300;
    image_request.first_column = in.ConsumeIntegral<int32_t>() % 1100;
    image_request.column_count = in.ConsumeIntegral<int32_t>() % 1100;
    image_request.to8bit_shift = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(-3, 16));
    image_request.jpeg_downsample = in.ConsumeIntegral<uint8_t>();
    const uint64_t image_capacity = in.ConsumeIntegralInRange<uint64_t>(0, uint64_t{kWidth} * kHeight * 4);
    const bool decode_too = in.ConsumeBool();
    const size_t capacity = in.ConsumeIntegralInRange<size_t>(1, size_t{kWidth} * kHeight + 64);
    const int divisor = 1 << in.ConsumeIntegralInRange<int>(0, 3);
    std::vector<uint8_t> jpeg = in.ConsumeRemainingBytes<uint8_t>();
    if (jpeg.empty()) return;
    // A frame is at most the ring: longer streams keep the packets that fit.
    jpeg.resize(std::min(jpeg.size(), size_t{kRingSlots} * PacketRing::kPayload));

    static PacketRing ring(kRingSlots);
    ring.table.Clear();
    // Packet numbers from 1; a placement past the start lets the frame wrap round the ring's end.
    const uint32_t first = 1 + placement % kRingSlots;
    const uint32_t packets = ring.ReceiveStream(first, jpeg);
    if (lost >= 0xF0) ring.Drop(first + (lost & 0x0F) % packets);
    const std::shared_ptr<CompressedFrame> frame = ring.JpegFrame(7, first, packets);
    frame->ascan_length = ascan_length;

    for (const Render& r : plan) RenderOnce(*frame, r);
    if (as_image) ConvertAsImage(frame, image_request, image_capacity);
    if (decode_too) DecodeInto(jpeg, capacity, divisor);
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzJpegFrame(data, size);
    return 0;
}
