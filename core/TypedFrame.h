#pragma once
// The raw frames, one class per sample type the DAQ sends (uint8, uint16, int16, uint32,
// int32), over the payloads of the frame's packets.
//
// A render reads the samples from one of two sources. Direct: a complete frame lying in one
// piece is one array of 256 x ascan_length samples at `data`. Packet by packet: otherwise
// each run of samples is split at payload boundaries and every payload is looked up in the
// packet table, so that a missing packet reads as zeros and a reused slot is noticed. Only the
// payloads that hold samples of the run are looked up, so the newest frame renders before the
// packet after it exists. Both give the same output for the same payload contents.
//
// A copy into the frame's own sample size and byte order keeps the stored bytes. Every other
// render reads the device's values (big-endian samples are swapped in stack blocks first), so
// an image whose frames differ in byte order renders alike from all of them; a copy into a
// big-endian output type writes its elements big-endian. CopyAScanSamples copies stored bytes.

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "core/BaseFrame.h"
#include "core/TypedData.h"

namespace zolvo {

template <typename T>
concept FrameSampleType = std::same_as<T, uint8_t> || std::same_as<T, uint16_t> || std::same_as<T, int16_t> ||
    std::same_as<T, uint32_t> || std::same_as<T, int32_t>;

template <FrameSampleType T>
class TypedFrame final : public BaseFrame, public TypedData<T> {
public:
    using Sample = T;
    using TypedData<T>::data;
    using TypedData<T>::little_endian;

    static constexpr size_t kPayloadSamples = kPayloadBytes / sizeof(T);

    TypedFrame(PacketTableRef packet_table, T* first_payload, int32_t little_endian_flag);

    void* GetData() const override;
    void SetData(void* samples) override { data = static_cast<T*>(samples); }
    int64_t GetByteSize() const override;
    int32_t GetBytesPerSample() const override { return sizeof(T); }
    int32_t GetDataType() const override;
    void* RenderAScans(int32_t mode, void* output, int32_t output_type, int32_t from, int32_t to,
                       const RequestPrefs& request) const override;
    void CopyAScanSamples(void* destination, uint8_t ascan, int32_t count, uint32_t first) const override;
    void* PassThrough(void* pointer) const override { return pointer; }

private:
    // A-scans [first_ascan, first_ascan + ascan_count), samples [first, first + count) of each.
    struct Window {
        size_t first_ascan;
        size_t ascan_count;
        size_t first;
        size_t count;
    };

    Window CheckWindow(int32_t from, int32_t to, const RequestPrefs& request) const;
    void CheckSamplesInFrame(size_t end_sample) const;
    template <typename Run>
    void ForEachRun(const Window& window, Run&& run) const;
    template <typename Out, typename Kernel, typename Gap>
    Out* PacketPieces(size_t first_sample, size_t count, Out* out, Kernel& kernel, Gap& gap) const;
    template <typename Out, typename Kernel, typename Gap>
    Out* Render(const Window& window, Out* out, Kernel kernel, Gap gap) const;
    template <typename Out>
    Out* RenderAs(int32_t mode, bool big_endian_output, const Window& window, Out* out,
                  const RequestPrefs& request) const;
};

extern template class TypedFrame<uint8_t>;
extern template class TypedFrame<uint16_t>;
extern template class TypedFrame<int16_t>;
extern template class TypedFrame<uint32_t>;
extern template class TypedFrame<int32_t>;

}  // namespace zolvo
