#pragma once
// A frame the DAQ sent as one grayscale JPEG picture: 1,024 samples wide (one row per A-scan)
// and 256 rows high, its bytes spread over the payloads of the frame's packets. It renders as
// an 8-bit frame would, decoded by the active JPEG codec at 1/2^jpeg_downsample of its size.
//
// A frame that wraps round the end of the packet ring is made one stream by copying its
// payloads from the start of the ring into the reserve of kReservePayloads payloads behind
// `ring_end`. That reserve and the codec's decode scratch are shared by every render, so one
// render's unwrap, decode and reading of the scratch never overlap another's: unwraps are
// serialised among themselves and hold the reserve through the decode, and the scratch is read
// under the codec's decode mutex (reserve first, codec second).

#include <cstddef>
#include <cstdint>

#include "core/BaseFrame.h"

namespace zolvo {

class CompressedFrame final : public BaseFrame {
public:
    static constexpr int32_t kPictureWidth = 1024;  // samples of an A-scan
    static constexpr int32_t kPictureHeight = 256;  // A-scans
    static constexpr size_t kReservePayloads = 200;

    // `first_payload`: the frame's first payload (the start of the stream); `ring_end`: the end
    // of the packet area's ring, with the reserve behind it.
    CompressedFrame(PacketTableRef packet_table, uint8_t* first_payload, uint8_t* ring_end);

    void* GetData() const override;
    void SetData(void* stream) override { data = static_cast<uint8_t*>(stream); }
    int64_t GetByteSize() const override;  // the decoded frame at one byte per sample
    int32_t GetBytesPerSample() const override { return 1; }
    int32_t GetDataType() const override;

    // As an 8-bit frame, after decoding. Before anything is decoded: a frame without a stream
    // throws the bare DATA_NOT_IN_BUFFER, no active codec the bare JPEG_INIT_FAILED, a missing
    // packet the bare DATA_INCOMPLETE; a jpeg_downsample above 3 or a window outside the
    // picture invalid_arguments; more than 200 payloads to move the bare BUFFER_TOO_SMALL. A
    // picture of another size than 1,024 x 256 is refused (JPEG_DECOMPRESSION_FAILED) and
    // never decoded past its target.
    void* RenderAScans(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                       const RequestPrefs& request) const override;

    // Both refuse with capability_not_supported.
    void CopyAScanSamples(void* destination, uint8_t ascan, int32_t count, uint32_t first) const override;
    void* PassThrough(void* pointer) const override;

    // The JPEG stream: packet_count x 1,024 bytes.
    size_t StreamBytes() const;

    uint8_t* data;
    uint8_t* ring_end;

private:
    void CheckRenderable(int32_t mode, int32_t output_type, int32_t from, int32_t to,
                         const RequestPrefs& request) const;
    void Unwrap() const;
    void* DecodeAndRender(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                          const RequestPrefs& request) const;
};

}  // namespace zolvo
