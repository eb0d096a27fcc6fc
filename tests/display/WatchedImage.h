#pragma once
// An 8-bit image that tells the test when a thread other than the one that made it has read
// its samples (the render thread does, for the upload), and can fail to say its data type,
// as a broken image would.

#include <atomic>
#include <thread>

#include "core/ContiguousImage.h"
#include "core/ZoErrorMessage.h"

namespace zolvo::display_test {

class WatchedImage final : public BaseImage {
public:
    WatchedImage(uint8_t* samples, int32_t ascans, int32_t length)
        : inner(samples, 1), host(std::this_thread::get_id()) {
        inner.width = width = ascans;
        inner.ascan_length = ascan_length = length;
        contiguous = true;
    }

    std::atomic<bool> read_elsewhere{false};
    bool type_fails = false;

    std::unique_ptr<BaseImage> Crop(RequestPrefs& request) const override { return inner.Crop(request); }
    std::unique_ptr<UntypedContiguousImage> BeginAverage(void* a, uint64_t b, const RequestPrefs& r) const override {
        return inner.BeginAverage(a, b, r);
    }
    std::unique_ptr<UntypedContiguousImage> Convert(void* d, uint64_t b, const RequestPrefs& r,
                                                    const LookupTableList& l, int32_t c) const override {
        return inner.Convert(d, b, r, l, c);
    }
    void Accumulate(void* a, uint64_t b, const RequestPrefs& r) const override { inner.Accumulate(a, b, r); }
    void CopyAScan(void* d, uint32_t a, uint32_t c, uint32_t f) const override { inner.CopyAScan(d, a, c, f); }
    void ExtractCutPlane(void* d, uint32_t s, uint32_t c, uint32_t f) const override {
        inner.ExtractCutPlane(d, s, c, f);
    }
    std::unique_ptr<BaseImage> CloneWithData(void* d) const override { return inner.CloneWithData(d); }
    uint32_t GetDataType() const override {
        if (type_fails) throw ZoErrorMessage(DATA_FORMAT_CHANGED, "the image cannot say its type");
        return inner.GetDataType();
    }
    uint32_t GetBytesPerSample() const override { return 1; }
    void* GetData() const override {
        if (std::this_thread::get_id() != host) const_cast<WatchedImage*>(this)->read_elsewhere = true;
        return inner.GetData();
    }
    void SetData(void* d) override { inner.SetData(d); }
    bool IsCompressed() const override { return false; }

private:
    TypedContiguousImage<uint8_t> inner;
    const std::thread::id host;
};

}  // namespace zolvo::display_test
