#include "auxdaq/AqImageBuffer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <new>
#include <stdexcept>
#include <tuple>

#include "core/ContiguousImage.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

// Format codes 0 and 6 carry signed samples of pipeline mode 1; all others unsigned of mode 6.
bool IsSignedFormat(int32_t format) { return format == 0 || format == 6; }

void SetCaptureTime(BaseImage& image) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    image.seconds = static_cast<int32_t>(seconds.count());
    image.microseconds = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - seconds).count());
}

}  // namespace

AqImageBuffer::AqImageBuffer(ZoLogger* owner, double megabytes) : ImageBuffer(owner, megabytes) {
    ApplyGeometry(0, 0);
    worker_thread = std::make_unique<std::jthread>([this](std::stop_token stop) { PostProcessLoop(std::move(stop)); });
}

AqImageBuffer::~AqImageBuffer() {
    // The export worker calls this buffer's operations; the post-processing thread reads its table.
    StopExportThread();
    if (worker_thread && worker_thread->joinable()) {
        worker_thread->request_stop();  // also ends an idle round
        worker_thread->join();
    }
    int32_t number = 0;
    while (image_queue.Pop(number)) {
    }
    image_table.Clear();
}

// ---- Storage lock ----

std::shared_lock<std::shared_mutex> AqImageBuffer::ReadLock() const {
    { const std::lock_guard turnstile(storage_turnstile); }
    return std::shared_lock(storage_mutex);
}

std::unique_lock<std::shared_mutex> AqImageBuffer::WriteLock() const {
    const std::lock_guard turnstile(storage_turnstile);
    return std::unique_lock(storage_mutex);
}

void AqImageBuffer::ThrowIfAcquiring() const {
    if (Acquiring()) throw NOT_ALLOWED_DURING_CAPTURE;
}

// ---- Geometry ----

void AqImageBuffer::SetGeometry(int32_t ascans, int32_t samples) {
    const auto lock = WriteLock();
    ApplyGeometry(ascans, samples);
}

uint32_t AqImageBuffer::SlotsFor(uint64_t bytes) const {
    if (bytes == 0) return 1;
    // Never more slots than packet slots: a tiny image (say from a hostile save file) would
    // otherwise ask for a table many times the size of the area.
    const uint64_t fitting = std::min<uint64_t>(packet_slots * kSlotBytes / bytes, packet_slots);
    return fitting == 0 ? 0 : static_cast<uint32_t>(std::bit_floor(fitting));
}

void AqImageBuffer::ApplyGeometry(int32_t ascans, int32_t samples) {
    if (ascans < 0 || samples < 0 || samples > std::numeric_limits<int32_t>::max() / kBytesPerSample)
        throw ZOception::invalid_arguments("Image geometry out of range.");
    image_table.ExchangeNewest(0);
    const int32_t bytes = samples * kBytesPerSample;
    samples_per_image.store(samples, std::memory_order_relaxed);
    image_bytes.store(bytes, std::memory_order_relaxed);
    ascans_per_image.store(ascans, std::memory_order_relaxed);
    const uint32_t slots = SlotsFor(static_cast<uint64_t>(bytes));
    image_slots.store(slots);
    image_table.Clear();
    try {
        image_table.Resize(slots);  // 0: "Buffer size must be a factor of 2."
    } catch (const std::bad_alloc& failure) {
        image_slots.store(0);
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, failure.what());
    }
}

uint8_t* AqImageBuffer::SlotAddress(uint32_t slot) const {
    return PacketArea() + uint64_t{slot} * static_cast<uint64_t>(ImageBytes());
}

void AqImageBuffer::ResizeBuffer(double megabytes) {
    const auto lock = WriteLock();
    if (!image_queue.Empty()) throw BUFFER_BUSY;
    ThrowIfAcquiring();
    AllocateStorage(megabytes);
    fetch_report.store(0, std::memory_order_relaxed);
    ApplyGeometry(AscansPerImage(), SamplesPerImage());
}

// ---- Fetch ----

int32_t AqImageBuffer::FetchImage(aqssoct::FetchImageInt16* fetch, aqssoct::Session session,
                                  int32_t& burst_countdown, int32_t channel) {
    const auto lock = ReadLock();
    const uint32_t slots = image_slots.load();
    if (slots == 0) return NO_IMAGE_AVAILABLE;  // nothing may be written into the area
    const uint32_t newest = image_table.Newest();
    if (newest == std::numeric_limits<uint32_t>::max()) return NO_IMAGE_AVAILABLE;
    const int32_t ascans = AscansPerImage();
    const int64_t capacity = SamplesPerImage();
    uint8_t* slot = SlotAddress(newest % slots);

    // A fetch that fails may write no output at all: what the last one left must not count.
    int32_t report = 0;
    fetch_format = fetch_ascan_length = fetch_sample_bytes = 0;
    fetch_ascans = fetch_samples_written = fetch_time = 0;
    // Its status says nothing the outputs do not: no A-scans is no image.
    std::ignore = fetch(session, channel == 1 ? "Channel2" : "Channel1", ascans, capacity,
                        reinterpret_cast<int16_t*>(slot), &fetch_samples_written, &fetch_format, &fetch_sample_bytes,
                        &fetch_ascan_length, &report, &fetch_ascans, &fetch_time);
    fetch_report.store(report, std::memory_order_relaxed);
    if (fetch_ascans == 0) return NO_IMAGE_AVAILABLE;
    if (fetch_ascans != ascans)
        throw ZoErrorMessage(UNKNOWN_ERROR, "Fetched Ascan count does not match requested Ascan count.");
    if (fetch_ascan_length <= 0 || int64_t{fetch_ascan_length} * ascans > capacity)
        throw ZoErrorMessage(DATA_INDEXES_INVALID, "Fetched image does not fit its image slot.");

    SetBufferState(burst_countdown > 0 ? STATE_BURST_RECORD : STATE_NORMAL);
    std::shared_ptr<BaseImage> image =
        MakeContiguousImage(slot, IsSignedFormat(fetch_format) ? DATA_I16_LE : DATA_U16_LE);
    const uint32_t number = newest + 1;
    image->number = static_cast<int32_t>(number);
    image->width = ascans;
    image->ascan_length = fetch_ascan_length;
    image->pipeline_mode = IsSignedFormat(fetch_format) ? 1 : 6;
    image->burst_record = GetBufferState() == STATE_BURST_RECORD;
    image->channel = channel == 1 ? 1 : 0;
    image->contiguous = true;
    SetCaptureTime(*image);
    FileImage(image);
    PostNewImage(*image);

    if (burst_countdown > 0) {
        if (--burst_countdown == 0) SetBufferState(STATE_NORMAL);
    } else if (burst_countdown == 0) {
        SetBufferState(STATE_NORMAL);
    }
    if (!image_queue.Push(static_cast<int32_t>(number))) not_queued.fetch_add(1, std::memory_order_relaxed);
    WakePostProcessing();
    return number % kTaskInterval == 0 ? NO_IMAGE_AVAILABLE : NO_ERROR;
}

void AqImageBuffer::FileImage(std::shared_ptr<BaseImage> image) {
    const auto number = static_cast<uint32_t>(image->number);
    image_table.StoreImage(std::move(image));
    image_table.ExchangeNewest(number);
}

void AqImageBuffer::RestartNumbering() {
    const auto lock = ReadLock();
    image_table.ExchangeNewest(0);
    image_table.Clear();
}

// ---- Post-processing ----

void AqImageBuffer::PostProcessLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        int32_t number = 0;
        if (image_queue.Pop(number)) {
            SetLiveCapture(true);
            PostProcess(number);
            idle_rounds = 0;
        } else {
            IdleRound(stop);
        }
    }
}

void AqImageBuffer::PostProcess(int32_t number) {
    try {
        const auto lock = ReadLock();
        const std::shared_ptr<UntypedContiguousImage> image = FindContiguousImage(static_cast<uint32_t>(number));
        image->ComputeEnfaceMean(enface_start.load(), enface_end.load());
        post_processed.fetch_add(1, std::memory_order_release);
    } catch (...) {
        // An image already replaced, or a range outside it: that image has no mean.
    }
}

void AqImageBuffer::IdleRound(const std::stop_token& stop) {
    if (++idle_rounds > kIdleRoundsWhileLive) SetLiveCapture(false);
    std::unique_lock lock(idle_mutex);
    idle_waiting.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with the producer's fence
    // An empty round lasts 2.5 ms; a number queued meanwhile ends it at once, so the image is
    // taken while its samples are still in the caches.
    idle_cv.wait_until(lock, stop, std::chrono::steady_clock::now() + kIdleRound, [&] { return !image_queue.Empty(); });
    idle_waiting.store(false, std::memory_order_relaxed);
}

void AqImageBuffer::WakePostProcessing() {
    // With the two fences, either the waiter's predicate sees the number just queued or this
    // sees the waiter; the wake-up goes through the mutex, so it cannot fall between the
    // waiter's test and its wait.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!idle_waiting.load()) return;
    { const std::lock_guard lock(idle_mutex); }
    idle_cv.notify_one();
}

// ---- Status and requests ----

void AqImageBuffer::GetStatus(uint32_t* slots, uint32_t* zero, uint32_t* newest_image, uint32_t* zero_too,
                              uint32_t* report) {
    if (slots) *slots = image_slots.load();
    if (zero) *zero = 0;
    if (newest_image) *newest_image = image_table.Newest();
    if (zero_too) *zero_too = 0;
    if (report) *report = static_cast<uint32_t>(fetch_report.load(std::memory_order_relaxed));
}

void AqImageBuffer::GetStatusAdv(uint32_t* reserved, uint32_t* unrecognised, uint64_t* queue_used,
                                 uint64_t* queue_free) {
    if (reserved) *reserved = status_reserved;
    if (unrecognised) *unrecognised = 0;
    if (queue_used) *queue_used = image_queue.Waiting();
    if (queue_free) *queue_free = image_queue.Free();
}

std::shared_ptr<BaseImage> AqImageBuffer::GetImage(uint32_t number) {
    const uint32_t newest = image_table.Newest();
    if (newest == 0) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.");
    if (number > newest) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "Requested image has not been acquired.");
    return image_table.FindImage(number == 0 ? newest : number);
}

std::unique_ptr<BaseImage> AqImageBuffer::RequestImage(uint32_t number, void* destination, uint64_t bytes,
                                                       RequestPrefs& prefs) {
    prefs.jpeg_downsample = 0;
    const std::shared_ptr<BaseImage> image = GetImage(number);
    std::unique_ptr<BaseImage> cropped = image->Crop(prefs);
    const RequestMode mode = ModeOf(prefs);
    // The crop rule has already turned a column count of 0 into "to the end": an image is
    // shown as it lies only when it keeps whole A-scans.
    if (mode == REQUEST_DISPLAY_ONLY && prefs.average_count <= 1 && prefs.to8bit_shift == 0 &&
        prefs.first_column == 0 && prefs.column_count == cropped->ascan_length) {
        ShowInWindow(*cropped, prefs.window_number);
        return cropped;
    }
    StagingArea staging;  // held until the result has been shown
    if (mode == REQUEST_DISPLAY_ONLY) {
        staging = DisplayStagingArea();
        destination = staging.data;
        bytes = staging.bytes;
    }
    if (destination == nullptr) throw INVALID_ARGUMENTS;
    if (bytes < SampleBytes(cropped->GetBytesPerSample(), cropped->ascan_length, cropped->width))
        throw ZOception::insufficient_allocation();
    std::unique_ptr<BaseImage> result = prefs.average_count <= 1
                                            ? cropped->Convert(destination, bytes, prefs, lut_list, 1)
                                            : RequestAveragedImage(*cropped, destination, bytes, prefs);
    if (mode != REQUEST_BUFFER_ONLY) ShowInWindow(*result, prefs.window_number);
    return result;
}

std::shared_ptr<BaseImage> AqImageBuffer::RequestImagePointer(uint32_t, ImageSpan*, ImageSpan*) {
    throw CAPABILITY_NOT_SUPPORTED;
}

double AqImageBuffer::GetDataRate() {
    if (!IsLiveCapture()) return 0.0;
    // Bits per microsecond: Mbit/s.
    return static_cast<double>(ImageBytes()) * 8.0 / ImagePeriod();
}

}  // namespace zolvo
