#include "core/CompressedFrame.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/DataType.h"
#include "core/TurboJpegCodec.h"
#include "core/TypedFrame.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

// One unwrap at a time: every wrapped frame is moved into the same place behind the ring.
std::mutex& ReserveMutex() {
    static std::mutex mutex;
    return mutex;
}

[[noreturn]] void RefuseOnCompressedData() {
    throw ZOception::capability_not_supported("This capability is not supported on compressed data.");
}

ZoErrorMessage NotAFramePicture(const std::string& picture) {
    return ZoErrorMessage(JPEG_DECOMPRESSION_FAILED,
                          picture + " is not a frame of " + std::to_string(CompressedFrame::kPictureWidth) + " x " +
                              std::to_string(CompressedFrame::kPictureHeight) + " samples",
                          0);
}

bool Below(const uint8_t* a, const uint8_t* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

}  // namespace

CompressedFrame::CompressedFrame(PacketTableRef packet_table, uint8_t* first_payload, uint8_t* end_of_ring)
    : BaseFrame(packet_table), data(first_payload), ring_end(end_of_ring) {}

void* CompressedFrame::GetData() const {
    if (data == nullptr) throw DATA_INCOMPLETE;
    return data;
}

int64_t CompressedFrame::GetByteSize() const { return int64_t{ascan_length} * ascans; }

int32_t CompressedFrame::GetDataType() const { return DATA_U8; }

size_t CompressedFrame::StreamBytes() const { return static_cast<size_t>(std::max(packet_count, 0)) * kPayloadBytes; }

void CompressedFrame::CopyAScanSamples(void*, uint8_t, int32_t, uint32_t) const { RefuseOnCompressedData(); }

void* CompressedFrame::PassThrough(void*) const { RefuseOnCompressedData(); }

void CompressedFrame::CheckRenderable(int32_t mode, int32_t output_type, int32_t from, int32_t to,
                                      const RequestPrefs& request) const {
    CheckRenderMode(mode, output_type, request);
    if (data == nullptr) throw DATA_NOT_IN_BUFFER;
    if (!ActiveJpegCodec()) throw JPEG_INIT_FAILED;
    if (missing_packets != 0 || packet_count <= 0) throw DATA_INCOMPLETE;
    if (request.jpeg_downsample > kMaxDownsample)
        throw ZOception::invalid_arguments("request preference jpeg_downsample is invalid");
    if (from >= to) return;
    // The picture has its own geometry whatever ascan_length says; a window beyond it would
    // be read past the decoded samples.
    if (from < 0 || to > kPictureHeight) throw ZOception::invalid_arguments("A-scan range lies outside the frame");
    if (request.first_column < 0 || request.column_count < 0 ||
        int64_t{request.first_column} + request.column_count > kPictureWidth)
        throw ZOception::invalid_arguments("request columns lie outside the JPEG picture");
}

// Payloads at or above the first one stay where they are; those after the wrap (at the start
// of the ring) are copied behind ring_end in order, so the stream continues there. Packet n's
// payload lies in slot n of the ring, so a stream that does not continue where the last
// payload ended is not one frame.
void CompressedFrame::Unwrap() const {
    const uint32_t first = FirstPacket();
    uint8_t* end = data;
    size_t moved = 0;
    for (int32_t k = 0; k < packet_count; ++k) {
        const uint32_t number = first + static_cast<uint32_t>(k);
        const PacketRecord record = packets.Find(number);
        if (record.payload == nullptr) throw DATA_INCOMPLETE;
        uint8_t* target = record.payload;
        if (Below(record.payload, data)) {
            if (ring_end == nullptr || moved == kReservePayloads) throw BUFFER_TOO_SMALL;
            target = ring_end + moved * kPayloadBytes;
        }
        if (target != end)
            throw ZoErrorMessage(DATA_INCOMPLETE, "packet " + std::to_string(number) + " does not continue the frame");
        if (target != record.payload) {
            std::memcpy(target, record.payload, kPayloadBytes);
            ++moved;
        }
        end = target + kPayloadBytes;
    }
}

void* CompressedFrame::DecodeAndRender(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                                       const RequestPrefs& request) const {
    const int d = request.jpeg_downsample;
    const int divisor = 1 << d;
    const int width = kPictureWidth >> d;
    const int height = kPictureHeight >> d;
    const size_t picture_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);

    // The whole frame, unconverted: straight into the caller's memory.
    if (from == 0 && to == kAscans && output_type == DATA_U8 && mode == RENDER_COPY && request.to8bit_shift == 0 &&
        request.first_column == 0 && request.column_count == kPictureWidth) {
        auto* out = static_cast<uint8_t*>(output);
        uint8_t* end = TurboJpegCodec::DecompressJpeg(data, StreamBytes(), out, picture_bytes, divisor);
        if (end != out + picture_bytes) throw NotAFramePicture("JPEG of " + std::to_string(end - out) + " samples");
        return end;
    }

    const TurboJpegCodec::ScratchPicture picture = TurboJpegCodec::DecompressToScratch(data, StreamBytes(), divisor);
    if (picture.width != width || picture.height != height)
        throw NotAFramePicture("JPEG of " + std::to_string(picture.width * divisor) + " x " +
                               std::to_string(picture.height * divisor));
    TypedFrame<uint8_t> decoded(packets, const_cast<uint8_t*>(picture.samples), 1);
    decoded.ascans = height;
    decoded.ascan_length = width;
    decoded.packet_count = static_cast<int32_t>(TurboJpegCodec::kDecodeScratchBytes / kPayloadBytes);
    decoded.contiguous = true;
    // An A-scan range that starts inside a reduced A-scan starts at the next one.
    const int round_up = divisor - 1;
    return decoded.RenderAScans(mode, output, output_type, (from + round_up) >> d, (to + round_up) >> d, request);
}

void* CompressedFrame::RenderAScans(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                                    const RequestPrefs& request) const {
    CheckRenderable(mode, output_type, from, to, request);
    if (from >= to) return output;
    if (contiguous) return DecodeAndRender(mode, output, output_type, from, to, request);
    std::lock_guard reserve(ReserveMutex());
    Unwrap();
    return DecodeAndRender(mode, output, output_type, from, to, request);
}

}  // namespace zolvo
