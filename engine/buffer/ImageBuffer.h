#pragma once
// ImageBuffer: the image store every session owns, the common base of the main DAQ's and
// the auxiliary digitizer's buffers. It holds the packet area (sized from the session's
// capacity in mebibytes, with a 200 KiB tail behind the ring so that a frame wrapping round
// the ring can be read in one piece), the table of shared-owned images by number, the two
// 16-to-8-bit tables, the averaging scratch, the three host callbacks and the callback
// thread on which they run. It also carries what both buffers do alike: storage allocation,
// image lookup, the mean image period, averaged retrieval and cut planes.
//
// Threads: host threads (every export), the callback thread (this object's worker), the
// derived buffer's processing thread (worker_thread), the auxiliary digitizer worker and the
// export worker. The callback queue is guarded by the worker base's queue mutex; posting
// never waits for a callback. State flags, counters and the newest image number are atomic.
// Images are shared-owned: a reader keeps what it found alive until it is done, and a slot
// reused meanwhile is detected by its number. The averaging scratch is used by one average
// at a time (scratch_mutex), and a resize replaces it only between averages.
//
// Storage is replaced only whole: the new packet area and scratch are allocated before the old
// ones are released, so a failed allocation leaves the buffer as it was. Callers (the derived
// ResizeBuffer) must have stopped everything that writes the packet area, allocate their new
// tables before the storage is replaced (PrepareStorage, AdoptStorage) and replace the tables
// with it, since the images of the old tables view the old area.
//
// Construction: storage first, then the callback thread; the derived constructor then sizes
// its tables and starts its own thread into worker_thread. Destruction: the derived
// destructor stops the export thread (StopExportThread: the export worker calls the derived
// operations) and its own thread; this destructor then stops the export thread if still
// running and ends the callback thread before any storage is released.
//
// Export (ImageBufferExport.cpp): one image after another is requested into a work buffer of
// the export's own and written out, on the caller's thread or on the one background export
// thread (export_thread, started and stopped under export_mutex). Each request holds the
// buffer's read lock, so a resize waits for the image in hand and never frees what the export
// reads. Progress is posted behind waiting callbacks; the export never waits for them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "ZolvoImagingLib.h"
#include "core/BaseImage.h"
#include "core/BkgndThreadWithTaskQueue.h"
#include "core/ContiguousImage.h"
#include "core/LookupTableList.h"
#include "core/RequestPrefs.h"
#include "engine/buffer/AlignedZeroBuffer.h"
#include "engine/buffer/ExportRecords.h"
#include "engine/buffer/DisplayPort.h"
#include "engine/buffer/HostCallbacks.h"
#include "engine/buffer/NumberedTable.h"

namespace zolvo {

class ZoLogger;
class ZolvoImage;

enum BufferState : int32_t {
    STATE_NORMAL = 0,
    STATE_BURST_RECORD = 1,
    STATE_FILE_LOAD = 2,
};

enum CutPlaneType : int32_t {
    CUT_PLANE_DEPTH = 0,  // en-face: one line per image, one sample per A-scan
    CUT_PLANE_IMAGE = 1,  // one whole image
    CUT_PLANE_ASCAN = 2,  // one line per image, one A-scan each
};

class ImageBuffer : public BkgndThreadWithTaskQueue {
public:
    static constexpr uint64_t kSlotBytes = 1024;     // one packet slot of the ring
    static constexpr uint64_t kRingTailSlots = 200;  // slots behind the ring's end
    static constexpr uint64_t kMinPacketSlots = 64;
    static constexpr double kMaxMegabytes = 1'000'000.0;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz targets make a buffer per input, most of a few MiB: a smaller scratch.
    static constexpr size_t kScratchBytes = 16 << 20;
#else
    static constexpr size_t kScratchBytes = 81'920'000;
#endif
    static constexpr size_t kAreaAlignment = 32;
    static constexpr uint32_t kMaxAverageCount = 10;
    static constexpr uint32_t kPeriodImages = 25;  // intervals ImagePeriod measures over

    // Allocates storage for `megabytes` (AllocateStorage), then starts the callback thread
    // and returns at once. An allocation failure propagates and no thread is started.
    ImageBuffer(ZoLogger* session, double megabytes);
    ~ImageBuffer() override;

    // ---- Operations each buffer implements ----

    // Reads a save file into the buffer; `count` receives the items read.
    virtual void LoadBufferFromFile(const std::filesystem::path& path, int32_t& count) = 0;
    // Writes the buffer (its newest part unless `full_buffer`) to a save file; `count`, when
    // not null, receives the items written.
    virtual void SaveBufferToFile(const std::filesystem::path& path, bool full_buffer, int32_t* count) = 0;
    // BUFFER_BUSY while data wait to be filed; else AllocateStorage and new tables.
    virtual void ResizeBuffer(double megabytes) = 0;
    // Main DAQ: newest packet, newest frame, newest image, dropped packets, frames since the
    // last boundary. Auxiliary: image_slots, 0, newest image, 0, the last fetch report.
    virtual void GetStatus(uint32_t* first, uint32_t* second, uint32_t* third, uint32_t* fourth, uint32_t* fifth) = 0;
    // The reserved value (status_reserved), unrecognised packets, entries waiting and free.
    virtual void GetStatusAdv(uint32_t* reserved, uint32_t* unrecognised, uint64_t* queue_used,
                              uint64_t* queue_free) = 0;
    // The image of `number` (0 = newest), shared with the buffer.
    virtual std::shared_ptr<BaseImage> GetImage(uint32_t number) = 0;
    // The image of `number` converted into `destination` (`bytes` long) as `prefs` asks;
    // the result is owned by the caller and views the destination.
    virtual std::unique_ptr<BaseImage> RequestImage(uint32_t number, void* destination, uint64_t bytes,
                                                    RequestPrefs& prefs) = 0;
    // The image of `number` and where its samples lie in the packet area: one span, or two
    // when they wrap round the ring's end.
    virtual std::shared_ptr<BaseImage> RequestImagePointer(uint32_t number, ImageSpan* first, ImageSpan* second) = 0;
    // Mbit/s of live data; 0 without live capture.
    virtual double GetDataRate() = 0;
    // Held while what the tables or the packet area hold is in use, where the buffer can be
    // re-sized under a reader; no lock by default.
    virtual std::shared_lock<std::shared_mutex> ReadLock() const { return {}; }
    // The spacing of the whole-image slots in the packet area, which the driver's layout of an
    // image may make wider than its samples; 0 for a buffer without such slots.
    virtual uint64_t WholeImageSlotBytes() const { return 0; }

    // ---- Storage ----

    // The packet slots a capacity gives: NaN is refused with "Argument cannot be NaN.";
    // negative counts as 0, above 1,000,000 as 1,000,000; a capacity that rounds to 0 keeps
    // `current`; otherwise the smallest power of two not below capacity x 1,024, at least 64.
    static uint64_t PacketSlotsFor(double megabytes, uint64_t current);

    // New zero-filled packet area of (slots + 200) x 1,024 bytes at 32-byte alignment and
    // new zero-filled scratch, last_requested -1 and buffer_state STATE_NORMAL (no event).
    // The tables keep their content: the caller re-sizes them. The lookup tables survive.
    // Failure (MEMORY_ALLOCATION_FAILED with the allocator's text) changes nothing.
    void AllocateStorage(double megabytes);

    // AllocateStorage in two steps, so that a derived buffer can allocate everything else a
    // resize needs before anything is replaced: PrepareStorage allocates (and fails as
    // AllocateStorage does) without changing the buffer; AdoptStorage then replaces the
    // storage and never fails.
    struct Storage {
        uint64_t slots = 0;
        AlignedZeroBuffer area;
        AlignedZeroBuffer scratch;
    };
    Storage PrepareStorage(double megabytes) const;
    void AdoptStorage(Storage&& storage) noexcept;

    uint8_t* PacketArea() const { return packet_area.data(); }
    uint8_t* RingEnd() const { return ring_end; }
    uint64_t PacketSlots() const { return packet_slots; }
    size_t PacketAreaBytes() const { return packet_area.size(); }

    // ---- State and events ----

    // Record the new value always; post the event ahead of waiting callbacks only on a
    // change and while a DAQ callback is registered. Events posted ahead keep their order.
    void SetLiveCapture(bool live);
    void SetBufferState(int32_t state);
    // CALIBRATION_STARTED (started) or CALIBRATION_FINISHED, whenever a DAQ callback is set.
    void PostCalibrationEvent(uint8_t started);
    // New-image callbacks go behind everything queued, while a new-image callback is set.
    void PostNewImage(const BaseImage& image);
    // A frame delivered in frame mode: image number 0, 256 A-scans.
    void PostNewFrame(uint32_t bytes_per_sample, int32_t ascan_length);

    // The session's display, which display requests go to; set once by the session before
    // any request can arrive.
    void AttachDisplay(DisplayPort* port) { display_port.store(port, std::memory_order_release); }

    bool IsLiveCapture() const { return live_capture.load(std::memory_order_acquire); }
    int32_t GetBufferState() const { return buffer_state.load(std::memory_order_acquire); }

    // The handle the host holds for the owning session, which every NewImageInfo carries.
    void SetSessionHandle(SessionHandle handle) { session_handle.store(handle, std::memory_order_release); }

    // ---- Callback thread ----

    // For the session's stop: posts the exit task at the front (tasks behind it are dropped
    // unrun) and joins the thread. Must not be called on the callback thread itself.
    void StopCallbackThread();
    bool OnCallbackThread() const { return std::this_thread::get_id() == worker.get_id(); }
    // Requests stop of the export worker and joins it; nothing when none runs.
    void StopExportThread() noexcept;

    // ---- Export ----

    // Exports images `first` to `last` (0 in either: every image; a negative `last`: to the
    // newest) into `folder`, created first, as `format` and the records ask. Refuses while
    // data arrive (bare NOT_ALLOWED_DURING_CAPTURE) and without images (bare
    // NO_IMAGES_IN_BUFFER). Synchronous: runs here and returns the images written.
    // Background: stops a running background export, starts the export thread and returns
    // once it has written the first image (last - first + 1), or throws what prevented it.
    int64_t ExportImages(int32_t first, int32_t last, const RequestPrefs& prefs, const ExportParams& params,
                         const std::filesystem::path& folder, int32_t format, bool background,
                         const ExportTools& tools);

    // ---- Lookups ----

    // FindImage and a checked down-cast: an image of another kind is a bare
    // DATA_NOT_IN_BUFFER.
    template <class Image>
    std::shared_ptr<Image> FindImageAs(uint32_t number) const {
        std::shared_ptr<Image> typed = std::dynamic_pointer_cast<Image>(image_table.FindImage(number));
        if (!typed) throw DATA_NOT_IN_BUFFER;
        return typed;
    }
    std::shared_ptr<UntypedContiguousImage> FindContiguousImage(uint32_t number) const {
        return FindImageAs<UntypedContiguousImage>(number);
    }
    // The main DAQ buffer's lookup; instantiated where the frame-spanning image is known.
    template <class Image = ZolvoImage>
    std::shared_ptr<Image> FindZolvoImage(uint32_t number) const {
        return FindImageAs<Image>(number);
    }

    // ---- Requests ----

    // Mean image period in microseconds over the newest 25 intervals.
    double ImagePeriod() const;

    // `image` is the newest image of the average, already cropped by `prefs`. Averages it with
    // up to average_count - 1 earlier images (0 counts as 1, above 10 as 10; the corrected
    // count stays in `prefs`) through the scratch, and converts the sum into `destination`.
    // Image 1, or a count of 1, is converted alone.
    std::unique_ptr<BaseImage> RequestAveragedImage(const BaseImage& image, void* destination, uint64_t bytes,
                                                    RequestPrefs& prefs);

    // The body of the cut-plane export: `plane` is a CutPlaneType, `index` the depth, image
    // or A-scan the plane is taken at.
    std::unique_ptr<BaseImage> RequestCutPlane(int32_t index, int32_t plane, RequestPrefs& prefs, uint64_t bytes,
                                               void* destination);
    std::unique_ptr<BaseImage> CutPlaneAtDepth(int32_t index, RequestPrefs& prefs, uint64_t bytes, void* destination);
    std::unique_ptr<BaseImage> CutPlaneAtAscan(int32_t index, RequestPrefs& prefs, uint64_t bytes, void* destination);

    // ---- Members the exports and the derived buffers share ----

    // The export worker of the export exports; StopExportThread ends it.
    std::jthread export_thread;
    ZoLogger* const session;
    const uint32_t status_reserved = 0;
    // Whole-image slots in the packet area; set by the auxiliary buffer's geometry only.
    std::atomic<uint32_t> image_slots{0};
    // The en-face mean's range (auxiliary buffer); each end is replaced on its own.
    std::atomic<int32_t> enface_start{8};
    std::atomic<int32_t> enface_end{760};
    LookupTableList lut_list;  // created once; loaded tables survive resizes
    CallbackSlot<ExportCallback> export_callback;
    CallbackSlot<DAQCallback> daq_callback;
    CallbackSlot<NewImageCallback> new_image_callback;
    NumberedTable<BaseImage> image_table;  // sized by the derived buffer
    // Key of the image or frame last handed out by a request export; -1 after AllocateStorage.
    std::atomic<int64_t> last_requested{-1};
    // Tasks still queued behind the one the callback thread runs.
    std::atomic<uint32_t> callbacks_pending{0};

protected:
    // The callback thread's loop: take a task, record how many wait behind it, run it (an
    // exception it throws is swallowed), destroy it; until stop is requested.
    void Run(std::stop_token stop) final;

    // Display requests go to the session's display; a buffer without one refuses them with
    // DISPLAY_NOT_SETUP. A display-only request keeps the staging area until it has shown
    // its result.
    StagingArea DisplayStagingArea() const;
    void ShowInWindow(const BaseImage& image, int32_t window_number) const;

    // bytes_per_sample x a x b, 0 when a or b is not positive, the largest value when the
    // product does not fit (so that a size check against it fails instead of wrapping).
    static uint64_t SampleBytes(uint64_t bytes_per_sample, int64_t a, int64_t b);

    // The derived buffer's own thread; its destructor stops and joins it.
    std::unique_ptr<std::jthread> worker_thread;
    uint64_t packet_slots = kMinPacketSlots;
    AlignedZeroBuffer packet_area;
    uint8_t* ring_end = nullptr;  // packet_area + packet_slots x 1,024

private:
    struct ExportJob;
    struct ExportReport;
    int64_t RunExport(ExportJob& job, ExportReport* report, const std::stop_token& stop);
    void RunBackgroundExport(ExportJob& job, ExportReport& report, const std::stop_token& stop) noexcept;
    void PrepareExport(ExportJob& job) const;
    void ExportImage(ExportJob& job, uint64_t number);
    // Behind waiting callbacks, while the callback is registered.
    void PostExportEvent(uint32_t event);
    void PostExportCallback(uint32_t number_or_code);
    void StopExportThreadLocked() noexcept;

    void PostEventAhead(uint32_t event);
    void PostNewImageInfo(uint32_t number, uint32_t data_bytes);

    std::unique_ptr<BaseImage> CutPlaneAtImage(int32_t index, RequestPrefs& prefs, uint64_t bytes, void* destination);
    // The plane as written, or converted to 8 bits in place when the request asks for it.
    std::unique_ptr<BaseImage> ConvertPlane(std::unique_ptr<BaseImage> plane, RequestPrefs& prefs, uint64_t bytes,
                                            void* destination) const;
    // A view of whole-image slot `slot` of the packet area with the geometry of `like`, which
    // must fit the slot.
    std::shared_ptr<BaseImage> ImageInSlot(const BaseImage& like, int64_t slot) const;

    std::atomic<int32_t> buffer_state{STATE_NORMAL};
    std::atomic<bool> live_capture{false};
    std::mutex export_mutex;   // starting and stopping export_thread
    std::atomic<SessionHandle> session_handle{nullptr};
    std::atomic<DisplayPort*> display_port{nullptr};
    std::mutex scratch_mutex;  // one average at a time; guards `scratch` itself too
    AlignedZeroBuffer scratch;
};

}  // namespace zolvo
