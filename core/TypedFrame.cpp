/*
 * A render passes through fixed stages: CheckWindow turns the request into a sample window,
 * RenderAs picks a kernel and the byte swaps for the mode, Render chooses between the contiguous
 * array and the packet table, and ForEachRun cuts the window into runs. Kernels and gap fillers
 * take the output position and return the one after it, which is how the output pointer moves
 * through all the stages and back to the caller. CopyAScanSamples skips the mode handling and goes
 * straight to the packet table.
 */
#include "core/TypedFrame.h"

#include <algorithm>
#include <string>

#include "core/DataType.h"
#include "core/SampleKernels.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {

std::unique_ptr<BaseFrame> MakeFrame(PacketTableRef packets, void* first_payload, uint32_t code) {
    const int32_t little_endian = LittleEndianFlagOf(code);
    // The code settles two separate things: its sample type selects the class, and its byte order
    // becomes a run-time flag, so both orders of a type share one class.
    return VisitSampleType(code, [&](auto sample) -> std::unique_ptr<BaseFrame> {
        using T = decltype(sample);
        return std::make_unique<TypedFrame<T>>(packets, static_cast<T*>(first_payload), little_endian);
    });
}

template <FrameSampleType T>
TypedFrame<T>::TypedFrame(PacketTableRef packet_table, T* first_payload, int32_t little_endian_flag)
    : BaseFrame(packet_table), TypedData<T>{first_payload, little_endian_flag} {}

template <FrameSampleType T>
void* TypedFrame<T>::GetData() const {
    // An object without samples is reported as incomplete here, so callers never receive a null
    // pointer.
    if (data == nullptr) throw DATA_INCOMPLETE;
    return data;
}

template <FrameSampleType T>
int64_t TypedFrame<T>::GetByteSize() const {
    // The product is formed in 64 bits from the first factor on; 256 A-scans of 4096 two-byte
    // samples give 2097152 bytes.
    return static_cast<int64_t>(sizeof(T)) * (int64_t{ascan_length} * ascans);
}

template <FrameSampleType T>
int32_t TypedFrame<T>::GetDataType() const {
    return static_cast<int32_t>(*DataTypeOf<T>(little_endian));
}

// The frame's fields come from the device's packet headers: a frame whose packets hold fewer
// samples than the A-scans it is asked for would be read past its payloads.
template <FrameSampleType T>
void TypedFrame<T>::CheckSamplesInFrame(size_t end_sample) const {
    // A negative packet_count counts as 0; cast directly to size_t it would become a huge number
    // and let every request through.
    if (end_sample > static_cast<size_t>(std::max(packet_count, 0)) * kPayloadSamples)
        throw ZoErrorMessage(DATA_INCOMPLETE,
                             "frame " + std::to_string(number) + " holds fewer samples than asked for");
}

template <FrameSampleType T>
typename TypedFrame<T>::Window TypedFrame<T>::CheckWindow(int32_t from, int32_t to, const RequestPrefs& request) const {
    const int d = request.jpeg_downsample;
    if (d > kMaxDownsample) throw ZOception::invalid_arguments("request preference jpeg_downsample is invalid");
    // An empty range is accepted before the bounds are looked at, so it renders nothing instead of
    // failing, whatever its ends are.
    if (from >= to) return {0, 0, 0, 0};
    if (from < 0 || to > ascans || ascan_length < 0)
        throw ZOception::invalid_arguments("A-scan range lies outside the frame");
    // Columns are given at full size and shifted down to the reduced scale: first_column 10 and
    // column_count 100 with d = 1 select samples 5 to 54. The sum below is widened so that it
    // cannot overflow past the length test.
    const int32_t first = request.first_column >> d;
    const int32_t count = request.column_count >> d;
    if (first < 0 || count < 0 || int64_t{first} + count > ascan_length)
        throw ZOception::invalid_arguments("request columns lie outside the frame");
    const auto length = static_cast<size_t>(ascan_length);
    // Only the end of the last window matters, as earlier ones lie before it. With to = 3, length
    // 100, first 10 and count 20 the frame must hold 2 x 100 + 30 = 230 samples.
    if (count > 0) CheckSamplesInFrame(static_cast<size_t>(to - 1) * length + static_cast<size_t>(first + count));
    return {static_cast<size_t>(from), static_cast<size_t>(to - from), static_cast<size_t>(first),
            static_cast<size_t>(count)};
}

// Calls run(first sample of the frame, count) for the window of every A-scan in order; a
// window of whole A-scans is one run, since its output is packed alike.
template <FrameSampleType T>
template <typename Run>
void TypedFrame<T>::ForEachRun(const Window& window, Run&& run) const {
    const auto length = static_cast<size_t>(ascan_length);
    if (window.first == 0 && window.count == length) {
        run(window.first_ascan * length, window.ascan_count * length);
        return;
    }
    // A-scans 2 to 4 of length 100 with first 10 and count 20 give the runs (210, 20), (310, 20)
    // and (410, 20); as whole A-scans they would be the single run (200, 300).
    for (size_t i = 0; i < window.ascan_count; ++i) run((window.first_ascan + i) * length + window.first, window.count);
}

// A run split at payload boundaries; at most one lookup per payload the run touches.
template <FrameSampleType T>
template <typename Out, typename Kernel, typename Gap>
Out* TypedFrame<T>::PacketPieces(size_t first_sample, size_t count, Out* out, Kernel& kernel, Gap& gap) const {
    const uint32_t first_packet = FirstPacket();
    while (count > 0) {
        const size_t offset = first_sample % kPayloadSamples;
        // If a payload held 1000 samples, a run of 200 from sample 950 would split into 50 at
        // offset 950 of the first packet and 150 at offset 0 of the next. Only the first piece can
        // start at a nonzero offset.
        const size_t piece = std::min(count, kPayloadSamples - offset);
        const PacketRecord record = packets.Find(first_packet + static_cast<uint32_t>(first_sample / kPayloadSamples));
        // A packet without a payload still moves the output on by the whole piece, so the samples
        // after it land in their proper places.
        if (record.payload == nullptr)
            out = gap(piece, out);
        else
            out = kernel(reinterpret_cast<const T*>(record.payload) + offset, piece, out);
        first_sample += piece;
        count -= piece;
    }
    return out;
}

template <FrameSampleType T>
template <typename Out, typename Kernel, typename Gap>
Out* TypedFrame<T>::Render(const Window& window, Out* out, Kernel kernel, Gap gap) const {
    // Both conditions are needed: a frame in one piece can still have holes, and reading the array
    // directly would bypass the gap handling.
    if (contiguous && missing_packets == 0) {
        const T* samples = static_cast<const T*>(GetData());
        ForEachRun(window, [&](size_t first, size_t n) { out = kernel(samples + first, n, out); });
    } else {
        ForEachRun(window, [&](size_t first, size_t n) { out = PacketPieces(first, n, out, kernel, gap); });
    }
    return out;
}

// A copy into an output of the frame's own sample size and byte order keeps the stored bytes.
// Every other render works on the samples' values: big-endian samples are turned to host
// order first, and a copy into a big-endian output type stores its elements big-endian.
template <FrameSampleType T>
template <typename Out>
Out* TypedFrame<T>::RenderAs(int32_t mode, bool big_endian_output, const Window& window, Out* out,
                             const RequestPrefs& request) const {
    const bool big_endian = sizeof(T) > 1 && little_endian == 0;
    // Sizes are compared rather than types, so int16 into uint16 of the same order also keeps its
    // bytes. Big-endian uint16 into big-endian uint16 swaps nothing; into little-endian uint32,
    // the stored bytes 01 02 are swapped on input and arrive as 258.
    const bool as_stored = mode == RENDER_COPY && sizeof(T) == sizeof(Out) && big_endian == big_endian_output;
    const bool swap_in = big_endian && !as_stored;
    const bool swap_out = mode == RENDER_COPY && big_endian_output && !as_stored;
    auto in_host_order = [=](auto kernel) {
        return [=](const T* in, size_t n, Out* o) mutable { return InHostOrder(in, n, swap_in, swap_out, o, kernel); };
    };
    auto zeros = [](size_t n, Out* o) { return std::fill_n(o, n, Out{0}); };
    if (mode == RENDER_COPY)
        return Render(
            window, out, in_host_order([](const T* in, size_t n, Out* o) { return CopySamples(in, n, o); }), zeros);
    // A gap here steps over the output without touching it, which equals adding zero. Filling
    // zeros as the copy does would erase the sums of earlier images.
    if (mode == RENDER_ACCUMULATE)
        return Render(
            window, out, in_host_order([](const T* in, size_t n, Out* o) { return AddSamples(in, n, o); }),
            [](size_t n, Out* o) { return o + n; });
    const uint16_t offset = request.to8bit_offset;
    const int shift = request.to8bit_shift;
    // Gaps are written as 0 directly and do not pass through the offset and shift.
    return Render(
        window, out,
        in_host_order([=](const T* in, size_t n, Out* o) { return ShiftTo8Bit(in, n, 1, offset, shift, o); }), zeros);
}

template <FrameSampleType T>
void* TypedFrame<T>::RenderAScans(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                                  const RequestPrefs& request) const {
    CheckRenderMode(mode, output_type, request);
    const Window window = CheckWindow(from, to, request);
    // Returning `output` unchanged lets a caller chain calls, since each call otherwise returns
    // the position after its last element.
    if (window.ascan_count == 0) return output;
    const bool big_endian_output = LittleEndianFlagOf(static_cast<uint32_t>(output_type)) == 0;
    return VisitSampleType(static_cast<uint32_t>(output_type), [&](auto element) -> void* {
        using Out = decltype(element);
        return RenderAs(mode, big_endian_output, window, static_cast<Out*>(output), request);
    });
}

template <FrameSampleType T>
void TypedFrame<T>::CopyAScanSamples(void* destination, uint8_t ascan, int32_t count, uint32_t first) const {
    // `count` is tested for a negative value before it is converted to unsigned, and the 64-bit
    // sum keeps a large `first` from wrapping round into range.
    if (ascan >= ascans || ascan_length < 0 || count < 0 || uint64_t{first} + uint64_t(count) > uint64_t(ascan_length))
        throw ZOception::invalid_arguments("A-scan samples lie outside the frame");
    const size_t start = size_t{ascan} * static_cast<size_t>(ascan_length) + first;
    if (count == 0) {
        // Nothing to copy, but a reused slot is still reported.
        packets.Find(FirstPacket() + static_cast<uint32_t>(start / kPayloadSamples));
        return;
    }
    CheckSamplesInFrame(start + static_cast<size_t>(count));
    auto copy = [](const T* in, size_t n, T* o) { return CopySamples(in, n, o); };
    auto zeros = [](size_t n, T* o) { return std::fill_n(o, n, T{0}); };
    // Source and destination have the same type and nothing is swapped, so a big-endian frame
    // delivers big-endian bytes; the caller handles the order.
    PacketPieces(start, static_cast<size_t>(count), static_cast<T*>(destination), copy, zeros);
}

// The template bodies live in this source file, so other sources depend on these instantiations. A
// further sample type needs a line here, its extern twin in the header and a place in the
// FrameSampleType concept.
template class TypedFrame<uint8_t>;
template class TypedFrame<uint16_t>;
template class TypedFrame<int16_t>;
template class TypedFrame<uint32_t>;
template class TypedFrame<int32_t>;

}  // namespace zolvo
