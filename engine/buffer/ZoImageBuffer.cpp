#include "engine/buffer/ZoImageBuffer.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/PacketSaveFile.h"

namespace zolvo {
namespace {

uint32_t TableSize(uint64_t entries) {
    // Packet slots are a power of two at most 2^30 (1,000,000 MiB); anything else is no table.
    if (entries > UINT32_MAX) throw ZOception::invalid_arguments("Buffer size must be a factor of 2.");
    return static_cast<uint32_t>(entries);
}

}  // namespace

ZoImageBuffer::ZoImageBuffer(ZoLogger* owner, double megabytes) : ImageBuffer(owner, megabytes) {
    AdoptTables(PrepareTables(PacketArea(), PacketSlots()));
    worker_thread = std::make_unique<std::jthread>([this](std::stop_token stop) { PacketLoop(std::move(stop)); });
}

ZoImageBuffer::~ZoImageBuffer() {
    // The export worker calls this buffer's operations; the packet thread fills its tables.
    StopExportThread();
    StopPacketThread();
    PacketRecord record;
    while (intake.PopRecord(record)) {
    }
    // Frames and images go before the tables they name; readers still holding one keep it.
    pending_image.reset();
    frame_mode_image.store(nullptr);
    frame_table.Clear();
    image_table.Clear();
}

void ZoImageBuffer::StopPacketThread() noexcept {
    if (!worker_thread || !worker_thread->joinable()) return;
    worker_thread->request_stop();  // also wakes an idle or paused wait
    worker_thread->join();
}

ZoImageBuffer::Tables ZoImageBuffer::PrepareTables(uint8_t* area, uint64_t slots) {
    const uint32_t packet_slots_of_area = TableSize(slots);
    const uint32_t frame_slots = TableSize(slots / kFrameSlotsPerTableSlot);
    try {
        return Tables{PacketIntake::PrepareArea(area, packet_slots_of_area),
                      NumberedTable<PacketRecord>::Allocate(packet_slots_of_area),
                      NumberedTable<BaseFrame>::Allocate(frame_slots), NumberedTable<BaseImage>::Allocate(frame_slots)};
    } catch (const std::bad_alloc& failure) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, failure.what());
    } catch (const std::length_error& failure) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, failure.what());
    }
}

void ZoImageBuffer::AdoptTables(Tables&& tables) noexcept {
    intake.AttachArea(std::move(tables.intake));
    packet_table.ExchangeNewest(0);
    dropped_packets.store(0);
    packet_table.Adopt(std::move(tables.packets));
    frame_table.ExchangeNewest(0);
    frames_since_boundary.store(0);
    frame_table.Adopt(std::move(tables.frames));
    image_table.ExchangeNewest(0);
    image_table.Adopt(std::move(tables.images));
    pending_image.reset();
    frame_mode_image.store(nullptr);
    frame_mode.store(false);
    sequence = Sequence{};
}

void ZoImageBuffer::ResizeBuffer(double megabytes) {
    // Readers finish first: the images they hold view the area about to go.
    const std::lock_guard turnstile(resize_turnstile);
    const std::unique_lock readers(resize_mutex);
    if (intake.QueueUsed() != 0) throw BUFFER_BUSY;
    // No deliverer writes into the area while it is replaced.
    intake.Pause();
    const std::unique_ptr<PacketIntake, void (*)(PacketIntake*)> resume(&intake, [](PacketIntake* i) { i->Resume(); });
    const PacketThreadPause pause(*this);
    // A record may have arrived before the packet thread stopped; data that arrived lately
    // mean a deliverer may still be writing into the area.
    if (intake.QueueUsed() != 0) throw BUFFER_BUSY;
    if (IsLiveCapture()) throw NOT_ALLOWED_DURING_CAPTURE;
    // Everything is allocated before anything is replaced: a failure leaves the storage, the
    // tables, the images and the intake as they were, all still over the old area.
    Storage storage = PrepareStorage(megabytes);
    Tables tables = PrepareTables(storage.area.data(), storage.slots);
    // The tables go first: their frames and images view the area that goes next.
    AdoptTables(std::move(tables));
    AdoptStorage(std::move(storage));
}

std::shared_lock<std::shared_mutex> ZoImageBuffer::ReadLock() const {
    { const std::lock_guard turnstile(resize_turnstile); }
    return std::shared_lock(resize_mutex);
}

void ZoImageBuffer::SetTriggerTimeout(uint32_t frames) {
    trigger_timeout.store(std::clamp(frames, kMinTriggerTimeout, kMaxTriggerTimeout), std::memory_order_relaxed);
}

void ZoImageBuffer::GetStatus(uint32_t* newest_packet, uint32_t* newest_frame, uint32_t* newest_image,
                              uint32_t* dropped, uint32_t* frames_since_last_boundary) {
    if (newest_packet) *newest_packet = packet_table.Newest();
    if (newest_frame) *newest_frame = frame_table.Newest();
    if (newest_image) *newest_image = image_table.Newest();
    if (dropped) *dropped = dropped_packets.load(std::memory_order_relaxed);
    if (frames_since_last_boundary) *frames_since_last_boundary = frames_since_boundary.load(std::memory_order_relaxed);
}

void ZoImageBuffer::GetStatusAdv(uint32_t* reserved, uint32_t* unrecognised, uint64_t* queue_used,
                                 uint64_t* queue_free) {
    const uint32_t used = intake.QueueUsed();
    if (reserved) *reserved = status_reserved;
    if (unrecognised) *unrecognised = intake.UnrecognisedPackets();
    if (queue_used) *queue_used = used;
    if (queue_free) *queue_free = PacketIntake::kQueueCapacity - used;
}

ZoImageBuffer::AssemblyCounters ZoImageBuffer::Counters() const {
    return {records_taken.load(std::memory_order_acquire), frames_refused.load(std::memory_order_relaxed),
            images_refused.load(std::memory_order_relaxed), failures_caught.load(std::memory_order_relaxed)};
}

void ZoImageBuffer::LoadBufferFromFile(const std::filesystem::path& path, int32_t& count) {
    LoadPacketFile(*this, path, count);
}

void ZoImageBuffer::SaveBufferToFile(const std::filesystem::path& path, bool full_buffer, int32_t* count) {
    SavePacketFile(*this, path, full_buffer, count);
}

}  // namespace zolvo
