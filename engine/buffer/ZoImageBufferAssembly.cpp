// The packet thread of the main DAQ's buffer: sequence check, packet table, frame build and
// image build. Everything here runs on the packet thread, or while it is paused.

#include <algorithm>

#include "core/CompressedFrame.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/FormatWord.h"
#include "engine/buffer/ZoImageBuffer.h"

namespace zolvo {
namespace {

constexpr uint32_t kAscans = ZoImageBuffer::kFrameAscans;

int32_t StateOf(uint16_t status_flags) {
    if (status_flags & StatusFlag::kFromSaveFile) return STATE_FILE_LOAD;
    if (status_flags & StatusFlag::kBurstRecord) return STATE_BURST_RECORD;
    return STATE_NORMAL;
}

uint32_t BytesPerSampleOf(DataType type) {
    return VisitSampleType(type, [](auto sample) { return static_cast<uint32_t>(sizeof(sample)); });
}

bool IsCompressedFrame(const BaseFrame& frame) { return dynamic_cast<const CompressedFrame*>(&frame) != nullptr; }

// Thrown inside the image build when an image is not sound; the build then holds it.
struct UnsoundImage {};

}  // namespace

// ---- Packet loop ----

void ZoImageBuffer::PacketLoop(std::stop_token stop) {
    PacketRecord record;
    while (!stop.stop_requested()) {
        if (pause_requested.load(std::memory_order_acquire)) {
            HonourPause(stop);
            continue;
        }
        if (!intake.PopRecord(record)) {
            IdlePoll(stop);
            continue;
        }
        sequence.idle_polls = 0;
        SetLiveCapture(true);
        try {
            TakeRecord(record);
        } catch (...) {
            // A step that fails ends quietly; the stream goes on with the next record.
            Count(failures_caught);
        }
        records_taken.store(records_taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
}

void ZoImageBuffer::IdlePoll(const std::stop_token& stop) {
    if (sequence.idle_polls <= kIdlePollsWhileLive) ++sequence.idle_polls;
    if (sequence.idle_polls > kIdlePollsWhileLive) {
        SetBufferState(STATE_NORMAL);
        SetLiveCapture(false);
    }
    const auto deadline = std::chrono::steady_clock::now() + kIdlePoll;
    std::unique_lock lock(pause_mutex);
    pause_cv.wait_until(lock, stop, deadline, [this] { return pause_requested.load(std::memory_order_relaxed); });
}

void ZoImageBuffer::TakeRecord(const PacketRecord& record) {
    if (!CheckSequence(record)) return;
    StoreRecord(record);
    const PacketHeader& header = record.header;
    if (!(header.status_flags & StatusFlag::kLastPacketOfFrame)) return;
    // A frame cannot have begun before packet 0.
    if (header.packet_number < header.last_packet_index) return Count(frames_refused);
    BuildFrame(record);
}

// ---- Sequence ----

bool ZoImageBuffer::CheckSequence(const PacketRecord& record) {
    const uint32_t c = sequence.newest_packet;
    const uint32_t d = record.header.packet_number;
    if (d == c + 1) return true;
    if (d < c || record.header.frame_number < sequence.newest_packet_frame || (c == 0 && d > 1)) {
        ResetSequence();
        return true;
    }
    if (d > c + 1) {
        const uint32_t missing = d - c - 1;
        dropped_packets.store(dropped_packets.load(std::memory_order_relaxed) + missing, std::memory_order_relaxed);
        sequence.dropped_since_frame += missing;
        sequence.dropped_since_image += missing;
        const uint32_t cleared = std::min(missing, packet_table.Size());
        for (uint32_t i = 1; i <= cleared; ++i) packet_table.ClearPacket(c + i);
        return true;
    }
    // d == c: a repeat of the newest packet, except for packet 0 after a reset.
    return d == 0;
}

void ZoImageBuffer::StoreRecord(const PacketRecord& record) {
    packet_table.Store(record);
    packet_table.ExchangeNewest(record.header.packet_number);
    sequence.newest_packet = record.header.packet_number;
    sequence.newest_packet_frame = record.header.frame_number;
}

void ZoImageBuffer::ResetSequence() {
    dropped_packets.store(0, std::memory_order_relaxed);
    sequence.dropped_since_frame = 0;
    sequence.dropped_since_image = 0;
    frames_since_boundary.store(0, std::memory_order_relaxed);
    image_table.ExchangeNewest(0);
    frame_table.ExchangeNewest(0);
    // Nothing of the new sequence has been handed out yet, frame 0 included.
    last_requested.store(-1);
    packet_table.Clear();
    sequence.newest_packet = 0;
    sequence.newest_packet_frame = 0;
    // An image pending from before the reset would start the first image after it at a frame
    // of the old numbering.
    pending_image.reset();
}

// ---- Frame build ----

void ZoImageBuffer::BuildFrame(const PacketRecord& last) {
    const PacketHeader& header = last.header;
    const uint32_t count = uint32_t{header.last_packet_index} + 1;
    // A frame longer than the ring would overwrite its own first packets.
    if (count > packet_table.Size()) return Count(frames_refused);
    const uint32_t first_number = header.packet_number - count + 1;
    const PacketRecord first = packet_table.FindPacket(first_number);  // a newer packet took the slot: no frame
    std::shared_ptr<BaseFrame> frame = MakeFrameFor(last, first);
    if (!frame) return Count(frames_refused);

    frame->number = header.frame_number;
    frame->last_packet = header.packet_number;
    frame->packet_count = static_cast<int32_t>(count);
    frame->contiguous = first.payload != nullptr && last.payload > first.payload;
    int32_t missing = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PacketRecord slot = packet_table.SlotRecord(first_number + i);
        if (slot.payload == nullptr || slot.header.packet_number != first_number + i) ++missing;
    }
    frame->missing_packets = missing;

    SetBufferState(StateOf(header.status_flags));
    TidyFrameTable(frame->number);
    StoreFrame(frame);
    frames_since_boundary.store(frames_since_boundary.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    if ((header.status_flags & StatusFlag::kImageBoundary) && header.image_number != 0) {
        frames_since_boundary.store(0, std::memory_order_relaxed);
        BuildImage(*frame, last);
    } else if (frames_since_boundary.load(std::memory_order_relaxed) >= TriggerTimeout()) {
        pending_image.reset();
        frame_mode.store(true, std::memory_order_release);
        PostNewFrame(static_cast<uint32_t>(frame->GetBytesPerSample()), frame->ascan_length);
    }
}

std::shared_ptr<BaseFrame> ZoImageBuffer::MakeFrameFor(const PacketRecord& last, const PacketRecord& first) const {
    const int32_t ascan_length = DecodeAscanLength(last.header);
    const DataType type = DecodeDataType(last.header);
    std::shared_ptr<BaseFrame> frame;
    if (last.header.status_flags & StatusFlag::kCompressedFrame) {
        // The picture's size is its own; the frame checks it against the stream when it renders.
        frame = std::make_shared<CompressedFrame>(packet_table, first.payload, RingEnd());
    } else {
        // Raw samples fill the frame's payloads exactly: 256 A-scans, back to back.
        const uint64_t frame_bytes = uint64_t{kAscans} * static_cast<uint64_t>(ascan_length) * BytesPerSampleOf(type);
        if (frame_bytes != uint64_t{last.header.last_packet_index + 1u} * kSlotBytes) return nullptr;
        frame = MakeFrame(packet_table, first.payload, type);
    }
    frame->ascan_length = ascan_length;
    return frame;
}

void ZoImageBuffer::TidyFrameTable(uint32_t number) {
    if (sequence.dropped_since_frame == 0) return;
    const uint32_t newest = frame_table.Newest();
    if (number <= newest) return;
    if (number - newest < frame_table.Size()) {
        for (uint32_t n = newest + 1; n != number; ++n) frame_table.EraseFrame(n);
    } else {
        frame_table.Clear();
    }
    sequence.dropped_since_frame = 0;
}

void ZoImageBuffer::StoreFrame(std::shared_ptr<BaseFrame> frame) {
    const uint32_t number = frame->number;
    frame_table.StoreFrame(std::move(frame));
    frame_table.ExchangeNewest(number);
}

// ---- Image build ----

void ZoImageBuffer::BuildImage(const BaseFrame& end, const PacketRecord& last) {
    std::shared_ptr<ZolvoImage> image = MakeImageFor(end, last);
    if (HoldsImage(last)) return Hold(std::move(image));
    const uint32_t number = image->number;
    try {
        PlaceImage(*image, StartFrameOf(*image), end, last);
    } catch (...) {
        // No sound start or geometry: kept as the start of the next image, never published.
        Count(images_refused);
        return Hold(std::move(image));
    }
    TidyImageTable(number);
    image_table.StoreImage(image);
    image_table.ExchangeNewest(number);
    frame_mode.store(false, std::memory_order_release);
    PostNewImage(*image);
}

std::shared_ptr<ZolvoImage> ZoImageBuffer::MakeImageFor(const BaseFrame& end, const PacketRecord& last) const {
    const PacketHeader& header = last.header;
    auto image = std::make_shared<ZolvoImage>(frame_table);
    image->number = header.image_number - 1;
    image->end_frame = end.number;
    image->end_index = static_cast<uint8_t>(header.boundary_ascan & 0xFF);
    image->seconds = static_cast<int32_t>(header.timestamp_sec);
    image->microseconds = static_cast<int32_t>(header.timestamp_usec);
    image->last_packet_header = header;
    image->burst_record = (header.status_flags & StatusFlag::kBurstRecord) != 0;
    image->channel = DecodeChannel(header.data_format);
    image->pipeline_mode = DecodePipelineMode(header.data_format);
    image->forced_trigger_frame = 0;
    return image;
}

bool ZoImageBuffer::HoldsImage(const PacketRecord& last) const {
    if (pending_image) return last.header.image_number == 1;
    return frame_mode.load(std::memory_order_relaxed) || image_table.Newest() == 0 || last.header.image_number == 1;
}

uint32_t ZoImageBuffer::StartFrameOf(const ZolvoImage& image) {
    if (pending_image) {
        const uint32_t start = pending_image->end_frame;
        pending_image.reset();
        return start;
    }
    return FindZolvoImage(image.number - 1)->end_frame;
}

void ZoImageBuffer::PlaceImage(ZolvoImage& image, uint32_t start_frame, const BaseFrame& end,
                               const PacketRecord& last) const {
    const std::shared_ptr<BaseFrame> start = frame_table.FindFrame(start_frame);
    const PacketRecord start_last = packet_table.FindPacket(start->last_packet);
    image.start_frame = start_frame;
    image.start_index = static_cast<uint8_t>(start_last.header.boundary_ascan & 0xFF);
    // The image has its start frame's layout; the end frame gives it no A-scan when the
    // image ends at its A-scan 0, and may then be of another configuration.
    image.ascan_length = start->ascan_length;

    // Positions count A-scans across frames; frame numbers wrap with the device's counter, so
    // the span is taken forward from the start. A counter that went backwards gives a span
    // longer than the table, never a negative width.
    const uint32_t span = end.number - start_frame;
    if (span >= frame_table.Size()) throw UnsoundImage{};
    const int64_t width = int64_t{span} * kAscans - image.start_index + image.end_index;
    if (width <= 0) throw UnsoundImage{};
    const uint64_t bytes = SampleBytes(static_cast<uint64_t>(start->GetBytesPerSample()), start->ascan_length, width);
    if (!IsCompressedFrame(*start) && bytes > RingBytes()) throw UnsoundImage{};
    image.width = static_cast<int32_t>(width);

    const int64_t timeout_ascans = int64_t{TriggerTimeout()} * kAscans;
    image.forced_trigger_frame = width > timeout_ascans ? end.number : 0;
    image.trigger_too_fast = width < kAscans;
    PlaceSamples(image, *start, last, bytes);
}

void ZoImageBuffer::PlaceSamples(ZolvoImage& image, const BaseFrame& start, const PacketRecord& last,
                                 uint64_t bytes) const {
    const FrameRun run = CheckFrames(image, start);
    if (IsCompressedFrame(start)) {
        // JPEG pictures are decoded, never read in place.
        const PacketRecord start_first = packet_table.FindPacket(start.FirstPacket());
        image.SetData(nullptr);
        image.contiguous = start_first.payload != nullptr && last.payload > start_first.payload;
        return;
    }
    // Samples stored in both byte orders are not one piece of the image's type: they render
    // alike, but the ring is no place to read them from.
    if (run.mixed_byte_order) {
        image.SetData(nullptr);
        image.contiguous = false;
        return;
    }
    // The image's first sample, within the start frame's payloads.
    const uint64_t per_payload = kSlotBytes / static_cast<uint64_t>(start.GetBytesPerSample());
    const uint64_t sample = uint64_t{image.start_index} * static_cast<uint64_t>(start.ascan_length);
    const PacketRecord first = packet_table.FindPacket(start.FirstPacket() + static_cast<uint32_t>(sample / per_payload));
    uint8_t* data =
        first.payload == nullptr ? nullptr : first.payload + (sample % per_payload) * static_cast<uint64_t>(start.GetBytesPerSample());
    image.SetData(data);
    // One piece: every packet present, and the samples end before the ring does.
    image.contiguous = run.complete && data != nullptr && bytes <= static_cast<uint64_t>(RingEnd() - data);
}

ZoImageBuffer::FrameRun ZoImageBuffer::CheckFrames(const ZolvoImage& image, const BaseFrame& start) const {
    const bool compressed = IsCompressedFrame(start);
    const auto start_type = static_cast<uint32_t>(start.GetDataType());
    const uint32_t type = HostOrderType(start_type);
    // Only frames that give the image A-scans count: an image that ends at A-scan 0 of a
    // frame takes nothing from it. (The image is at least one A-scan long, so its last frame
    // is never before its start frame.)
    const uint32_t last = image.end_index == 0 ? image.end_frame - 1 : image.end_frame;
    FrameRun run;
    for (uint32_t n = image.start_frame;; ++n) {
        std::shared_ptr<BaseFrame> frame;
        try {
            frame = frame_table.FindFrame(n);
        } catch (const ZoErrorMessage&) {
            run.complete = false;  // the image's render reports it
        }
        if (frame) {
            // Byte order does not change where samples lie: frames render in the image's.
            const auto frame_type = static_cast<uint32_t>(frame->GetDataType());
            if (frame->ascan_length != start.ascan_length || HostOrderType(frame_type) != type ||
                IsCompressedFrame(*frame) != compressed)
                throw UnsoundImage{};
            if (frame->missing_packets != 0) run.complete = false;
            if (frame_type != start_type) run.mixed_byte_order = true;
        }
        if (n == last) return run;
    }
}

void ZoImageBuffer::TidyImageTable(uint32_t number) {
    if (sequence.dropped_since_image == 0) return;
    const uint32_t newest = image_table.Newest();
    if (number <= newest) return;
    if (number - newest - 1 >= image_table.Size()) {
        image_table.Clear();
    } else {
        for (uint32_t n = newest + 1; n != number; ++n) image_table.EraseImage(n);
    }
    sequence.dropped_since_image = 0;
}

void ZoImageBuffer::Hold(std::shared_ptr<ZolvoImage> image) { pending_image = std::move(image); }

// ---- Pause ----

void ZoImageBuffer::PausePacketThread() {
    std::unique_lock lock(pause_mutex);
    ++pauses;
    pause_requested.store(true, std::memory_order_release);
    pause_cv.notify_all();
    pause_cv.wait(lock, [this] { return packet_thread_paused; });
}

void ZoImageBuffer::ResumePacketThread() {
    {
        std::lock_guard lock(pause_mutex);
        if (--pauses != 0) return;
        pause_requested.store(false, std::memory_order_release);
    }
    pause_cv.notify_all();
}

void ZoImageBuffer::HonourPause(const std::stop_token& stop) {
    std::unique_lock lock(pause_mutex);
    packet_thread_paused = true;
    pause_cv.notify_all();
    pause_cv.wait(lock, stop, [this] { return !pause_requested.load(std::memory_order_relaxed); });
    packet_thread_paused = false;
}

}  // namespace zolvo
