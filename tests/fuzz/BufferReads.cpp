/*
 * Puts a buffer's read requests through Answer, so a refusal with a status code ends that read
 * quietly while any other exception stops the fuzzer. The reads that fill host memory first find
 * the size the answer needs, then make the real request into a HostMemory of that size, in most
 * cases shifted by a slack; its poisoned tail catches writes past the end. What comes back is
 * compared with the destination or with the ring's bounds. ReadEverything strings the reads
 * together, and none of them keeps state for the next.
 */
#include "tests/fuzz/BufferReads.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "core/BaseFrame.h"
#include "core/BaseImage.h"
#include "engine/buffer/ImageBuffer.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

// Memory for a request that would need more is not asked for.
constexpr uint64_t kMaxDestination = uint64_t{16} << 20;

// `need` adjusted by `slack`, never below 0.
uint64_t Around(uint64_t need, int16_t slack) {
    // Capping before the cast keeps the value well inside int64, so adding a negative slack cannot
    // wrap: need 10 with slack -20 gives -10, which becomes 0, and HostMemory then hands out a
    // null pointer.
    const int64_t bytes = static_cast<int64_t>(std::min(need, kMaxDestination)) + slack;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t BytesOf(const BaseImage& image) {
    // Must precede the casts below, where a negative dimension would turn into a huge unsigned
    // size.
    if (image.width <= 0 || image.ascan_length <= 0) return 0;
    return uint64_t{image.GetBytesPerSample()} * static_cast<uint64_t>(image.ascan_length) *
           static_cast<uint64_t>(image.width);
}

// What a request reports having written must lie in the host's memory.
void CheckWithin(const BaseImage& result, const HostMemory& out, const char* what) {
    // An exact fit passes. This compares only the reported dimensions; a write past the end is
    // caught by HostMemory.
    if (BytesOf(result) > out.size()) Fault(std::string(what) + " reports more samples than its destination holds");
}

}  // namespace

void ReadImage(ImageBuffer& buffer, uint32_t number, int16_t slack, const RequestPrefs& prefs) {
    std::shared_ptr<BaseImage> image;
    if (Answer([&] { image = buffer.GetImage(number); }) != NO_ERROR) return;
    RequestPrefs crop = prefs;
    uint64_t need = 0;
    // The crop is made only to be measured. Its status is ignored on purpose of the flow: if it is
    // refused, need stays 0 and the request still runs, with slack 0 into null memory of size 0.
    Answer([&] { need = BytesOf(*image->Crop(crop)); });
    if (need > kMaxDestination) return;
    const HostMemory out(Around(need, slack));
    RequestPrefs request = prefs;
    std::unique_ptr<BaseImage> result;
    if (Answer([&] { result = buffer.RequestImage(number, out.data(), out.size(), request); }) != NO_ERROR) return;
    if (result) CheckWithin(*result, out, "an image request");
}

void ReadPointer(ZoImageBuffer& buffer, uint32_t number) {
    // Zeroed, so a span the request leaves untouched has 0 bytes and is skipped below.
    ImageSpan first{}, second{};
    std::shared_ptr<BaseImage> image;
    if (Answer([&] { image = buffer.RequestImagePointer(number, &first, &second); }) != NO_ERROR) return;
    const auto begin = reinterpret_cast<uintptr_t>(buffer.PacketArea());
    const auto end = reinterpret_cast<uintptr_t>(buffer.RingEnd());
    uint8_t sink = 0;
    for (const ImageSpan& span : {first, second}) {
        if (span.bytes == 0) continue;
        // The address is bounded first, so end - span.address cannot wrap, and no address + bytes
        // sum can overflow. With a ring of 1000 to 2000, a span of 200 bytes at 1900 fails because
        // only 100 remain.
        if (span.address < begin || span.address > end || span.bytes > end - span.address)
            Fault("an image span lies outside the ring");
        const auto* p = reinterpret_cast<const uint8_t*>(span.address);
        sink = static_cast<uint8_t>(sink + p[0] + p[span.bytes - 1]);
    }
    if (first.bytes + second.bytes != BytesOf(*image)) Fault("the spans do not add up to the image");
    (void)sink;
}

// The whole frame in its own type, as the frame request renders it into memory it checked.
void ReadFrame(ZoImageBuffer& buffer, int64_t number) {
    std::shared_ptr<BaseFrame> frame;
    if (Answer([&] { frame = buffer.FindFrameByNumber(number); }) != NO_ERROR) return;
    const int64_t need = frame->GetByteSize();
    // The sign is tested before the cast, which would make a negative size look enormous.
    if (need <= 0 || static_cast<uint64_t>(need) > kMaxDestination) return;
    const HostMemory out(static_cast<uint64_t>(need));
    RequestPrefs whole{};
    whole.row_count = frame->ascans;
    whole.column_count = frame->ascan_length;
    uint8_t* end = nullptr;
    const ZoErr code = Answer([&] {
        end = static_cast<uint8_t*>(frame->RenderAScans(RENDER_COPY, out.data(), frame->GetDataType(), 0, frame->ascans, whole));
    });
    // One past the last byte is a valid end, as a full render stops there. On a failure code end
    // is still null, hence the test of code first.
    if (code == NO_ERROR && (end < out.data() || end > out.data() + out.size()))
        Fault("a frame render ends outside its destination");
}

void ReadJpegFrame(ZoImageBuffer& buffer, int64_t number, int16_t slack) {
    std::shared_ptr<BaseFrame> frame;
    if (Answer([&] { frame = buffer.FindFrameByNumber(number); }) != NO_ERROR) return;
    // A negative packet count becomes 0, and the product is taken in 64 bits. Unlike the image
    // read, an oversized need is not skipped here but capped by Around.
    const uint64_t need = uint64_t{static_cast<uint32_t>(std::max(frame->packet_count, 0))} * BaseFrame::kPayloadBytes;
    const HostMemory out(Around(need, slack));
    Answer([&] { buffer.CopyCompressedFrame(number, out.data(), out.size()); });
}

// A plane's size is learnt from a request into ample memory, then asked for into memory of
// that size adjusted by `slack`.
void ReadCutPlane(ZoImageBuffer& buffer, int32_t index, int32_t plane, int16_t slack, const RequestPrefs& prefs) {
    uint64_t need = 0;
    {
        const HostMemory ample(kMaxDestination);
        RequestPrefs request = prefs;
        // Declared after the memory, so it is destroyed before that memory is unmapped.
        std::unique_ptr<BaseImage> result;
        if (Answer([&] { result = buffer.RequestCutPlane(index, plane, request, ample.size(), ample.data()); }) != NO_ERROR)
            return;
        CheckWithin(*result, ample, "a cut plane");
        // CheckWithin has just bounded this by kMaxDestination, so Around applies the slack to the
        // true size.
        need = BytesOf(*result);
    }
    const HostMemory out(Around(need, slack));
    RequestPrefs request = prefs;
    std::unique_ptr<BaseImage> result;
    if (Answer([&] { result = buffer.RequestCutPlane(index, plane, request, out.size(), out.data()); }) != NO_ERROR)
        return;
    CheckWithin(*result, out, "a cut plane");
}

void ReadPacket(ZoImageBuffer& buffer, int64_t number) {
    const uint32_t newest = buffer.PacketTable().Newest();
    PacketRecord record;
    // Zero and negative numbers select the newest packet; positive ones are cut to their low 32
    // bits.
    if (Answer([&] { record = buffer.PacketTable().FindPacket(number > 0 ? static_cast<uint32_t>(number) : newest); }) !=
        NO_ERROR)
        return;
    if (record.payload == nullptr) return;
    if (record.payload < buffer.PacketArea() || record.payload + BaseFrame::kPayloadBytes > buffer.RingEnd())
        Fault("a packet's payload lies outside the ring");
    std::array<uint8_t, BaseFrame::kPayloadBytes> payload;
    // Copying the whole payload touches each of its bytes, so unreadable memory would show up
    // here.
    std::memcpy(payload.data(), record.payload, payload.size());
}

void ReadStatus(ZoImageBuffer& buffer) {
    uint32_t packet, frame, image, dropped, since, reserved, unrecognised;
    uint64_t used, free;
    // The outputs are not examined; the calls themselves are the test. These two run outside
    // Answer, so even a thrown status code would not count as an answer.
    buffer.GetStatus(&packet, &frame, &image, &dropped, &since);
    buffer.GetStatusAdv(&reserved, &unrecognised, &used, &free);
    Answer([&] { buffer.GetDataRate(); });
    Answer([&] { buffer.ImagePeriod(); });
}

void ReadImageEveryWay(ImageBuffer& buffer, uint32_t number) {
    RequestPrefs raw{};
    raw.average_count = 1;
    RequestPrefs shifted = raw;
    shifted.to8bit_shift = 4;
    RequestPrefs table = raw;
    table.to8bit_shift = -1;
    RequestPrefs averaged = raw;
    averaged.average_count = 3;
    averaged.alternate_ascan_shift = 1;
    // Starts from raw, not averaged, so cropping, downsampling and the shift are exercised
    // together without averaging.
    RequestPrefs cropped = raw;
    cropped.first_row = -2500;
    cropped.row_count = -2500;
    cropped.first_column = -1000;
    cropped.column_count = -3000;
    cropped.jpeg_downsample = 1;
    cropped.to8bit_shift = 2;
    for (const RequestPrefs& prefs : {raw, shifted, table, averaged, cropped}) ReadImage(buffer, number, 0, prefs);
}

// What every program ends with: the newest image in the ways hosts ask most, the frames, a
// plane of each kind and the status.
void ReadEverything(ZoImageBuffer& buffer) {
    RequestPrefs raw{};
    raw.average_count = 1;
    RequestPrefs shifted = raw;
    shifted.to8bit_shift = 4;
    ReadImageEveryWay(buffer, 0);
    // If Newest() is 1 this asks for 0, which means the newest image again.
    ReadImage(buffer, buffer.image_table.Newest() - 1, 0, raw);
    ReadPointer(buffer, 0);
    ReadFrame(buffer, 0);
    ReadJpegFrame(buffer, 0, 0);
    ReadCutPlane(buffer, 5, CUT_PLANE_DEPTH, 0, raw);
    ReadCutPlane(buffer, 0, CUT_PLANE_IMAGE, 0, shifted);
    ReadCutPlane(buffer, 3, CUT_PLANE_ASCAN, 0, raw);
    ReadPacket(buffer, 0);
    ReadStatus(buffer);
}

}  // namespace zolvo::fuzz
