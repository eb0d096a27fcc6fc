#pragma once
// Contiguous images: samples lie A-scan after A-scan in one piece of memory, sample j of
// A-scan i at data[i * ascan_length + j]. They serve the auxiliary digitizer's images, cut
// planes, every output of a conversion and the accumulators of averaging. An image shows
// fewer samples per A-scan than its stride only through the column window of a request.
//
// Samples stored big-endian (the byte-order flag 0, DataType codes 1 to 4) are read as the
// device's values by every operation that converts, averages or sums them, as frames are;
// copies (Convert without shift or count, CopyAScan, ExtractCutPlane) keep the stored bytes
// and their byte order. Every size, index and window an operation is given is checked
// against the image and the memory before anything is read or written.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/BaseImage.h"
#include "core/DataType.h"
#include "core/TypedData.h"

namespace zolvo {

class UntypedContiguousImage : public BaseImage {
public:
    // This image is the accumulator of an average: adds the request's window of `other` (an
    // earlier image, with its own copy of the request) into it. Its width narrows to an
    // image with fewer A-scans. With `alternate` set and the request's
    // alternate_ascan_shift non-zero, `other` is read from one A-scan further on. An image
    // of another sample width or A-scan length throws DATA_FORMAT_CHANGED.
    virtual void AccumulateCropped(const BaseImage& other, RequestPrefs& request, bool alternate) = 0;

    // Replaces sample 0 of every A-scan by the sum of samples [first, end) divided by `end`.
    // Nothing happens for end <= 0. An end beyond the A-scan is taken as ascan_length; a
    // negative first sample, a first sample beyond the end, or a range left empty by that
    // clamp throws invalid_arguments.
    virtual void ComputeEnfaceMean(int32_t first, int32_t end) = 0;

protected:
    UntypedContiguousImage() = default;
    explicit UntypedContiguousImage(const BaseImage& header) : BaseImage(header) {}
};

template <SampleType T>
class TypedContiguousImage final : public UntypedContiguousImage, public TypedData<T> {
public:
    using Sample = T;
    using TypedData<T>::data;
    using TypedData<T>::little_endian;

    // Copies every header field of `header`, then takes `ascan_length`; little-endian.
    TypedContiguousImage(T* samples, const BaseImage& header, int32_t ascan_length);
    // An image without a header: all fields zero but pipeline_mode 6.
    TypedContiguousImage(T* samples, int32_t little_endian_flag);

    std::unique_ptr<BaseImage> Crop(RequestPrefs& request) const override;
    std::unique_ptr<UntypedContiguousImage> BeginAverage(void* accumulator, uint64_t bytes,
                                                         const RequestPrefs& request) const override;
    std::unique_ptr<UntypedContiguousImage> Convert(void* destination, uint64_t bytes, const RequestPrefs& request,
                                                    const LookupTableList& luts, int32_t count) const override;
    void Accumulate(void* accumulator, uint64_t bytes, const RequestPrefs& request) const override;
    void CopyAScan(void* destination, uint32_t ascan, uint32_t count, uint32_t first) const override;
    void ExtractCutPlane(void* destination, uint32_t sample, uint32_t count, uint32_t first_ascan) const override;
    std::unique_ptr<BaseImage> CloneWithData(void* samples) const override;
    uint32_t GetDataType() const override;
    uint32_t GetBytesPerSample() const override { return sizeof(T); }
    void* GetData() const override;
    void SetData(void* samples) override { data = static_cast<T*>(samples); }
    bool IsCompressed() const override { return false; }
    void AccumulateCropped(const BaseImage& other, RequestPrefs& request, bool alternate) override;
    void ComputeEnfaceMean(int32_t first, int32_t end) override;

private:
    struct ColumnWindow {
        size_t first;
        size_t count;
    };

    void CheckData() const;
    ColumnWindow Columns(const RequestPrefs& request) const;
    template <typename Run>
    void ForEachRun(ColumnWindow window, Run&& run) const;
    // Samples stored big-endian (codes 1 to 4): every operation that reads their values swaps
    // them first; copies keep the stored bytes.
    bool StoredBigEndian() const;
    // kernel(host-order samples, n, out) over the window's runs; returns the end of output.
    template <typename Out, typename Kernel>
    Out* ValuesInto(ColumnWindow window, Out* out, Kernel& kernel) const;
    // A host-order output image over `destination`, filled by kernel over the window's values.
    template <typename Out, typename Kernel>
    std::unique_ptr<UntypedContiguousImage> ConvertInto(void* destination, uint64_t bytes, ColumnWindow window,
                                                        Kernel&& kernel) const;
};

extern template class TypedContiguousImage<int8_t>;
extern template class TypedContiguousImage<uint8_t>;
extern template class TypedContiguousImage<int16_t>;
extern template class TypedContiguousImage<uint16_t>;
extern template class TypedContiguousImage<int32_t>;
extern template class TypedContiguousImage<uint32_t>;
extern template class TypedContiguousImage<int64_t>;
extern template class TypedContiguousImage<uint64_t>;

// An image of the class a DataType code selects (1 and 5 uint16, 2 and 6 uint32, 3, 7 and 9
// int32, 4 and 8 int16, any other uint8), big-endian for codes 1 to 4, with a zero header
// but pipeline_mode 6. The caller sets number, width, ascan_length and what else it needs.
std::unique_ptr<UntypedContiguousImage> MakeContiguousImage(void* samples, uint32_t code);

// The same choice of class and byte order, with the header of `header` and `ascan_length`.
std::unique_ptr<UntypedContiguousImage> MakeContiguousImageLike(void* samples, const BaseImage& header, uint32_t code,
                                                                int32_t ascan_length);

}  // namespace zolvo
