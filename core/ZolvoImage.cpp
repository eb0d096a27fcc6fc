/*
 * An image here is a range of A-scans across frames that are looked up in the frame table when
 * needed, so its data type and sample size are those of its start frame. Averaging and conversion
 * all funnel into RenderFrames, which checks the output size, walks the frames in order and lets
 * each append its A-scans at the running output pointer. Averaging starts with BeginAverage, which
 * overwrites the accumulator, and continues with Accumulate, which adds to it. Crop works on
 * positions alone and renders nothing.
 */
#include "core/ZolvoImage.h"

#include <algorithm>
#include <vector>

#include "core/DataType.h"
#include "core/LookupTableList.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

constexpr uint16_t kJpegFrameFlag = 1u << 5;  // status_flags of a JPEG frame's packets
constexpr int32_t kAscans = BaseFrame::kAscans;

// Numbers the A-scans of all frames in one 64-bit line: frame 3, index 10 is 3 x 256 + 10 = 778. A
// shift by 8 and a mask of 255 undo it.
uint64_t Position(uint32_t frame, uint8_t index) { return uint64_t{frame} * kAscans + index; }

// Hands out the image's output A-scans piece by piece. A piece [from, to) of a frame yields
// the reduced A-scans [ceil(from / 2^d), ceil(to / 2^d)); a piece is cut short where the
// image's (width >> d) A-scans are used up, so no run of pieces writes more than that.
class AscanBudget {
public:
    AscanBudget(uint64_t ascans, int downsample) : left_(ascans), d_(downsample) {}

    // `to` of the piece [from, to) as far as the budget reaches.
    int32_t Take(int32_t from, int32_t to) {
        if (to <= from) return to;
        const int64_t first = Reduced(from);
        const auto rows = static_cast<uint64_t>(Reduced(to) - first);
        // With d = 1, the piece [5, 12) covers reduced A-scans 3 to 5, so it costs 3. A piece that
        // yields none, such as [5, 6), costs nothing and is returned whole.
        if (rows <= left_) {
            left_ -= rows;
            return to;
        }
        // Converts the last affordable reduced A-scan back to full scale: with 2 left, [5, 12)
        // ends at (3 + 2) x 2 = 10, and [5, 10) yields exactly 2.
        const auto end = static_cast<int32_t>((first + static_cast<int64_t>(left_)) << d_);
        left_ = 0;
        return std::min(end, to);
    }

    bool Spent() const { return left_ == 0; }

private:
    // Rounding up at both ends makes neighbouring pieces meet: at d = 1, [0, 5) gives 0 to 2 and
    // [5, 12) goes on from 3, so nothing is counted twice or lost.
    int64_t Reduced(int32_t ascan) const { return (int64_t{ascan} + (int64_t{1} << d_) - 1) >> d_; }

    uint64_t left_;
    int d_;
};

}  // namespace

std::unique_ptr<ZolvoImage> ZolvoImage::OverFrame(FrameTableRef frame_table, const BaseFrame& frame) {
    auto image = std::make_unique<ZolvoImage>(frame_table);
    image->number = 0;
    image->start_frame = frame.number;
    image->end_frame = frame.number;
    image->start_index = 0;
    // The index of the last A-scan, because 256 does not fit the 8-bit field. Other images use
    // end_index as an exclusive end, so single_frame is set below to make RenderFrames go by the
    // width instead.
    image->end_index = kAscans - 1;
    image->width = kAscans;
    image->ascan_length = frame.ascan_length;
    image->forced_trigger_frame = frame.number;
    image->contiguous = frame.contiguous;
    // The samples stay owned by the frame's storage. A typed frame without samples throws here, so
    // no image is made over it.
    image->data = frame.GetData();
    image->single_frame = true;
    return image;
}

std::shared_ptr<const BaseFrame> ZolvoImage::StartFrame() const { return frames.Find(start_frame); }

// The temporary shared pointer lives to the end of the expression and keeps the frame alive during
// the call.
uint32_t ZolvoImage::GetDataType() const { return static_cast<uint32_t>(StartFrame()->GetDataType()); }

uint32_t ZolvoImage::GetBytesPerSample() const { return static_cast<uint32_t>(StartFrame()->GetBytesPerSample()); }

void* ZolvoImage::GetData() const {
    if (data == nullptr) throw DATA_INCOMPLETE;
    return data;
}

bool ZolvoImage::IsCompressed() const {
    const std::shared_ptr<const BaseFrame> frame = StartFrame();
    // The flag is read from the last packet of the start frame alone; the image's other frames are
    // not consulted.
    return (frame->packets.Find(frame->last_packet).header.status_flags & kJpegFrameFlag) != 0;
}

std::unique_ptr<BaseImage> ZolvoImage::Crop(RequestPrefs& request) const {
    // Clamping comes first because the positions below are computed from the row range without
    // further checks.
    ClampRequest(request);
    const uint64_t first = Position(start_frame, start_index) + static_cast<uint64_t>(request.first_row);
    // Exclusive end. From frame 3, index 200, with first_row 100 and row_count 256, the crop runs
    // from position 1068 (frame 4, index 44) to 1324 (frame 5, index 44). An end on a frame
    // boundary becomes index 0 of the following frame.
    const uint64_t end = first + static_cast<uint64_t>(request.row_count);
    auto cropped = std::make_unique<ZolvoImage>(*this);
    cropped->width = request.row_count;
    cropped->start_frame = static_cast<uint32_t>(first >> 8);
    cropped->start_index = static_cast<uint8_t>(first & 255);
    cropped->end_frame = static_cast<uint32_t>(end >> 8);
    cropped->end_index = static_cast<uint8_t>(end & 255);
    if (contiguous && data != nullptr)
        cropped->data = static_cast<uint8_t*>(data) + size_t{GetBytesPerSample()} * static_cast<size_t>(ascan_length) *
                                                          static_cast<size_t>(request.first_row);
    return cropped;
}

uint64_t ZolvoImage::WindowSamples(const RequestPrefs& request) const {
    const int d = request.jpeg_downsample;
    if (d > BaseFrame::kMaxDownsample)
        throw ZOception::invalid_arguments("request preference jpeg_downsample is invalid");
    // Negative sizes must be stopped before the casts to unsigned, which would turn them into
    // enormous ones.
    if (width < 0 || request.column_count < 0) throw ZOception::invalid_arguments("request lies outside the image");
    uint64_t samples = 0;
    // Each side is shifted on its own, as ResultOver does, so the count matches the result's
    // shape: width 1000 and 2048 columns at d = 2 give 250 x 512 = 128000.
    if (__builtin_mul_overflow(static_cast<uint64_t>(width) >> d, static_cast<uint64_t>(request.column_count >> d),
                               &samples))
        throw ZOception::insufficient_allocation();
    return samples;
}

void* ZolvoImage::RenderFrames(int32_t mode, void* output, int32_t output_type, uint64_t capacity,
                               const RequestPrefs& request) const {
    const size_t element = RenderElementBytes(output_type);
    const uint64_t samples = WindowSamples(request);
    uint64_t needed = 0;
    // Everything is checked before the first frame is touched. A null output is accepted only when
    // nothing would be written.
    if (__builtin_mul_overflow(samples, element, &needed) || needed > capacity || (needed != 0 && output == nullptr))
        throw ZOception::insufficient_allocation();

    const int d = request.jpeg_downsample;
    AscanBudget budget(static_cast<uint64_t>(width) >> d, d);
    auto piece = [&](uint32_t frame_number, int32_t from, int32_t to) {
        // The lookup comes before the budget test, so a frame is still looked up when it has
        // nothing to contribute.
        const std::shared_ptr<const BaseFrame> frame = frames.Find(frame_number);
        const int32_t end = budget.Take(from, to);
        // A frame that gives the image no A-scan is only looked up: its own layout, kind and
        // packets do not concern the image (the board may have been reconfigured there).
        if (end <= from) return;
        // The returned end position becomes the start for the next frame, which packs the pieces
        // without gaps.
        output = frame->RenderAScans(mode, output, output_type, from, end, request);
    };
    if (single_frame || start_frame == end_frame) {
        // For a single-frame image, start_index 100 and width 50 end at 150, capped at the frame's
        // 256. A crop reaching the frame's end has end_frame one further on, yet still reads only
        // its start frame.
        const int64_t end = single_frame ? std::min<int64_t>(kAscans, int64_t{start_index} + width) : end_index;
        piece(start_frame, start_index, static_cast<int32_t>(end));
        return output;
    }
    piece(start_frame, start_index, kAscans);
    // Compares with != because frame numbers are 32-bit and may wrap: a range from 4294967295 to 1
    // visits frame 0 in between, where < would skip it. A spent budget also ends the walk.
    for (uint32_t f = start_frame + 1; f != end_frame && !budget.Spent(); ++f) piece(f, 0, kAscans);
    piece(end_frame, 0, end_index);
    return output;
}

std::optional<uint32_t> ZolvoImage::AccumulatorType() const {
    // The sum type is wider than the samples to leave room for adding: 16 bits hold 257 full-scale
    // unsigned 8-bit samples, as 257 x 255 = 65535. Types not listed cannot be averaged.
    switch (GetDataType()) {
        case DATA_U8: return DATA_U16_LE;
        case DATA_U16_LE: return DATA_U32_LE;
        case DATA_I16_LE: return DATA_I32_SUM;
        default: return std::nullopt;
    }
}

// Results are as wide and as long as the decoded pictures they were rendered from.
std::unique_ptr<UntypedContiguousImage> ZolvoImage::ResultOver(void* samples, uint32_t code,
                                                               const RequestPrefs& request) const {
    auto result = MakeContiguousImageLike(samples, *this, code, request.column_count);
    // The result is first made at full size and then shrunk: width 256 and 1024 columns at d = 1
    // become 128 A-scans of 512 samples.
    result->width >>= request.jpeg_downsample;
    result->ascan_length >>= request.jpeg_downsample;
    return result;
}

std::unique_ptr<UntypedContiguousImage> ZolvoImage::BeginAverage(void* accumulator, uint64_t bytes,
                                                                 const RequestPrefs& request) const {
    const std::optional<uint32_t> type = AccumulatorType();
    if (!type) throw ZoErrorMessage(DATA_TYPE_NOT_SUPPORTED, "Image averaging is not supported for this data type.");
    // The first image is copied over whatever the accumulator held, so the buffer need not be
    // cleared beforehand.
    RenderFrames(RENDER_COPY, accumulator, static_cast<int32_t>(*type), bytes, request);
    return ResultOver(accumulator, *type, request);
}

void ZolvoImage::Accumulate(void* accumulator, uint64_t bytes, const RequestPrefs& request) const {
    // The type comes from this image, not from the accumulator, so images added together must
    // share the data type and window that BeginAverage was given.
    const std::optional<uint32_t> type = AccumulatorType();
    if (!type) throw ZOception::data_type_not_supported("Averaging is not supported for this data type.");
    RenderFrames(RENDER_ACCUMULATE, accumulator, static_cast<int32_t>(*type), bytes, request);
}

std::unique_ptr<UntypedContiguousImage> ZolvoImage::Convert(void* destination, uint64_t bytes,
                                                            const RequestPrefs& request, const LookupTableList& luts,
                                                            int32_t) const {
    const int shift = request.to8bit_shift;
    if (shift < -2 || shift > 15) throw ZOception::invalid_arguments("request preference to8bit_shift is invalid");
    if (shift < 0) {
        // Held to the end: a table replaced meanwhile affects only later conversions.
        const std::shared_ptr<const LookupTable> table = luts.Table(shift == -1 ? 0 : 1);
        return ConvertThroughTable(destination, bytes, request, *table);
    }
    const bool to8bit = shift > 0;
    const uint32_t type = to8bit ? uint32_t{DATA_U8} : GetDataType();
    RenderFrames(to8bit ? RENDER_OFFSET_SHIFT : RENDER_COPY, destination, static_cast<int32_t>(type), bytes, request);
    return ResultOver(destination, type, request);
}

std::unique_ptr<UntypedContiguousImage> ZolvoImage::ConvertThroughTable(void* destination, uint64_t bytes,
                                                                        const RequestPrefs& request,
                                                                        const LookupTable& table) const {
    const uint32_t type = GetDataType();
    const size_t element = RenderElementBytes(static_cast<int32_t>(type));
    const uint64_t samples = WindowSamples(request);
    // The table output is one byte per sample, so the sample count is compared with the byte
    // capacity directly.
    if (samples > bytes || (samples != 0 && destination == nullptr)) throw ZOception::insufficient_allocation();
    // Grown to the largest image this thread has converted, so steady requests do not allocate.
    thread_local std::vector<uint8_t> staging;
    if (staging.size() < samples * element) staging.resize(samples * element);
    // Rendered in the image's host-order type, so that big-endian samples arrive as values.
    const uint32_t host_type = HostOrderType(type);
    // The destination is not written until the whole image has been staged, so a failed render
    // leaves it as it was.
    RenderFrames(RENDER_COPY, staging.data(), static_cast<int32_t>(host_type), staging.size(), request);
    VisitSampleType(host_type, [&](auto sample) {
        using T = decltype(sample);
        LookupTo8Bit(reinterpret_cast<const T*>(staging.data()), samples, 1, table, static_cast<uint8_t*>(destination));
    });
    return ResultOver(destination, DATA_U8, request);
}

void ZolvoImage::CopyAScan(void* destination, uint32_t ascan, uint32_t count, uint32_t first) const {
    // The 64-bit comparison also rejects every A-scan of an image with negative width. The limit
    // on `count` keeps the cast to int32_t below from turning negative.
    if (int64_t{ascan} >= width || count > static_cast<uint32_t>(INT32_MAX))
        throw ZOception::invalid_arguments("A-scan range lies outside the image");
    const uint64_t position = uint64_t{start_index} + ascan;
    // With start_index 200, A-scan 100 is at position 300, which is index 44 of the frame after
    // the start frame.
    const std::shared_ptr<const BaseFrame> frame = frames.Find(start_frame + static_cast<uint32_t>(position >> 8));
    frame->CopyAScanSamples(destination, static_cast<uint8_t>(position & 255), static_cast<int32_t>(count), first);
    // A frame of the other byte order than the image's (its start frame's) is turned to the
    // image's, so that the A-scan reads as the image's type says.
    if (LittleEndianFlagOf(static_cast<uint32_t>(frame->GetDataType())) != LittleEndianFlagOf(GetDataType()))
        SwapSamplesInPlace(destination, count, static_cast<uint32_t>(frame->GetBytesPerSample()));
}

void ZolvoImage::ExtractCutPlane(void*, uint32_t, uint32_t, uint32_t) const {
    throw ZOception::capability_not_supported();
}

std::unique_ptr<BaseImage> ZolvoImage::CloneWithData(void* samples) const {
    // The new image takes this one's type and full A-scan length; filling the buffer with matching
    // samples is up to the caller.
    return MakeContiguousImageLike(samples, *this, GetDataType(), ascan_length);
}

}  // namespace zolvo
