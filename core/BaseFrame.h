#pragma once
// A frame: 256 consecutive A-scans carried by a run of consecutive packets, viewed in place in
// the image buffer's packet area. The frame build creates a frame when the frame's last packet
// arrives, completes its fields and publishes it in the frame table; from then on it is only
// read, by any thread, without a lock. A frame owns neither its payloads nor the packet table;
// the table it is published in owns the frame (shared, so that a render keeps it alive).
//
// Samples lie back to back across the frame's payloads: sample c of A-scan i is sample
// s = i * ascan_length + c of the frame, in the payload of packet FirstPacket() + s / P at
// offset s mod P, P being the samples per 1,024-byte payload.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/RequestPrefs.h"
#include "core/TableRef.h"

namespace zolvo {

// How a render writes samples into caller memory.
enum RenderMode : int32_t {
    RENDER_COPY = 0,          // the sample, in the output element type
    RENDER_ACCUMULATE = 1,    // added to the output element, wrapping at its width
    RENDER_OFFSET_SHIFT = 2,  // (sample - to8bit_offset) >> to8bit_shift, limited to 0..255
};

class BaseFrame {
public:
    static constexpr int32_t kAscans = 256;
    static constexpr size_t kPayloadBytes = 1024;
    // Renders read pictures decoded at 1/2^jpeg_downsample, which the codec offers down to 1/8.
    static constexpr int kMaxDownsample = 3;

    virtual ~BaseFrame() = default;
    BaseFrame(const BaseFrame&) = delete;
    BaseFrame& operator=(const BaseFrame&) = delete;

    // The first sample (first payload); bare DATA_INCOMPLETE when there is none.
    virtual void* GetData() const = 0;
    virtual void SetData(void* data) = 0;
    // Bytes of the whole frame at the frame's sample size.
    virtual int64_t GetByteSize() const = 0;
    virtual int32_t GetBytesPerSample() const = 0;
    virtual int32_t GetDataType() const = 0;

    // Writes A-scans [from, to) of the frame, samples [first_column, first_column +
    // column_count) >> jpeg_downsample of each, packed A-scan after A-scan, into `output`
    // as `output_type` elements, in `mode` (a RenderMode) with the request's to8bit_offset
    // and to8bit_shift. Returns the element after the last one written. The caller makes
    // room for (to - from) x (column_count >> jpeg_downsample) elements. A mode or output
    // type without a meaning throws the bare UNKNOWN_ERROR, a range or window outside the
    // frame invalid_arguments, both before anything is written. Missing packets read as
    // zeros (an accumulator keeps its value); a payload slot taken by a newer packet throws
    // DATA_NOT_IN_BUFFER "packet n", and what was written before it stays written.
    virtual void* RenderAScans(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                               const RequestPrefs& request) const = 0;

    // Copies `count` raw samples of A-scan `ascan` from sample `first` on to `destination`,
    // packet by packet (zero bytes for a missing packet).
    virtual void CopyAScanSamples(void* destination, uint8_t ascan, int32_t count, uint32_t first) const = 0;

    virtual void* PassThrough(void* pointer) const = 0;

    // Packet number of the frame's first packet (wraps with the packet counter).
    uint32_t FirstPacket() const { return last_packet - static_cast<uint32_t>(packet_count) + 1; }

    PacketTableRef packets;
    uint32_t number = 0;       // the device's frame counter
    uint32_t last_packet = 0;  // packet number of the frame's last packet
    int32_t packet_count = 0;
    int32_t missing_packets = 0;  // packets of the frame whose payload was dropped
    int32_t ascans = kAscans;
    int32_t ascan_length = 1024;  // samples per A-scan
    bool contiguous = false;      // payloads in increasing addresses, not wrapping round the ring

protected:
    explicit BaseFrame(PacketTableRef packet_table) : packets(packet_table) {}
};

// Bytes of one output element of a render into `output_type`: 1 for code 0, 2 for 1, 4, 5
// and 8, 4 for 2, 3, 6, 7 and 9. Any other code throws the bare UNKNOWN_ERROR.
size_t RenderElementBytes(int32_t output_type);

// The checks every render makes before it writes: the output type and the mode (bare
// UNKNOWN_ERROR), and for the 8-bit conversion a shift of 0 to 15 (invalid_arguments).
void CheckRenderMode(int32_t mode, int32_t output_type, const RequestPrefs& request);

// A typed frame for a DataType code (0 and every code above 9 uint8; 1 and 5 uint16; 4 and 8
// int16; 2 and 6 uint32; 3, 7 and 9 int32; big-endian for 1 to 4) over `first_payload`, with
// 256 A-scans of 1,024 samples, not contiguous; the frame build fills in the rest.
std::unique_ptr<BaseFrame> MakeFrame(PacketTableRef packets, void* first_payload, uint32_t code);

}  // namespace zolvo
