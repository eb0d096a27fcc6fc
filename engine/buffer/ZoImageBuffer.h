#pragma once
// ZoImageBuffer: the image buffer of a main-DAQ session. It holds everything the DAQ has sent
// during the session and turns the packet stream into frames and images without copying
// samples: capture thread -> intake (payload into the packet area, record into the intake
// queue) -> packet thread (sequence check, packet table) -> frame build (a frame over
// consecutive packets, in the frame table) -> image build (an image spanning frames, in the
// image table) -> new-image event for the host.
//
// Threads. One deliverer at a time pushes into the intake (Intake()). The packet thread
// (worker_thread) is the only writer of the three tables, the counters, the pending image
// and frame mode; it never waits for a host thread and takes no lock per packet. Host
// threads read the tables and the newest numbers through the operations below; frames and
// images are shared-owned, so what a reader found stays valid until it lets go, and a slot
// reused meanwhile is detected by its number. The callback thread only runs posted events.
//
// Resize replaces the packet area and the tables. It pauses the intake and the packet thread
// first and waits for readers: host operations that use what the tables or the packet area
// hold must run under ReadLock() (the request and information exports, the export worker),
// from the first lookup until they let go of every frame and image they found.
//
// Every header field that decides where data lie (last_packet_index, record length and
// format, boundary_ascan, the frame, packet and image counters) comes from outside and is
// checked before a frame or an image is made from it: a frame whose packets cannot hold its
// 256 A-scans is not built, and an image whose width is not positive, whose samples would not
// fit the ring, or whose frames disagree on their sample layout is not published. An image has
// its start frame's layout; a frame that gives it no A-scan (the end frame, when the image ends
// at its A-scan 0) does not count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "core/BaseFrame.h"
#include "core/PacketRecords.h"
#include "core/ZolvoImage.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/buffer/NumberedTable.h"
#include "engine/buffer/PacketIntake.h"

namespace zolvo {

class ZoImageBuffer final : public ImageBuffer {
public:
    static constexpr uint32_t kFrameAscans = 256;
    static constexpr uint32_t kDefaultTriggerTimeout = 24;
    static constexpr uint32_t kMinTriggerTimeout = 2;
    static constexpr uint32_t kMaxTriggerTimeout = 100;
    static constexpr uint32_t kFrameSlotsPerTableSlot = 16;  // packet slots per frame or image slot
    // The packet thread's poll of an empty queue, and the polls after which data count as stopped.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz targets wait for the packet thread to go idle once per input: the same polls, shorter.
    static constexpr std::chrono::microseconds kIdlePoll{50};
#else
    static constexpr std::chrono::microseconds kIdlePoll{500};
#endif
    static constexpr uint32_t kIdlePollsWhileLive = 100;
    static constexpr uint32_t kRatePackets = 10000;  // packets the data rate is measured over

    // The base (storage and callback thread), the tables, then the packet thread.
    ZoImageBuffer(ZoLogger* session, double megabytes);
    ~ZoImageBuffer() override;

    // ---- Intake ----

    // Where deliverers push packets; it lives as long as the buffer.
    PacketIntake& Intake() { return intake; }
    void PushPacket(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                    size_t length) noexcept {
        intake.PushPacket(source, time, bytes, length);
    }

    // ---- Operations of every buffer ----

    // Packet save files (PacketSaveFile.h): the load goes through the intake and the packet
    // thread as live data do, and returns once they have taken it in and gone idle.
    void LoadBufferFromFile(const std::filesystem::path& path, int32_t& count) override;
    void SaveBufferToFile(const std::filesystem::path& path, bool full_buffer, int32_t* count) override;
    // BUFFER_BUSY while records wait in the intake queue; otherwise, with the intake and the
    // packet thread paused and no reader inside, new storage and new empty tables. Everything
    // is allocated before anything is replaced, so a failure (MEMORY_ALLOCATION_FAILED) leaves
    // the buffer as it was, its images and capture included.
    void ResizeBuffer(double megabytes) override;
    // Newest packet, newest frame, newest image, dropped packets, frames since the last boundary.
    void GetStatus(uint32_t* newest_packet, uint32_t* newest_frame, uint32_t* newest_image, uint32_t* dropped,
                   uint32_t* frames_since_last_boundary) override;
    // 0, packets of no recognised format, intake records waiting and room for more.
    void GetStatusAdv(uint32_t* reserved, uint32_t* unrecognised, uint64_t* queue_used,
                      uint64_t* queue_free) override;
    // In frame mode the newest frame as an image of 256 A-scans (whatever `number` is), owned
    // by the caller and also kept as the frame-mode image; otherwise image `number`, 0 = newest.
    std::shared_ptr<BaseImage> GetImage(uint32_t number) override;
    std::unique_ptr<BaseImage> RequestImage(uint32_t number, void* destination, uint64_t bytes,
                                            RequestPrefs& prefs) override;
    std::shared_ptr<BaseImage> RequestImagePointer(uint32_t number, ImageSpan* first, ImageSpan* second) override;
    double GetDataRate() override;

    // ---- Operations of this buffer ----

    // Frame `number`, or the newest for 0 or less; DATA_NOT_IN_BUFFER "This frame has not been
    // acquired." above the newest.
    std::shared_ptr<BaseFrame> FindFrameByNumber(int64_t number) const;
    // The JPEG bytes of compressed frame `number` (as FindFrameByNumber), packet_count x 1,024
    // bytes, into `destination`; zeros for a packet without payload. NOT_COMPRESSED_DATA,
    // DATA_INCOMPLETE when a packet is missing, insufficient_allocation when `bytes` is short.
    std::shared_ptr<BaseFrame> CopyCompressedFrame(int64_t number, void* destination, uint64_t bytes) const;

    // Frames without a boundary after which frame mode begins, clamped to 2..100.
    void SetTriggerTimeout(uint32_t frames);
    uint32_t TriggerTimeout() const { return trigger_timeout.load(std::memory_order_relaxed); }
    bool FrameMode() const { return frame_mode.load(std::memory_order_acquire); }

    // Stops the packet thread between two records for as long as it lives, so that the queue
    // and the tables stand still (a resize holds one). Records keep queueing meanwhile. Pauses
    // nest; the thread goes on when the last one ends. Never on the packet thread.
    class PacketThreadPause {
    public:
        explicit PacketThreadPause(ZoImageBuffer& buffer) : buffer(buffer) { buffer.PausePacketThread(); }
        ~PacketThreadPause() { buffer.ResumePacketThread(); }
        PacketThreadPause(const PacketThreadPause&) = delete;
        PacketThreadPause& operator=(const PacketThreadPause&) = delete;

    private:
        ZoImageBuffer& buffer;
    };

    // Held by readers of the tables and the packet area for as long as they use what they
    // found; a resize waits for them, and readers coming after a waiting resize wait for it.
    // Not to be taken twice on one thread.
    std::shared_lock<std::shared_mutex> ReadLock() const override;

    const NumberedTable<PacketRecord>& PacketTable() const { return packet_table; }
    // Requested when the packet thread is to end: waits for it must end too.
    std::stop_token PacketThreadStopToken() const {
        return worker_thread ? worker_thread->get_stop_token() : std::stop_token();
    }
    const NumberedTable<BaseFrame>& FrameTable() const { return frame_table; }

    // What the packet thread has done, for diagnostics: records taken from the intake, frames
    // refused for a header that does not fit, images held instead of published because their
    // start or their geometry was not sound, and failures caught inside the assembly.
    struct AssemblyCounters {
        uint64_t records_taken = 0;
        uint32_t frames_refused = 0;
        uint32_t images_refused = 0;
        uint32_t failures_caught = 0;
    };
    AssemblyCounters Counters() const;

private:
    // ---- Packet thread (ZoImageBufferAssembly.cpp) ----

    void PacketLoop(std::stop_token stop);
    // One empty poll: live capture ends after more than kIdlePollsWhileLive of them.
    void IdlePoll(const std::stop_token& stop);
    void TakeRecord(const PacketRecord& record);
    // False when the record repeats the newest packet and is discarded.
    bool CheckSequence(const PacketRecord& record);
    void StoreRecord(const PacketRecord& record);
    void ResetSequence();
    void BuildFrame(const PacketRecord& last);
    // The frame over the packets ending with `last`, or null when its header does not fit.
    std::shared_ptr<BaseFrame> MakeFrameFor(const PacketRecord& last, const PacketRecord& first) const;
    void TidyFrameTable(uint32_t number);
    void StoreFrame(std::shared_ptr<BaseFrame> frame);
    void BuildImage(const BaseFrame& end, const PacketRecord& last);
    std::shared_ptr<ZolvoImage> MakeImageFor(const BaseFrame& end, const PacketRecord& last) const;
    // The image waits as the pending image instead of being published.
    bool HoldsImage(const PacketRecord& last) const;
    // Where the image starts: the pending image's end, or the end of the image before it.
    uint32_t StartFrameOf(const ZolvoImage& image);
    // Start, width, flags and data position; throws when the image is not sound.
    void PlaceImage(ZolvoImage& image, uint32_t start_frame, const BaseFrame& end, const PacketRecord& last) const;
    void PlaceSamples(ZolvoImage& image, const BaseFrame& start, const PacketRecord& last, uint64_t bytes) const;
    // Throws when a frame that gives the image A-scans disagrees with its start frame on the
    // sample layout (A-scan length, sample type apart from byte order, JPEG or raw).
    struct FrameRun {
        bool complete = true;           // every such frame is in the table with all its packets
        bool mixed_byte_order = false;  // some such frame stores its samples in the other order
    };
    FrameRun CheckFrames(const ZolvoImage& image, const BaseFrame& start) const;
    void TidyImageTable(uint32_t number);
    void Hold(std::shared_ptr<ZolvoImage> image);
    // The packet thread is the counters' only writer.
    static void Count(std::atomic<uint32_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // The packet thread stops between records while a resize runs.
    void PausePacketThread();
    void ResumePacketThread();
    void HonourPause(const std::stop_token& stop);
    void StopPacketThread() noexcept;

    // ---- Tables (ZoImageBuffer.cpp) ----

    // What the tables and the intake need for a packet area of `slots` slots at `area`, all
    // allocated before anything is replaced (MEMORY_ALLOCATION_FAILED with the allocator's
    // text, invalid_arguments for a size that makes no table); AdoptTables then empties and
    // re-sizes the three tables, points the intake at the area and ends frame mode, and never
    // fails (construction and resize).
    struct Tables {
        PacketIntake::Area intake;
        NumberedTable<PacketRecord>::Slots packets;
        NumberedTable<BaseFrame>::Slots frames;
        NumberedTable<BaseImage>::Slots images;
    };
    static Tables PrepareTables(uint8_t* area, uint64_t slots);
    void AdoptTables(Tables&& tables) noexcept;
    uint64_t RingBytes() const { return packet_slots * kSlotBytes; }

    // ---- Requests (ZoImageBufferRequests.cpp) ----

    std::shared_ptr<ZolvoImage> FrameModeImage();
    static bool ShowsDirectly(const BaseImage& cropped, const RequestPrefs& prefs);
    std::unique_ptr<BaseImage> ConvertRequest(const BaseImage& cropped, void* destination, uint64_t bytes,
                                              RequestPrefs& prefs);

    PacketIntake intake;
    NumberedTable<PacketRecord> packet_table;
    NumberedTable<BaseFrame> frame_table;
    std::atomic<uint32_t> trigger_timeout{kDefaultTriggerTimeout};
    std::atomic<bool> frame_mode{false};
    std::atomic<uint32_t> dropped_packets{0};
    std::atomic<uint32_t> frames_since_boundary{0};
    // The image last handed out in frame mode; each caller holds its own share.
    std::atomic<std::shared_ptr<ZolvoImage>> frame_mode_image;

    // Packet-thread state, touched by other threads only while the thread is paused.
    struct Sequence {
        uint32_t newest_packet = 0;        // packet_number in the slot of the newest number
        uint32_t newest_packet_frame = 0;  // that record's frame_number
        uint32_t dropped_since_frame = 0;
        uint32_t dropped_since_image = 0;
        uint32_t idle_polls = 0;
    } sequence;
    std::shared_ptr<ZolvoImage> pending_image;  // built at a boundary, not published

    std::atomic<uint64_t> records_taken{0};
    std::atomic<uint32_t> frames_refused{0};
    std::atomic<uint32_t> images_refused{0};
    std::atomic<uint32_t> failures_caught{0};

    // Pause handshake between a resize and the packet thread; also wakes its idle wait.
    std::atomic<bool> pause_requested{false};  // pauses != 0, for the thread's check per record
    std::mutex pause_mutex;
    std::condition_variable_any pause_cv;
    uint32_t pauses = 0;                // guarded by pause_mutex
    bool packet_thread_paused = false;  // guarded by pause_mutex

    // Readers share resize_mutex; a resize takes the turnstile first, so that readers arriving
    // while it waits queue behind it instead of keeping it out for good.
    mutable std::mutex resize_turnstile;
    mutable std::shared_mutex resize_mutex;
};

}  // namespace zolvo
