#pragma once
// AqImageBuffer: the image buffer of an auxiliary digitizer session. The digitizer's driver
// fetches each image straight into a whole-image slot of the packet area; the buffer wraps the
// slot in a 16-bit contiguous image, files it in the image table, announces it, and queues its
// number for the post-processing thread, which computes the image's en-face mean. Images are
// never copied inside the library: requests convert from the slots.
//
// Geometry: an image of s samples takes 2 s bytes, and the area holds the largest power of two
// of such slots that fits (at most one per packet slot). Image n lives in whole-image slot
// (n - 1) mod image_slots and in image-table slot (n - 1) & mask; the table has image_slots
// entries. A geometry that leaves no slot empties the buffer, and nothing is fetched into the
// area until a geometry with a slot is set.
//
// Threads. The digitizer worker (AqDeviceTaskThread) is the only thread that fetches, files
// images and pushes to the queue; the post-processing thread (worker_thread) is the only one
// that pops; host threads read through the exports and the export worker; events go to the
// callback thread. The newest number, the queue positions, the counters and the geometry are
// atomic. The storage lock keeps the table and the packet area in place while they are used:
// readers (the request exports through ReadLock(), a fetch, the en-face mean of one image, a
// save) share it; whatever re-sizes the table or replaces or rewrites the area (SetGeometry,
// ResizeBuffer, a load) takes it alone. Readers queue behind a waiting writer, so a busy host
// cannot keep a reconfiguration out. ResizeBuffer and LoadBufferFromFile take it themselves:
// call them without ReadLock() held.
//
// Quiet buffer: while the digitizer acquires (Acquiring(), set by the worker, also between
// images of a slow trigger), resize, load and save are refused as during live capture.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "auxdaq/AqSsoctApi.h"
#include "auxdaq/ImageNumberQueue.h"
#include "engine/buffer/ImageBuffer.h"

namespace zolvo {

class AqImageBuffer final : public ImageBuffer {
public:
    static constexpr int32_t kBytesPerSample = 2;
    // The post-processing thread's empty round, and the rounds after which data count as stopped.
    static constexpr std::chrono::microseconds kIdleRound{2500};
    static constexpr uint32_t kIdleRoundsWhileLive = 10;
    // A fetch of an image whose number is a multiple of this lets the worker serve a task.
    static constexpr uint32_t kTaskInterval = 100;

    // The base (storage and callback thread), a geometry of one empty slot, then the
    // post-processing thread.
    AqImageBuffer(ZoLogger* session, double megabytes);
    ~AqImageBuffer() override;

    // ---- Operations of every buffer ----

    // The auxiliary save file. Both refuse with NOT_ALLOWED_DURING_CAPTURE while the
    // digitizer acquires. Save writes every image still held (`full_buffer` is not looked at).
    void LoadBufferFromFile(const std::filesystem::path& path, int32_t& count) override;
    void SaveBufferToFile(const std::filesystem::path& path, bool full_buffer, int32_t* count) override;
    // BUFFER_BUSY while image numbers wait for post-processing, NOT_ALLOWED_DURING_CAPTURE
    // while acquiring; else new storage and the current geometry on it (its images are gone).
    void ResizeBuffer(double megabytes) override;
    // image_slots, 0, the newest image, 0, the last fetch's report.
    void GetStatus(uint32_t* slots, uint32_t* zero, uint32_t* newest_image, uint32_t* zero_too,
                   uint32_t* fetch_report) override;
    // 0, 0, image numbers waiting for post-processing and room for more.
    void GetStatusAdv(uint32_t* reserved, uint32_t* unrecognised, uint64_t* queue_used,
                      uint64_t* queue_free) override;
    std::shared_ptr<BaseImage> GetImage(uint32_t number) override;
    std::unique_ptr<BaseImage> RequestImage(uint32_t number, void* destination, uint64_t bytes,
                                            RequestPrefs& prefs) override;
    // Always the bare CAPABILITY_NOT_SUPPORTED.
    std::shared_ptr<BaseImage> RequestImagePointer(uint32_t number, ImageSpan* first, ImageSpan* second) override;
    // image bytes x 8 / image period in microseconds; 0 without live capture.
    double GetDataRate() override;
    // ImageBytes(): the driver's layout of an image, which may hold samples after the image's.
    uint64_t WholeImageSlotBytes() const override { return static_cast<uint64_t>(std::max(ImageBytes(), 0)); }

    // ---- Geometry ----

    // `ascans` A-scans per image laid out in `samples` samples: the newest number goes to 0,
    // the table is emptied and re-sized to the slots the area holds. Negative values, or an
    // image of more than INT32_MAX bytes, are invalid_arguments with nothing changed; an
    // image larger than the area leaves no slot and is invalid_arguments "Buffer size must be
    // a factor of 2." after emptying the table.
    void SetGeometry(int32_t ascans, int32_t samples);
    int32_t AscansPerImage() const { return ascans_per_image.load(std::memory_order_relaxed); }
    int32_t SamplesPerImage() const { return samples_per_image.load(std::memory_order_relaxed); }
    int32_t ImageBytes() const { return image_bytes.load(std::memory_order_relaxed); }

    // ---- The digitizer worker's side ----

    // Fetches the next image through `fetch` into the slot of the newest number + 1 and files
    // it: 0, or NO_IMAGE_AVAILABLE when no image came, when the buffer has no slot, or after
    // an image whose number is a multiple of 100. An image whose A-scan count differs from
    // the geometry's is UNKNOWN_ERROR, one whose samples would not fit the slot
    // DATA_INDEXES_INVALID; neither is filed. `burst_countdown` counts burst images down.
    int32_t FetchImage(aqssoct::FetchImageInt16* fetch, aqssoct::Session session, int32_t& burst_countdown,
                       int32_t channel);
    // A new acquisition: numbers count from 1 again and nothing of the earlier one is served.
    void RestartNumbering();
    void SetAcquiring(bool acquiring) { acquiring_.store(acquiring, std::memory_order_release); }
    bool Acquiring() const { return acquiring_.load(std::memory_order_acquire); }

    // ---- Readers ----

    // Held by the request exports for as long as they use what they found. Not to be taken
    // twice on one thread.
    std::shared_lock<std::shared_mutex> ReadLock() const override;

    // Images whose en-face mean the post-processing thread computed, and image numbers the full
    // queue could not take.
    uint64_t ImagesPostProcessed() const { return post_processed.load(std::memory_order_acquire); }
    uint64_t ImagesNotQueued() const { return not_queued.load(std::memory_order_relaxed); }

private:
    std::unique_lock<std::shared_mutex> WriteLock() const;
    // SetGeometry with the storage lock held.
    void ApplyGeometry(int32_t ascans, int32_t samples);
    uint32_t SlotsFor(uint64_t bytes) const;
    uint8_t* SlotAddress(uint32_t slot) const;
    void FileImage(std::shared_ptr<BaseImage> image);
    void ThrowIfAcquiring() const;

    void PostProcessLoop(std::stop_token stop);
    void PostProcess(int32_t number);
    void IdleRound(const std::stop_token& stop);
    // For the producer: ends an idle round of the post-processing thread.
    void WakePostProcessing();

    // The auxiliary save file (AqSaveFile.cpp).
    void ReadImages(std::istream& file, uint64_t file_size, int32_t& count);

    // What the last fetch reported; only the report is read by other threads.
    std::atomic<int32_t> fetch_report{0};
    int32_t fetch_format = 0;
    int32_t fetch_ascan_length = 0;
    int64_t fetch_ascans = 0;
    int64_t fetch_samples_written = 0;
    int32_t fetch_sample_bytes = 0;
    int64_t fetch_time = 0;

    std::atomic<int32_t> ascans_per_image{0};
    std::atomic<int32_t> samples_per_image{0};
    std::atomic<int32_t> image_bytes{0};
    ImageNumberQueue image_queue;
    std::atomic<bool> acquiring_{false};
    std::atomic<uint64_t> post_processed{0};
    std::atomic<uint64_t> not_queued{0};
    uint32_t idle_rounds = 0;  // post-processing thread only

    mutable std::mutex storage_turnstile;
    mutable std::shared_mutex storage_mutex;
    std::mutex idle_mutex;
    std::condition_variable_any idle_cv;  // a queued number or a stop request ends an idle round
    std::atomic<bool> idle_waiting{false};
};

}  // namespace zolvo
