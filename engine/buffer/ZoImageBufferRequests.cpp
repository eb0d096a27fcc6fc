// The read side of the main DAQ's buffer: images, requests, frames and the data rate. These
// run on host threads (and the export worker) while the packet thread fills the tables; they
// only read the tables, except that a frame-mode GetImage replaces the frame-mode image.

#include <cstring>
#include <limits>

#include "core/CompressedFrame.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/FormatWord.h"
#include "engine/buffer/ZoImageBuffer.h"

namespace zolvo {
namespace {

bool IsBigEndianType(uint32_t code) { return code >= DATA_U16_BE && code <= DATA_I16_BE; }

uint64_t AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Stamps are 32-bit counters: their difference is taken as they wrap.
double StampDifference(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

}  // namespace

std::shared_ptr<BaseImage> ZoImageBuffer::GetImage(uint32_t number) {
    if (FrameMode()) return FrameModeImage();
    const uint32_t newest = image_table.Newest();
    if (newest == 0) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.");
    if (number > newest) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "Image has not been acquired.");
    return FindZolvoImage(number == 0 ? newest : number);
}

std::shared_ptr<ZolvoImage> ZoImageBuffer::FrameModeImage() {
    const std::shared_ptr<BaseFrame> frame = frame_table.FindFrame(frame_table.Newest());
    const PacketRecord last = packet_table.FindPacket(frame->last_packet);
    std::shared_ptr<ZolvoImage> image = ZolvoImage::OverFrame(frame_table, *frame);
    // A frame with a packet missing is not one piece of samples, wherever its payloads lie.
    image->contiguous = frame->contiguous && frame->missing_packets == 0;
    image->last_packet_header = last.header;
    image->seconds = static_cast<int32_t>(last.header.timestamp_sec);
    image->microseconds = static_cast<int32_t>(last.header.timestamp_usec);
    image->channel = DecodeChannel(last.header.data_format);
    image->pipeline_mode = DecodePipelineMode(last.header.data_format);
    // Each caller keeps its own share: a second caller replacing it frees nothing in use.
    frame_mode_image.store(image);
    return image;
}

bool ZoImageBuffer::ShowsDirectly(const BaseImage& cropped, const RequestPrefs& prefs) {
    return ModeOf(prefs) == REQUEST_DISPLAY_ONLY && prefs.average_count <= 1 && prefs.to8bit_shift == 0 &&
           prefs.column_count == cropped.ascan_length && !cropped.IsCompressed() && cropped.contiguous;
}

std::unique_ptr<BaseImage> ZoImageBuffer::RequestImage(uint32_t number, void* destination, uint64_t bytes,
                                                       RequestPrefs& prefs) {
    const std::shared_ptr<BaseImage> image = GetImage(number);
    std::unique_ptr<BaseImage> cropped = image->Crop(prefs);
    if (ShowsDirectly(*cropped, prefs)) {
        ShowInWindow(*cropped, prefs.window_number);
        return cropped;
    }
    StagingArea staging;  // held until the result has been shown
    if (ModeOf(prefs) == REQUEST_DISPLAY_ONLY) {
        staging = DisplayStagingArea();
        destination = staging.data;
        bytes = staging.bytes;
    }
    if (destination == nullptr) throw INVALID_ARGUMENTS;
    // The source's sample size decides, also for 8-bit output.
    if (bytes < SampleBytes(cropped->GetBytesPerSample(), cropped->ascan_length, cropped->width))
        throw ZOception::insufficient_allocation();
    std::unique_ptr<BaseImage> result = ConvertRequest(*cropped, destination, bytes, prefs);
    if (ModeOf(prefs) != REQUEST_BUFFER_ONLY) ShowInWindow(*result, prefs.window_number);
    return result;
}

std::unique_ptr<BaseImage> ZoImageBuffer::ConvertRequest(const BaseImage& cropped, void* destination, uint64_t bytes,
                                                         RequestPrefs& prefs) {
    // Big-endian samples cannot be summed as they lie; force-triggered images are single runs.
    if (prefs.average_count > 1 && cropped.forced_trigger_frame == 0 && !IsBigEndianType(cropped.GetDataType()))
        return RequestAveragedImage(cropped, destination, bytes, prefs);
    return cropped.Convert(destination, bytes, prefs, lut_list, 1);
}

std::shared_ptr<BaseImage> ZoImageBuffer::RequestImagePointer(uint32_t number, ImageSpan* first, ImageSpan* second) {
    const std::shared_ptr<BaseImage> image = GetImage(number);
    if (image->IsCompressed())
        throw ZoErrorMessage(CAPABILITY_NOT_SUPPORTED, "Pointer access not available for compressed images.");
    const uint64_t total = SampleBytes(image->GetBytesPerSample(), image->ascan_length, image->width);
    const auto* data = static_cast<const uint8_t*>(image->GetData());
    // Images are built over payload slots only; anything else is not the ring's.
    if (data < PacketArea() || data >= RingEnd() || total > RingBytes())
        throw ZoErrorMessage(UNKNOWN_ERROR, "Buffer indexing error when constructing 2-part span.");
    // Where the samples lie decides the spans, not `contiguous`, which is also clear for an
    // image with missing packets that does not wrap.
    const uint64_t head = static_cast<uint64_t>(RingEnd() - data);
    if (total <= head) {
        if (first) *first = {AddressOf(data), total};
        return image;
    }
    if (first) *first = {AddressOf(data), head};
    if (second) *second = {AddressOf(PacketArea()), total - head};
    return image;
}

double ZoImageBuffer::GetDataRate() {
    if (!IsLiveCapture()) return 0.0;
    const uint32_t newest = packet_table.Newest();
    constexpr const char* kTooFew = "Not enough packets captured for data rate estimation.";
    if (newest <= kRatePackets) throw ZoErrorMessage(DATA_RATE_UNAVAILABLE, kTooFew);
    // Both ends must be the packets themselves: a dropped or overwritten one has no stamp.
    const PacketRecord a = packet_table.SlotRecord(newest - kRatePackets);
    const PacketRecord b = packet_table.SlotRecord(newest);
    if (a.payload == nullptr || a.header.packet_number != newest - kRatePackets || b.payload == nullptr ||
        b.header.packet_number != newest)
        throw ZoErrorMessage(DATA_RATE_UNAVAILABLE, kTooFew);
    const double microseconds = StampDifference(b.header.timestamp_sec, a.header.timestamp_sec) * 1'000'000.0 +
                                StampDifference(b.header.timestamp_usec, a.header.timestamp_usec);
    if (microseconds == 0.0) throw ZoErrorMessage(DATA_RATE_UNAVAILABLE, "Timestamp info unavailable.");
    // kRatePackets packets of 1,050 bytes, 8 bits each, per `microseconds`: Mbit/s.
    return 8400.0 / (microseconds / kRatePackets);
}

std::shared_ptr<BaseFrame> ZoImageBuffer::FindFrameByNumber(int64_t number) const {
    const uint32_t newest = frame_table.Newest();
    if (number > int64_t{std::numeric_limits<uint32_t>::max()} || (number > 0 && static_cast<uint32_t>(number) > newest))
        throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "This frame has not been acquired.");
    return frame_table.FindFrame(number > 0 ? static_cast<uint32_t>(number) : newest);
}

std::shared_ptr<BaseFrame> ZoImageBuffer::CopyCompressedFrame(int64_t number, void* destination, uint64_t bytes) const {
    std::shared_ptr<BaseFrame> frame = FindFrameByNumber(number);
    if (dynamic_cast<const CompressedFrame*>(frame.get()) == nullptr) throw NOT_COMPRESSED_DATA;
    if (frame->missing_packets > 0) throw DATA_INCOMPLETE;
    const uint64_t needed = uint64_t{static_cast<uint32_t>(frame->packet_count)} * kSlotBytes;
    if (destination == nullptr) throw INVALID_ARGUMENTS;
    if (bytes < needed) throw ZOception::insufficient_allocation();
    auto* out = static_cast<uint8_t*>(destination);
    for (int32_t i = 0; i < frame->packet_count; ++i, out += kSlotBytes) {
        const PacketRecord record = packet_table.FindPacket(frame->FirstPacket() + static_cast<uint32_t>(i));
        if (record.payload == nullptr)
            std::memset(out, 0, kSlotBytes);
        else
            std::memcpy(out, record.payload, kSlotBytes);
    }
    return frame;
}

}  // namespace zolvo
