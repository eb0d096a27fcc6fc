// Frame, JPEG and packet exports: what only the main DAQ buffer can serve.

#include <cstring>
#include <limits>
#include <memory>

#include "ZolvoImagingLib.h"
#include "core/CompressedFrame.h"
#include "engine/api/BufferCall.h"
#include "engine/api/ImageRecords.h"

namespace zolvo {
namespace {

// Casting the address instead of the reference makes a frame of another type yield a null pointer,
// so the answer is false and no bad_cast is thrown.
bool IsCompressed(const BaseFrame& frame) { return dynamic_cast<const CompressedFrame*>(&frame) != nullptr; }

// Counts whole packet payloads, so the result is a multiple of kPayloadBytes. The packet count is
// widened to 64 bits before the multiplication, which leaves the range check to ByteCountField
// instead of wrapping here.
uint64_t JpegBytes(const BaseFrame& frame) {
    return uint64_t{static_cast<uint32_t>(frame.packet_count)} * BaseFrame::kPayloadBytes;
}

// Looks the header up through the frame's last packet number and returns it by value, so the
// caller holds no reference into the packet table.
PacketHeader LastHeaderOf(const ZoImageBuffer& buffer, const BaseFrame& frame) {
    return buffer.PacketTable().FindPacket(frame.last_packet).header;
}

// The whole frame in its own type, as one request that covers it.
void RenderWholeFrame(const BaseFrame& frame, void* destination) {
    // Value initialisation zeroes every preference not set below, so the copy asks for nothing
    // beyond the full row and column range.
    RequestPrefs whole{};
    whole.row_count = frame.ascans;
    whole.column_count = frame.ascan_length;
    frame.RenderAScans(RENDER_COPY, destination, frame.GetDataType(), 0, frame.ascans, whole);
}

// Packet `number` (0 or negative: the newest) as the packet table holds it.
PacketRecord PacketOf(const ZoImageBuffer& buffer, int64_t number) {
    // Read once, so the checks and the final lookup use the same newest number. With newest at
    // 500, requests for 0 and -3 both fetch packet 500, 500 fetches itself and 501 is refused.
    const uint32_t newest = buffer.PacketTable().Newest();
    // Has to come before the lookup: with nothing captured, a request for 0 would otherwise search
    // the table for packet 0.
    if (newest == 0) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "Packets not yet captured during this session.");
    // A number past the 32-bit counter is no packet, rather than the packet of its low bits.
    if (number > int64_t{std::numeric_limits<uint32_t>::max()} ||
        (number > 0 && static_cast<uint32_t>(number) > newest))
        throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "This packet has not been acquired.");
    return buffer.PacketTable().FindPacket(number > 0 ? static_cast<uint32_t>(number) : newest);
}

}  // namespace
}  // namespace zolvo

extern "C" {

// Height is the A-scan length and width the number of A-scans. The call tests the stale key but
// does not record one, so asking twice about the same frame gives the same answer.
ZO_API ZoErr zoGetFrameInfoAdv(SessionHandle handle, int64_t frame_number, uint32_t* number, uint32_t* height,
                               uint32_t* width, uint32_t* data_type, uint32_t* data_bytes) {
    return zolvo::DaqBufferCall(handle, [&](zolvo::ZoImageBuffer& buffer) {
        zolvo::RequireOutputs({{number, "number"},
                               {height, "height"},
                               {width, "width"},
                               {data_type, "data_type"},
                               {data_bytes, "data_bytes"}});
        const std::shared_ptr<zolvo::BaseFrame> frame = buffer.FindFrameByNumber(frame_number);
        *number = frame->number;
        *height = static_cast<uint32_t>(frame->ascan_length);
        *width = static_cast<uint32_t>(frame->ascans);
        *data_type = static_cast<uint32_t>(frame->GetDataType());
        *data_bytes = zolvo::ByteCountField(static_cast<uint64_t>(frame->GetByteSize()));
        // Comes last so that the host has all five values even when the call returns DATA_STALE.
        zolvo::StaleTest(buffer, frame->number);
    });
}

ZO_API ZoErr zoGetCompressedJPEGInfo(SessionHandle handle, int64_t frame_number, uint32_t* number,
                                     uint32_t* jpeg_bytes) {
    return zolvo::DaqBufferCall(handle, [&](zolvo::ZoImageBuffer& buffer) {
        zolvo::RequireOutputs({{number, "number"}, {jpeg_bytes, "jpeg_bytes"}});
        const std::shared_ptr<zolvo::BaseFrame> frame = buffer.FindFrameByNumber(frame_number);
        *number = frame->number;
        *jpeg_bytes = zolvo::ByteCountField(zolvo::JpegBytes(*frame));
        // Thrown after the outputs are written, so an uncompressed frame still reports its number
        // and packet byte count. This error also takes precedence over DATA_STALE.
        if (!zolvo::IsCompressed(*frame)) throw zolvo::NOT_COMPRESSED_DATA;
        zolvo::StaleTest(buffer, frame->number);
    });
}

// Copies the frame in its own data type, then the header of its last packet, then the dimensions.
// The outputs checked first leave out the destination buffer, which has its own test after the
// frame is found.
ZO_API ZoErr zoRequestFrameAdv(SessionHandle handle, int64_t frame_number, void* buffer, PacketHeader* last_header,
                               uint32_t* height, uint32_t* width, uint32_t* data_type, uint32_t buffer_bytes) {
    return zolvo::DaqBufferCall(handle, [&](zolvo::ZoImageBuffer& image_buffer) {
        zolvo::RequireOutputs(
            {{last_header, "last_header"}, {height, "height"}, {width, "width"}, {data_type, "data_type"}});
        const std::shared_ptr<zolvo::BaseFrame> frame = image_buffer.FindFrameByNumber(frame_number);
        // A bare code, so the last error is stored with an empty detail, unlike the named outputs
        // above.
        if (buffer == nullptr) throw zolvo::INVALID_ARGUMENTS;
        // Compared in 64 bits and before rendering, so a short buffer is left untouched. A buffer
        // of exactly the frame's size is accepted.
        if (buffer_bytes < static_cast<uint64_t>(frame->GetByteSize()))
            throw zolvo::ZOception::insufficient_allocation();
        zolvo::RenderWholeFrame(*frame, buffer);
        zolvo::HeaderToHost(zolvo::LastHeaderOf(image_buffer, *frame), last_header);
        *height = static_cast<uint32_t>(frame->ascan_length);
        *width = static_cast<uint32_t>(frame->ascans);
        *data_type = static_cast<uint32_t>(frame->GetDataType());
        // Reached only after the pixels and the header are delivered, so a failure on the way
        // keeps the previous key.
        zolvo::RecordHandedOut(image_buffer, frame->number);
    });
}

// The destination and its size go straight to CopyCompressedFrame, with no check of them here. The
// frame it returns supplies the last packet for the header and the key to record.
ZO_API ZoErr zoRequestCompressedJPEG(SessionHandle handle, int64_t frame_number, void* buffer,
                                     PacketHeader* last_header, uint32_t buffer_bytes) {
    return zolvo::DaqBufferCall(handle, [&](zolvo::ZoImageBuffer& image_buffer) {
        zolvo::RequireOutputs({{last_header, "last_header"}});
        const std::shared_ptr<zolvo::BaseFrame> frame =
            image_buffer.CopyCompressedFrame(frame_number, buffer, buffer_bytes);
        zolvo::HeaderToHost(zolvo::LastHeaderOf(image_buffer, *frame), last_header);
        zolvo::RecordHandedOut(image_buffer, frame->number);
    });
}

// The payload array must have room for kPayloadBytes, since the call takes no size to check
// against. Packets take no part in the stale rule: no key is tested or recorded.
ZO_API ZoErr zoRequestPacket(SessionHandle handle, int64_t packet_number, void* payload, PacketHeader* header) {
    return zolvo::DaqBufferCall(handle, [&](zolvo::ZoImageBuffer& buffer) {
        zolvo::RequireOutputs({{payload, "payload"}, {header, "header"}});
        const zolvo::PacketRecord record = zolvo::PacketOf(buffer, packet_number);
        // A dropped packet's slot was cleared: zero payload, zero header.
        if (record.payload == nullptr)
            std::memset(payload, 0, zolvo::BaseFrame::kPayloadBytes);
        else
            std::memcpy(payload, record.payload, zolvo::BaseFrame::kPayloadBytes);
        zolvo::HeaderToHost(record.header, header);
    });
}

}  // extern "C"
