#pragma once
// An image of the main DAQ: the run of A-scans between two image boundaries, named by frame
// numbers and A-scan indices, its samples left where the packet intake put them. A position
// counts A-scans across consecutive frames (frame x 256 + index); the image covers positions
// [start_frame x 256 + start_index, end_frame x 256 + end_index). Its operations render the
// image frame by frame straight into the caller's memory; nothing is copied in between.
//
// The image owns only itself: frames belong to the frame table, samples to the packet area.
// It takes no lock. Each frame it renders is held (shared) for the length of its render, so
// the packet thread may replace it in the table meanwhile; a frame that has left the table
// fails the operation with DATA_NOT_IN_BUFFER "frame n/newest".

#include <cstdint>
#include <memory>
#include <optional>

#include "core/BaseFrame.h"
#include "core/BaseImage.h"
#include "core/SampleKernels.h"
#include "core/ContiguousImage.h"

namespace zolvo {

class ZolvoImage final : public BaseImage {
public:
    explicit ZolvoImage(FrameTableRef frame_table) : frames(frame_table) {}

    // The frame-mode image over `frame` alone: 256 A-scans, number 0, forced_trigger_frame
    // the frame's number, data, contiguous and ascan_length the frame's. The caller copies
    // the header of the frame's last packet in.
    static std::unique_ptr<ZolvoImage> OverFrame(FrameTableRef frame_table, const BaseFrame& frame);

    // Over A-scans [first_row, first_row + row_count) after ClampRequest; samples stay put.
    std::unique_ptr<BaseImage> Crop(RequestPrefs& request) const override;
    // uint8, uint16 and int16 little-endian images only (DATA_TYPE_NOT_SUPPORTED otherwise).
    std::unique_ptr<UntypedContiguousImage> BeginAverage(void* accumulator, uint64_t bytes,
                                                         const RequestPrefs& request) const override;
    // to8bit_shift 1 to 15: the 8-bit conversion. 0, -1 and -2: the samples unconverted in
    // the image's own type and byte order (frames have no table mode; the tables and the
    // count are not used). Other shifts throw invalid_arguments.
    std::unique_ptr<UntypedContiguousImage> Convert(void* destination, uint64_t bytes, const RequestPrefs& request,
                                                    const LookupTableList& luts, int32_t count) const override;
    void Accumulate(void* accumulator, uint64_t bytes, const RequestPrefs& request) const override;
    void CopyAScan(void* destination, uint32_t ascan, uint32_t count, uint32_t first) const override;
    // Refused: capability_not_supported.
    void ExtractCutPlane(void* destination, uint32_t sample, uint32_t count, uint32_t first_ascan) const override;
    std::unique_ptr<BaseImage> CloneWithData(void* samples) const override;
    uint32_t GetDataType() const override;        // the start frame's
    uint32_t GetBytesPerSample() const override;  // the start frame's
    void* GetData() const override;
    void SetData(void* samples) override { data = samples; }
    bool IsCompressed() const override;  // the JPEG bit of the start frame's last packet

    // Renders the image into `output` as `output_type` elements in `mode` (a RenderMode): the
    // request's column window of (width >> jpeg_downsample) A-scans, never more, so that the
    // output is exactly as wide as the image reports. Output that would not fit in `capacity`
    // bytes throws insufficient_allocation before anything is written. Returns the element
    // after the last one written.
    void* RenderFrames(int32_t mode, void* output, int32_t output_type, uint64_t capacity,
                       const RequestPrefs& request) const;
    // The samples a render of the request's window writes, (width >> jpeg_downsample) x
    // (column_count >> jpeg_downsample), after checking the downsample (invalid_arguments above
    // 1/8) and the window; a count past 64 bits is insufficient_allocation.
    uint64_t WindowSamples(const RequestPrefs& request) const;

    FrameTableRef frames;
    void* data = nullptr;  // first sample of the first A-scan in the packet area; none for JPEG images
    uint32_t start_frame = 0;
    uint32_t end_frame = 0;
    uint8_t start_index = 0;
    uint8_t end_index = 0;  // exclusive
    // The frame-mode image and its crops: `width` A-scans of start_frame from start_index on.
    // A flag of its own, since a frame number (forced_trigger_frame) can be 0.
    bool single_frame = false;

private:
    std::shared_ptr<const BaseFrame> StartFrame() const;
    // The DataType the image averages into; none for types that are not averaged.
    std::optional<uint32_t> AccumulatorType() const;
    std::unique_ptr<UntypedContiguousImage> ResultOver(void* samples, uint32_t code, const RequestPrefs& request) const;
    // 8-bit output through one of the buffer's 16-to-8-bit tables: frames have no table mode,
    // so the window is rendered in the image's own type first and then mapped.
    std::unique_ptr<UntypedContiguousImage> ConvertThroughTable(void* destination, uint64_t bytes,
                                                                const RequestPrefs& request,
                                                                const LookupTable& table) const;
};

}  // namespace zolvo
