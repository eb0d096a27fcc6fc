#pragma once
// An image is one B-scan: `width` A-scans of `ascan_length` samples, with the capture
// metadata of its last packet. Every image the library hands out, averages, converts, cuts
// into planes, shows or exports is reached through this class. Images never own their
// samples; every operation that returns an image returns a new object owned by the caller.
//
// Image objects carry no lock: one thread uses an image object at a time. Operations report
// failure by throwing; a new image an operation was building is destroyed with it.

#include <cstdint>
#include <memory>

#include "core/PacketRecords.h"
#include "core/RequestPrefs.h"

namespace zolvo {

class LookupTableList;
class UntypedContiguousImage;

class BaseImage {
public:
    virtual ~BaseImage() = default;

    // Clamps the request (ClampRequest) and returns an image of the same class over
    // A-scans [first_row, first_row + row_count). The column window stays in the request
    // for the operations that follow; no samples are copied.
    virtual std::unique_ptr<BaseImage> Crop(RequestPrefs& request) const = 0;

    // Writes the request's columns of every A-scan, widened to the accumulator type, into
    // `accumulator` and returns an image of that type over it, `column_count` samples per
    // A-scan. An accumulator larger than `bytes` throws insufficient_allocation and writes
    // nothing.
    virtual std::unique_ptr<UntypedContiguousImage> BeginAverage(void* accumulator, uint64_t bytes,
                                                                 const RequestPrefs& request) const = 0;

    // Writes the request's columns into `destination` in the form to8bit_shift,
    // to8bit_offset and `count` (images summed into this one: 1, or 2 to 10 for an
    // accumulator) select, and returns an image over it. `luts` are the buffer's tables.
    virtual std::unique_ptr<UntypedContiguousImage> Convert(void* destination, uint64_t bytes,
                                                            const RequestPrefs& request, const LookupTableList& luts,
                                                            int32_t count) const = 0;

    // Adds the request's columns into an accumulator that BeginAverage began, `column_count`
    // samples per A-scan, with the same size check.
    virtual void Accumulate(void* accumulator, uint64_t bytes, const RequestPrefs& request) const = 0;

    // Copies `count` samples of A-scan `ascan` from sample `first` on to `destination`.
    virtual void CopyAScan(void* destination, uint32_t ascan, uint32_t count, uint32_t first) const = 0;

    // Writes sample `sample` of `count` consecutive A-scans from `first_ascan` on to
    // consecutive destination samples: one line of an en-face plane.
    virtual void ExtractCutPlane(void* destination, uint32_t sample, uint32_t count, uint32_t first_ascan) const = 0;

    // An image with this header and byte order over other memory; no samples are copied.
    virtual std::unique_ptr<BaseImage> CloneWithData(void* data) const = 0;

    virtual uint32_t GetDataType() const = 0;        // a DataType code
    virtual uint32_t GetBytesPerSample() const = 0;  // 1, 2, 4 or 8
    virtual void* GetData() const = 0;               // bare DATA_INCOMPLETE when not in one piece
    virtual void SetData(void* data) = 0;
    virtual bool IsCompressed() const = 0;  // JPEG-compressed frames

    // The crop rule every Crop applies first. It rewrites the request in place so that it
    // lies inside this image: 0 <= first_row < width, 1 <= row_count <= width - first_row,
    // and the same for the columns against ascan_length. Negative fields are fractions of
    // 1/10,000; counts are rounded down to multiples of 2^jpeg_downsample, which is cleared
    // for images that are not compressed. An image without A-scans or samples throws
    // DATA_INCOMPLETE, since no request can lie inside it.
    void ClampRequest(RequestPrefs& request) const;

    // The device's 32-bit counters: image numbers and frame numbers run to 2^32 - 1.
    uint32_t number = 0;
    int32_t width = 0;         // A-scans
    int32_t ascan_length = 0;  // samples per A-scan; the row stride of contiguous images
    int32_t seconds = 0;
    int32_t microseconds = 0;
    int32_t channel = 0;
    int32_t pipeline_mode = 0;
    PacketHeader last_packet_header{};
    uint32_t forced_trigger_frame = 0;  // the frame an over-long image was cut at; 0: not forced
    bool trigger_too_fast = false;
    bool burst_record = false;
    bool contiguous = false;

protected:
    BaseImage() = default;
    // Derived images copy the whole header of the image they are built from.
    BaseImage(const BaseImage&) = default;
    BaseImage& operator=(const BaseImage&) = default;
};

}  // namespace zolvo
