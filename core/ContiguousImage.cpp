/*
 * Copies, converts, averages and sums samples that lie in one block of memory. An operation checks
 * its arguments, then walks the requested window in runs that ValuesInto hands to a sample kernel
 * in host byte order. An average starts with BeginAverage, which makes an image of wider sums;
 * AccumulateCropped on that image crops a further one and lets it add itself to the sums, and
 * Convert divides them by the count. Images hold bare pointers, and a crop shares its source's
 * samples, so that memory must outlive them.
 */
#include "core/ContiguousImage.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/LookupTableList.h"
#include "core/SampleKernels.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

constexpr int32_t kMaxAverageCount = 10;
constexpr size_t kPrefetchBytesAhead = 4096;

// rows x columns x element bytes, or the largest value when the product does not fit, so
// that a size check against it fails instead of wrapping.
uint64_t RequiredBytes(size_t rows, size_t columns, size_t element_bytes) {
    uint64_t samples = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(rows, columns, &samples) || __builtin_mul_overflow(samples, element_bytes, &bytes))
        return std::numeric_limits<uint64_t>::max();
    return bytes;
}

// An output of `needed` bytes into memory of `bytes`: a null output has no room at all.
void CheckRoom(const void* memory, uint64_t bytes, uint64_t needed) {
    if (needed > bytes || (needed != 0 && memory == nullptr)) throw ZOception::insufficient_allocation();
}

// The accumulator width an image of `bytes_per_sample` averages into.
uint32_t AccumulatorBytesFor(uint32_t bytes_per_sample) { return bytes_per_sample == 8 ? 8 : 2 * bytes_per_sample; }

}  // namespace

// The flag is 1 whatever byte order the header's image had, because the kernels write host-order
// values; a caller that stores other bytes sets little_endian afterwards, as Convert does for its
// plain copy.
template <SampleType T>
TypedContiguousImage<T>::TypedContiguousImage(T* samples, const BaseImage& header, int32_t length)
    : UntypedContiguousImage(header), TypedData<T>{samples, 1} {
    ascan_length = length;
}

template <SampleType T>
TypedContiguousImage<T>::TypedContiguousImage(T* samples, int32_t little_endian_flag)
    : TypedData<T>{samples, little_endian_flag} {
    pipeline_mode = 6;
}

template <SampleType T>
void TypedContiguousImage<T>::CheckData() const {
    if (data == nullptr) throw DATA_NOT_IN_BUFFER;
}

// Callers cast width to size_t next, where a negative one would become a huge count. The sum is
// formed in 64 bits: first_column 2147483647 with column_count 1 gives 2147483648 and is refused,
// where 32 bits would overflow.
template <SampleType T>
typename TypedContiguousImage<T>::ColumnWindow TypedContiguousImage<T>::Columns(const RequestPrefs& request) const {
    if (width < 0 || ascan_length < 0) throw ZOception::invalid_arguments("image geometry is invalid");
    if (request.first_column < 0 || request.column_count < 0 ||
        int64_t{request.first_column} + request.column_count > ascan_length)
        throw ZOception::invalid_arguments("request columns lie outside the image");
    return {static_cast<size_t>(request.first_column), static_cast<size_t>(request.column_count)};
}

// Calls run(first sample, count) for the window of every A-scan in order. A window of whole
// A-scans is one run over the image, since its output is packed alike.
template <SampleType T>
template <typename Run>
void TypedContiguousImage<T>::ForEachRun(ColumnWindow window, Run&& run) const {
    const auto rows = static_cast<size_t>(width);
    const auto stride = static_cast<size_t>(ascan_length);
    // With 256 A-scans of 1024 samples, a whole window is one run of 262144 samples, while first
    // 100 and count 50 give 256 runs of 50, from samples 100, 1124, 2148 and so on.
    if (window.first == 0 && window.count == stride) {
        run(static_cast<const T*>(data), rows * stride);
        return;
    }
    for (size_t i = 0; i < rows; ++i) run(static_cast<const T*>(data) + i * stride + window.first, window.count);
}

template <SampleType T>
bool TypedContiguousImage<T>::StoredBigEndian() const {
    return sizeof(T) > 1 && little_endian == 0;
}

template <SampleType T>
template <typename Out, typename Kernel>
Out* TypedContiguousImage<T>::ValuesInto(ColumnWindow window, Out* out, Kernel& kernel) const {
    const bool swap = StoredBigEndian();
    ForEachRun(window, [&](const T* run, size_t n) { out = InHostOrder(run, n, swap, false, out, kernel); });
    return out;
}

template <SampleType T>
template <typename Out, typename Kernel>
std::unique_ptr<UntypedContiguousImage> TypedContiguousImage<T>::ConvertInto(void* destination, uint64_t bytes,
                                                                             ColumnWindow window,
                                                                             Kernel&& kernel) const {
    // Callers must have run Columns first: width is cast unchecked here, and the count fits int32
    // only because Columns held it within ascan_length.
    CheckRoom(destination, bytes, RequiredBytes(static_cast<size_t>(width), window.count, sizeof(Out)));
    auto output = std::make_unique<TypedContiguousImage<Out>>(static_cast<Out*>(destination), *this,
                                                              static_cast<int32_t>(window.count));
    ValuesInto(window, output->data, kernel);
    return output;
}

template <SampleType T>
std::unique_ptr<BaseImage> TypedContiguousImage<T>::Crop(RequestPrefs& request) const {
    // Must come first, as first_row and row_count are used unchecked below. Only rows are cut; the
    // column window is left to the operation that follows. With first_row 3 and 1024 samples per
    // A-scan, data moves on by 3072 samples.
    ClampRequest(request);
    auto cropped = std::make_unique<TypedContiguousImage>(*this);
    // An image without samples stays without them: nothing may be added to a null pointer.
    if (data != nullptr)
        cropped->data = data + static_cast<size_t>(request.first_row) * static_cast<size_t>(ascan_length);
    cropped->width = request.row_count;
    return cropped;
}

template <SampleType T>
std::unique_ptr<UntypedContiguousImage> TypedContiguousImage<T>::BeginAverage(void* accumulator, uint64_t bytes,
                                                                              const RequestPrefs& request) const {
    using A = AccumulatorType<T>;
    CheckData();
    const ColumnWindow window = Columns(request);
    // A uint16 image of 256 x 1024 samples needs 1048576 bytes, as its sums are uint32. The
    // result's ascan_length is the window's count, which AccumulateCropped later compares with.
    return ConvertInto<A>(accumulator, bytes, window,
                          [](const T* run, size_t n, A* out) { return WidenSamples(run, n, out); });
}

template <SampleType T>
void TypedContiguousImage<T>::Accumulate(void* accumulator, uint64_t bytes, const RequestPrefs& request) const {
    using A = AccumulatorType<T>;
    CheckData();
    const ColumnWindow window = Columns(request);
    // The memory must hold sums of type A, packed as BeginAverage lays them out. A void pointer
    // cannot tell, so AccumulateCropped compares the element width before it calls this.
    CheckRoom(accumulator, bytes, RequiredBytes(static_cast<size_t>(width), window.count, sizeof(A)));
    auto add = [](const T* run, size_t n, A* acc) { return AddSamples(run, n, acc); };
    ValuesInto(window, static_cast<A*>(accumulator), add);
}

// Shift and count choose the path: 0 with count 1 copies the stored samples, 0 with a higher count
// divides into the narrower type, 1 to 15 shifts to 8 bits, and -1 or -2 looks up table 0 or 1. So
// uint32 sums with count 3 give uint16, but with count 1 they stay uint32.
template <SampleType T>
std::unique_ptr<UntypedContiguousImage> TypedContiguousImage<T>::Convert(void* destination, uint64_t bytes,
                                                                         const RequestPrefs& request,
                                                                         const LookupTableList& luts,
                                                                         int32_t count) const {
    const int shift = request.to8bit_shift;
    if (shift < -2 || shift > 15) throw ZOception::invalid_arguments("request preference to8bit_shift is invalid");
    // Counts come from the buffer's averaging; 0 would divide by zero, and more than 10
    // images can wrap the accumulator.
    if (count < 1 || count > kMaxAverageCount) throw ZOception::invalid_arguments("averaging count is invalid");
    CheckData();
    const ColumnWindow window = Columns(request);
    const auto c = static_cast<uint8_t>(count);

    if (shift == 0 && c == 1) {
        // The samples as they are stored, in their byte order.
        CheckRoom(destination, bytes, RequiredBytes(static_cast<size_t>(width), window.count, sizeof(T)));
        auto output = std::make_unique<TypedContiguousImage<T>>(static_cast<T*>(destination), *this,
                                                                static_cast<int32_t>(window.count));
        // The constructor set the flag to 1, but these bytes were not swapped: without this line a
        // big-endian uint16 of 1, stored as 00 01, would be read as 256.
        output->little_endian = little_endian;
        T* out = output->data;
        ForEachRun(window, [&](const T* run, size_t n) { out = CopySamples(run, n, out); });
        return output;
    }
    if (shift == 0) {
        using N = NarrowType<T>;
        return ConvertInto<N>(destination, bytes, window,
                              [c](const T* run, size_t n, N* out) { return DivideSamples(run, n, c, out); });
    }
    if (shift > 0) {
        const uint16_t offset = request.to8bit_offset;
        return ConvertInto<uint8_t>(destination, bytes, window, [=](const T* run, size_t n, uint8_t* out) {
            return ShiftTo8Bit(run, n, c, offset, shift, out);
        });
    }
    // Held to the end: a table replaced meanwhile affects only later conversions.
    const std::shared_ptr<const LookupTable> table = luts.Table(shift == -1 ? 0 : 1);
    return ConvertInto<uint8_t>(destination, bytes, window, [&](const T* run, size_t n, uint8_t* out) {
        return LookupTo8Bit(run, n, c, *table, out);
    });
}

template <SampleType T>
void TypedContiguousImage<T>::CopyAScan(void* destination, uint32_t ascan, uint32_t count, uint32_t first) const {
    CheckData();
    if (count == 0) return;
    // A negative ascan_length is raised to 0 before the cast, or it would become a huge unsigned
    // limit. The destination comes without a size, so the caller must provide room for count
    // samples.
    if (int64_t{ascan} >= width || uint64_t{first} + count > static_cast<uint64_t>(std::max(ascan_length, 0)))
        throw ZOception::invalid_arguments("A-scan range lies outside the image");
    CopySamples(data + size_t{ascan} * static_cast<size_t>(ascan_length) + first, count, static_cast<T*>(destination));
}

template <SampleType T>
void TypedContiguousImage<T>::ExtractCutPlane(void* destination, uint32_t sample, uint32_t count,
                                              uint32_t first_ascan) const {
    CheckData();
    if (count == 0) return;
    if (int64_t{sample} >= ascan_length || uint64_t{first_ascan} + count > static_cast<uint64_t>(std::max(width, 0)))
        throw ZOception::invalid_arguments("cut plane lies outside the image");
    const auto stride = static_cast<size_t>(ascan_length);
    // With 1024 samples per A-scan, sample 5 from A-scan 2 on is read at positions 2053, 3077,
    // 4101 and so on.
    const T* in = data + size_t{first_ascan} * stride + sample;
    T* out = static_cast<T*>(destination);
    for (size_t i = 0; i < count; ++i) out[i] = in[i * stride];
}

// The header and the byte-order flag are copied, the samples are not: whoever fills the new memory
// must use the flag's byte order.
template <SampleType T>
std::unique_ptr<BaseImage> TypedContiguousImage<T>::CloneWithData(void* samples) const {
    auto clone = std::make_unique<TypedContiguousImage>(*this);
    clone->data = static_cast<T*>(samples);
    return clone;
}

template <SampleType T>
uint32_t TypedContiguousImage<T>::GetDataType() const {
    const auto code = DataTypeOf<T>(little_endian);
    // Reached for int8, int64 and uint64: the sums of a uint32 image, held as uint64, have no code
    // to report.
    if (!code) throw UNKNOWN_ERROR;
    return *code;
}

template <SampleType T>
void* TypedContiguousImage<T>::GetData() const {
    if (data == nullptr) throw DATA_INCOMPLETE;
    return data;
}

template <SampleType T>
void TypedContiguousImage<T>::AccumulateCropped(const BaseImage& other, RequestPrefs& request, bool alternate) {
    const int ds = request.jpeg_downsample & 31;
    // The average's width counts reduced A-scans, row_count full ones: with a downsample of 1, an
    // image of 256 A-scans and an average of 200, width becomes 128 and row_count 256. The mask in
    // ds keeps the shift below 32, from where on it is undefined.
    width = std::min(other.width >> ds, width);
    request.row_count = width << ds;
    if (alternate && request.alternate_ascan_shift != 0 && request.first_row < std::numeric_limits<int32_t>::max())
        ++request.first_row;
    const std::unique_ptr<BaseImage> cropped = other.Crop(request);
    // An image of another format would add out of line into the sums.
    if ((request.column_count >> (request.jpeg_downsample & 31)) != ascan_length ||
        AccumulatorBytesFor(cropped->GetBytesPerSample()) != sizeof(T))
        throw ZoErrorMessage(DATA_FORMAT_CHANGED, "image " + std::to_string(other.number) +
                                                      " differs from the average in sample type or A-scan length");
    cropped->Accumulate(data,
                        RequiredBytes(static_cast<size_t>(std::max(width, 0)),
                                      static_cast<size_t>(std::max(ascan_length, 0)), sizeof(T)),
                        request);
}

template <SampleType T>
void TypedContiguousImage<T>::ComputeEnfaceMean(int32_t first, int32_t end) {
    // Formed in 64 bits: 8-bit samples would wrap their 16-bit accumulator above 257
    // full-scale samples.
    using Sum = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    CheckData();
    if (end <= 0) return;
    // A range that ends beyond the A-scan ends with it (the default 8..760 is longer than
    // many A-scans); what is left of it, and its end as the divisor, is used. A range that
    // clamping leaves empty lies wholly outside the A-scan.
    const int32_t used_end = std::min(end, ascan_length);
    // The range 8..760 on 512 samples sums 504 of them and divides by 512; on 8 samples nothing is
    // left and it throws. An empty range inside the A-scan, such as 8..8, passes and makes sample
    // 0 zero. Past this check ascan_length is at least 1, which the division by stride below
    // relies on.
    if (first < 0 || first > used_end || (first == used_end && used_end < end))
        throw ZOception::invalid_arguments("en-face range lies outside the A-scan");
    end = used_end;
    const auto stride = static_cast<size_t>(ascan_length);
    const bool swap = StoredBigEndian();
    const auto ascans = static_cast<size_t>(std::max(width, 0));
    // The range of the A-scan some 4 KiB on (its first 4 KiB) is asked for while this one is
    // summed: a fresh image comes from memory or another core's cache, and each new page
    // would stall the runs.
    const size_t range_bytes = std::min(static_cast<size_t>(end - first) * sizeof(T), kPrefetchBytesAhead);
    // A uint16 A-scan of 1024 samples takes 2048 bytes, so the hint goes two A-scans ahead; above
    // 4096 bytes the quotient is 0 and is raised to 1.
    const size_t ahead = std::max<size_t>(1, kPrefetchBytesAhead / (stride * sizeof(T)));
    for (size_t i = 0; i < ascans; ++i) {
        T* ascan = data + i * stride;
        if (i + ahead < ascans) PrefetchRun(ascan + ahead * stride + first, range_bytes);
        Sum sum = 0;
        // This kernel only adds to sum and hands out back unchanged, so a range that starts at
        // sample 0 still sums its old value.
        auto add = [&sum](const T* run, size_t n, T* out) {
            sum = static_cast<Sum>(sum + SumSamples<Sum>(run, n));
            return out;
        };
        InHostOrder(ascan + first, static_cast<size_t>(end - first), swap, false, ascan, add);
        // The divisor is end, not the number of samples summed: four samples of 30 in 8..12 give
        // 120 / 12 = 10. The mean is swapped back below so that the A-scan keeps one byte order.
        const auto mean = static_cast<T>(sum / static_cast<Sum>(end));
        ascan[0] = swap ? ByteSwapped(mean) : mean;
    }
}

// The member templates are defined in this file alone, so a sample type needs a line here besides
// its extern declaration. The 64-bit types serve as the sums of 32-bit images.
template class TypedContiguousImage<int8_t>;
template class TypedContiguousImage<uint8_t>;
template class TypedContiguousImage<int16_t>;
template class TypedContiguousImage<uint16_t>;
template class TypedContiguousImage<int32_t>;
template class TypedContiguousImage<uint32_t>;
template class TypedContiguousImage<int64_t>;
template class TypedContiguousImage<uint64_t>;

std::unique_ptr<UntypedContiguousImage> MakeContiguousImage(void* samples, uint32_t code) {
    // The return type is spelled out because the branches of VisitSampleType must agree on one
    // type, while the images made differ in class.
    return VisitSampleType(code, [&](auto sample) -> std::unique_ptr<UntypedContiguousImage> {
        using T = decltype(sample);
        return std::make_unique<TypedContiguousImage<T>>(static_cast<T*>(samples), LittleEndianFlagOf(code));
    });
}

std::unique_ptr<UntypedContiguousImage> MakeContiguousImageLike(void* samples, const BaseImage& header, uint32_t code,
                                                                int32_t ascan_length) {
    return VisitSampleType(code, [&](auto sample) -> std::unique_ptr<UntypedContiguousImage> {
        using T = decltype(sample);
        auto image = std::make_unique<TypedContiguousImage<T>>(static_cast<T*>(samples), header, ascan_length);
        image->little_endian = LittleEndianFlagOf(code);
        return image;
    });
}

}  // namespace zolvo
