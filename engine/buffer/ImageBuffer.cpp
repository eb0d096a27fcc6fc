/*
 * Runs the storage, event delivery and averaging that image buffers share. State changes and new
 * images become tasks on one queue, which the callback thread empties in Run; state events jump
 * ahead of waiting tasks, while image notices join the end. A resize allocates first in
 * PrepareStorage and swaps in AdoptStorage, which takes the scratch lock so that it cannot pull
 * the scratch from under RequestAveragedImage. Display requests are passed on to the attached
 * port.
 */
#include "engine/buffer/ImageBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

constexpr int64_t kFrameAscans = 256;

// Expects a real change of state. Going straight from burst record to file load yields just
// FILE_LOAD_STARTED; a finish event is reported on the return to normal.
uint32_t StateEvent(int32_t old_state, int32_t state) {
    if (state == STATE_BURST_RECORD) return BURST_RECORD_STARTED;
    if (state == STATE_FILE_LOAD) return FILE_LOAD_STARTED;
    return old_state == STATE_BURST_RECORD ? BURST_RECORD_FINISHED : FILE_LOAD_FINISHED;
}

uint32_t SaturatedUint32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Stamps are 32-bit counters, so their difference is taken as the counters wrap.
int64_t StampDifference(int32_t later, int32_t earlier) {
    // Subtracting as unsigned avoids signed overflow: from 2147483647 to -2147483648 the result is
    // 1.
    return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

}  // namespace

ImageBuffer::ImageBuffer(ZoLogger* owner, double megabytes) : session(owner) {
    AllocateStorage(megabytes);
    // Run is called by name, not through the vtable: the derived constructors are still
    // running while the thread starts.
    worker = std::jthread([this](std::stop_token stop) { ImageBuffer::Run(std::move(stop)); });
}

ImageBuffer::~ImageBuffer() {
    StopExportThread();
    try {
        // Making the exit task allocates, and an exception leaving a destructor would end the
        // process, so bad_alloc is caught here.
        StopCallbackThread();
    } catch (const std::bad_alloc&) {
        // No exit task could be made: a stop request ends the loop the same way.
        JoinWorker();
    }
}

void ImageBuffer::StopCallbackThread() { StopWorker(std::make_unique<ExitCallbackThreadTask>(), /*front=*/true); }


void ImageBuffer::Run(std::stop_token stop) {
    TaskContext context{*this};
    while (!stop.stop_requested()) {
        std::unique_ptr<ZoTask> task;
        size_t remaining = 0;
        if (WaitForTask(stop, task, std::nullopt, &remaining) != TaskOrigin::Task) return;
        // Stored before the task runs, because a new-image task copies this count into the record
        // it hands to the host.
        callbacks_pending.store(SaturatedUint32(remaining), std::memory_order_relaxed);
        ExecuteGuarded(*task, context);
    }
}

uint64_t ImageBuffer::PacketSlotsFor(double megabytes, uint64_t current) {
    // Tested first because NaN passes through the comparisons below unchanged and has no valid
    // slot count.
    if (std::isnan(megabytes)) throw ZOception::invalid_arguments("Argument cannot be NaN.");
    const double m = megabytes < 0 ? 0.0 : std::min(megabytes, kMaxMegabytes);
    // Rounding is to the nearest whole mebibyte, halves upward: 0.4 keeps the current size, while
    // 0.5 goes on to give 512 slots. A capacity of 100 gives 102,400, raised to 131,072.
    if (std::round(m) == 0.0) return current;
    const auto slots = static_cast<uint64_t>(std::llround(m * static_cast<double>(kSlotBytes)));
    return std::max(std::bit_ceil(slots), kMinPacketSlots);
}

ImageBuffer::Storage ImageBuffer::PrepareStorage(double megabytes) const {
    Storage storage;
    storage.slots = PacketSlotsFor(megabytes, packet_slots);
    try {
        storage.area = AlignedZeroBuffer((storage.slots + kRingTailSlots) * kSlotBytes, kAreaAlignment);
        storage.scratch = AlignedZeroBuffer(kScratchBytes, kAreaAlignment);
    } catch (const std::bad_alloc& e) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, e.what());
    } catch (const std::length_error& e) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, e.what());
    }
    return storage;
}

void ImageBuffer::AdoptStorage(Storage&& storage) noexcept {
    packet_area = std::move(storage.area);
    packet_slots = storage.slots;
    // Derived from the area just moved in; a pointer kept from the old area would dangle.
    ring_end = packet_area.data() + storage.slots * kSlotBytes;
    {
        std::lock_guard lock(scratch_mutex);  // an average in flight finishes on the old scratch
        scratch = std::move(storage.scratch);
    }
    last_requested.store(-1);
    buffer_state.store(STATE_NORMAL);
}

void ImageBuffer::AllocateStorage(double megabytes) { AdoptStorage(PrepareStorage(megabytes)); }

void ImageBuffer::PostEventAhead(uint32_t event) { PushTaskAhead(std::make_unique<ExecuteImagingCallbackTask>(event)); }

void ImageBuffer::SetLiveCapture(bool live) {
    // The packet thread calls this for every packet: a plain load decides in the usual case.
    if (live_capture.load(std::memory_order_relaxed) == live) return;
    // The exchange settles races: if two threads set the same new value at once, one of them sees
    // the change and posts the event.
    if (live_capture.exchange(live) != live && daq_callback.IsSet())
        PostEventAhead(live ? LIVE_CAPTURE_STARTED : LIVE_CAPTURE_STOPPED);
}

void ImageBuffer::SetBufferState(int32_t state) {
    if (buffer_state.load(std::memory_order_relaxed) == state) return;
    const int32_t old_state = buffer_state.exchange(state);
    if (old_state != state && daq_callback.IsSet()) PostEventAhead(StateEvent(old_state, state));
}

void ImageBuffer::PostCalibrationEvent(uint8_t started) {
    if (daq_callback.IsSet()) PostEventAhead(started != 0 ? CALIBRATION_STARTED : CALIBRATION_FINISHED);
}

void ImageBuffer::PostNewImageInfo(uint32_t number, uint32_t data_bytes) {
    // The pending count is left at 0 here and filled in when the task runs.
    const NewImageInfo info{session_handle.load(std::memory_order_acquire), number, data_bytes, 0, 0};
    PushTask(std::make_unique<ExecuteNewImageCallbackTask>(info));
}

void ImageBuffer::PostNewImage(const BaseImage& image) {
    if (!new_image_callback.IsSet()) return;
    PostNewImageInfo(image.number,
                     SaturatedUint32(SampleBytes(image.GetBytesPerSample(), image.ascan_length, image.width)));
}

void ImageBuffer::PostNewFrame(uint32_t bytes_per_sample, int32_t ascan_length) {
    if (!new_image_callback.IsSet()) return;
    PostNewImageInfo(0, SaturatedUint32(SampleBytes(bytes_per_sample, ascan_length, kFrameAscans)));
}

uint64_t ImageBuffer::SampleBytes(uint64_t bytes_per_sample, int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    uint64_t samples = 0;
    uint64_t bytes = 0;
    // Both products are checked, since the sample count may fit in 64 bits when the byte count
    // does not.
    if (__builtin_mul_overflow(static_cast<uint64_t>(a), static_cast<uint64_t>(b), &samples) ||
        __builtin_mul_overflow(samples, bytes_per_sample, &bytes))
        return std::numeric_limits<uint64_t>::max();
    return bytes;
}

double ImageBuffer::ImagePeriod() const {
    const uint32_t newest = image_table.Newest();
    // Guarantees that newest - 25 is at least 1, the first image number; with newest 26 the pair
    // is 26 and 1.
    if (newest <= kPeriodImages)
        throw ZoErrorMessage(DATA_RATE_UNAVAILABLE, "More images needed for accurate estimate.");
    const std::shared_ptr<BaseImage> last = image_table.FindImage(newest);
    const std::shared_ptr<BaseImage> first = image_table.FindImage(newest - kPeriodImages);
    // In 64 bits: seconds x 1,000,000 leaves int32 for images about 36 minutes apart.
    const int64_t dt = StampDifference(last->seconds, first->seconds) * 1'000'000 +
                       StampDifference(last->microseconds, first->microseconds);
    if (dt == 0) throw ZoErrorMessage(DATA_RATE_UNAVAILABLE, "Timestamp info unavailable.");
    // The microsecond part may be negative: from 10 s 900,000 to 11 s 400,000 is 1,000,000 -
    // 500,000 = 500,000, a period of 20,000.
    return static_cast<double>(dt) / kPeriodImages;
}

std::unique_ptr<BaseImage> ImageBuffer::RequestAveragedImage(const BaseImage& image, void* destination, uint64_t bytes,
                                                             RequestPrefs& prefs) {
    prefs.average_count = std::clamp<uint32_t>(prefs.average_count, 1, kMaxAverageCount);
    if (image.number <= 1 || prefs.average_count == 1) return image.Convert(destination, bytes, prefs, lut_list, 1);

    // One scratch serves every request of the buffer, the export worker's included.
    std::lock_guard lock(scratch_mutex);
    const std::unique_ptr<UntypedContiguousImage> sum = image.BeginAverage(scratch.data(), scratch.size(), prefs);
    // Starts at 1 for the newest image, which BeginAverage has already taken in.
    int32_t count = 1;
    // Signed bounds: an average reaching back past image 1 stops at image 1.
    const int64_t end = int64_t{image.number} - prefs.average_count;
    // Image 100 with a count of 4 adds 99, 98 and 97. Image 3 with a count of 5 adds 2 and 1,
    // leaving count at 3.
    for (int64_t k = int64_t{image.number} - 1; k > end && k >= 1; --k) {
        // Held while it is added: the building thread may replace its slot meanwhile.
        const std::shared_ptr<BaseImage> earlier = image_table.FindImage(static_cast<uint32_t>(k));
        // A fresh copy per image, so a change made to it during accumulation cannot reach the next
        // image or the final conversion.
        RequestPrefs own = prefs;
        sum->AccumulateCropped(*earlier, own, count % 2 == 1);
        ++count;
    }
    // The sum holds just the cropped columns, so the crop is reset to its full length; keeping the
    // old first column would crop twice.
    prefs.first_column = 0;
    prefs.column_count = sum->ascan_length;
    // Passes the number of images really added, which can be below average_count near image 1. The
    // scratch lock is still held, as the sum lies in the scratch until converted.
    return sum->Convert(destination, bytes, prefs, lut_list, count);
}

StagingArea ImageBuffer::DisplayStagingArea() const {
    // Loaded once, so the null test and the call use the same pointer; acquire pairs with the
    // release store in AttachDisplay.
    DisplayPort* port = display_port.load(std::memory_order_acquire);
    if (!port) throw DISPLAY_NOT_SETUP;
    return port->LeaseStaging();
}

void ImageBuffer::ShowInWindow(const BaseImage& image, int32_t window_number) const {
    DisplayPort* port = display_port.load(std::memory_order_acquire);
    if (!port) throw DISPLAY_NOT_SETUP;
    port->Show(image, window_number);
}

}  // namespace zolvo
