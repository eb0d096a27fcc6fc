#pragma once
// A small concrete image buffer for the base's tests: its images are contiguous images over
// sample memory the buffer keeps, filed in the image table by number, and its lookups
// follow the auxiliary buffer's rules. Operations the base does not use throw
// NOT_IMPLEMENTED.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ContiguousImage.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/ImageBuffer.h"

namespace zolvo::testing {

class TestImageBuffer final : public ImageBuffer {
public:
    explicit TestImageBuffer(double megabytes = 0, uint32_t table_size = 64, ZoLogger* owner = nullptr)
        : ImageBuffer(owner, megabytes) {
        image_table.Resize(table_size);
    }
    // An export still running reads the images this object keeps: it ends first.
    ~TestImageBuffer() override { StopExportThread(); }

    // Called with the image number at the start of every request, on the requesting thread.
    std::function<void(uint32_t)> before_request;

    // Files image `number` (width A-scans of `length` samples, sample j of A-scan i =
    // value(i, j)) in its table slot and makes it the newest. With `little_endian` 0 the
    // samples are stored byte-swapped, as a big-endian image holds them.
    template <SampleType T = uint16_t, class Value>
    std::shared_ptr<TypedContiguousImage<T>> AddImage(uint32_t number, int32_t width, int32_t length, Value&& value,
                                                      int32_t seconds = 0, int32_t microseconds = 0,
                                                      int32_t little_endian = 1) {
        auto& samples = memory.emplace_back(static_cast<size_t>(width) * length * sizeof(T));
        T* data = reinterpret_cast<T*>(samples.data());
        for (int32_t i = 0; i < width; ++i)
            for (int32_t j = 0; j < length; ++j) {
                auto sample = static_cast<std::make_unsigned_t<T>>(static_cast<T>(value(i, j)));
                if (!little_endian && sizeof(T) == 2) sample = __builtin_bswap16(static_cast<uint16_t>(sample));
                if (!little_endian && sizeof(T) == 4) sample = __builtin_bswap32(static_cast<uint32_t>(sample));
                data[static_cast<size_t>(i) * length + j] = static_cast<T>(sample);
            }
        auto image = std::make_shared<TypedContiguousImage<T>>(data, little_endian);
        image->number = static_cast<int32_t>(number);
        image->width = width;
        image->ascan_length = length;
        image->seconds = seconds;
        image->microseconds = microseconds;
        image_table.StoreImage(image);
        image_table.ExchangeNewest(number);
        return image;
    }

    // Images 1..count with sample (i, j) of image k = value(k, i, j).
    void AddImages(uint32_t count, int32_t width, int32_t length,
                   const std::function<uint16_t(uint32_t, int32_t, int32_t)>& value) {
        for (uint32_t k = 1; k <= count; ++k)
            AddImage<uint16_t>(k, width, length, [&](int32_t i, int32_t j) { return value(k, i, j); });
    }

    std::shared_ptr<BaseImage> GetImage(uint32_t number) override {
        const uint32_t newest = image_table.Newest();
        if (newest == 0) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.");
        if (number > newest) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "Requested image has not been acquired.");
        return image_table.FindImage(number == 0 ? newest : number);
    }

    std::unique_ptr<BaseImage> RequestImage(uint32_t number, void* destination, uint64_t bytes,
                                            RequestPrefs& prefs) override {
        if (before_request) before_request(number);
        const std::shared_ptr<BaseImage> image = GetImage(number);
        const std::unique_ptr<BaseImage> cropped = image->Crop(prefs);
        if (prefs.average_count > 1) return RequestAveragedImage(*cropped, destination, bytes, prefs);
        return cropped->Convert(destination, bytes, prefs, lut_list, 1);
    }

    void ResizeBuffer(double megabytes) override {
        AllocateStorage(megabytes);
        image_table.Clear();
        image_table.Resize(static_cast<uint32_t>(std::max<uint64_t>(PacketSlots() / 16, 1)));
        image_table.ExchangeNewest(0);
    }

    void LoadBufferFromFile(const std::filesystem::path&, int32_t&) override { throw NOT_IMPLEMENTED; }
    void SaveBufferToFile(const std::filesystem::path&, bool, int32_t*) override { throw NOT_IMPLEMENTED; }
    void GetStatus(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { throw NOT_IMPLEMENTED; }
    void GetStatusAdv(uint32_t*, uint32_t*, uint64_t*, uint64_t*) override { throw NOT_IMPLEMENTED; }
    std::shared_ptr<BaseImage> RequestImagePointer(uint32_t, ImageSpan*, ImageSpan*) override { throw NOT_IMPLEMENTED; }
    double GetDataRate() override { return 0.0; }
    // The spacing of whole-image slots, for tests that give the buffer some (image_slots).
    uint64_t WholeImageSlotBytes() const override { return slot_bytes; }
    uint64_t slot_bytes = 0;

    // The storage a derived buffer reaches.
    using ImageBuffer::packet_area;
    using ImageBuffer::packet_slots;

private:
    std::deque<std::vector<uint8_t>> memory;
};

// What an operation threw: a ZoErrorMessage as it is, a bare ZoErr as a record flagged bare.
struct Thrown {
    ZoErr code = NO_ERROR;
    std::string detail;
    bool bare = false;
};

template <class Operation>
Thrown ThrownBy(Operation&& operation) {
    try {
        operation();
    } catch (const ZoErrorMessage& message) {
        return {message.code, message.detail, false};
    } catch (ZoErr code) {
        return {code, {}, true};
    }
    return {};
}

inline RequestPrefs DefaultPrefs() {
    RequestPrefs prefs{};
    return prefs;
}

}  // namespace zolvo::testing
