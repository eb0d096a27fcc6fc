#pragma once
// The packet intake of a DAQ image buffer: recognises each delivered packet and its byte
// order, decodes its header, copies its payload into the slot of the buffer's packet area
// and queues a PacketRecord for the packet thread.
//
// Threads: one live deliverer at a time calls PushPacket (the Ethernet capture thread or the
// PCIe DMA reader); the packet thread is the only caller of PopRecord. The file loader claims
// the intake for a load (Claim): while it holds the claim, live packets are dropped and the
// loader alone delivers, through PushPacketWaiting, which waits for room instead of dropping.
// Status calls may read the counts from any thread. Nothing locks: the queue is Boost's
// single-producer single-consumer ring, and the consumer publishes how many records it has
// taken so that the producer knows which payload slots are still referenced.
//
// Payload slots: a slot is written only when no record pointing at it is waiting in the queue,
// and the record PopRecord returned last keeps its slot until the next PopRecord call (which
// releases it whether or not it finds another record). A packet that finds its slot still
// referenced, or the queue full, is dropped before anything is written; the packet thread
// then sees a gap in the packet numbers.
//
// The packet area belongs to the buffer; the intake only holds a view of it (SetPacketArea).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

#include <boost/lockfree/spsc_queue.hpp>

#include "core/PacketRecords.h"
#include "engine/buffer/PacketSource.h"

namespace zolvo {

class PacketIntake {
public:
    static constexpr uint32_t kQueueCapacity = 50000;
    static constexpr uint32_t kSlotBytes = 1024;  // bytes per slot of the packet area

    PacketIntake() = default;
    PacketIntake(const PacketIntake&) = delete;
    PacketIntake& operator=(const PacketIntake&) = delete;

    // Points the intake at the buffer's packet area: `slots` slots of kSlotBytes from `base`;
    // the payload of packet n goes to slot n & (slots - 1). A null base with 0 slots detaches
    // it (every packet is then refused). Call only while no deliverer pushes and the queue is
    // empty (QueueUsed() 0). A slot count that is not a power of two of at least 2 throws
    // invalid_arguments; an allocation failure throws MEMORY_ALLOCATION_FAILED; either way
    // the old view stays. Besides the view the intake keeps 8 bytes per slot of its own.
    void SetPacketArea(uint8_t* base, uint32_t slots);

    // SetPacketArea in two steps, so that a buffer can allocate everything a resize needs
    // before it replaces anything: PrepareArea checks and allocates (throwing as above) and
    // changes nothing; AttachArea then points the intake at it and never fails.
    class Area {
        friend class PacketIntake;
        uint8_t* base = nullptr;
        uint32_t mask = 0;
        std::unique_ptr<uint64_t[]> tickets;
    };
    static Area PrepareArea(uint8_t* base, uint32_t slots);
    void AttachArea(Area&& area) noexcept;

    // The intake for one delivered packet of `length` bytes at `bytes`; `time` is the capture
    // time or null. Never throws, never blocks, no allocation and no system call.
    void PushPacket(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes,
                    size_t length) noexcept;

    // Packet thread only: takes the oldest record. Its payload stays unchanged until the
    // next call. False when the queue is empty; that call releases the record taken before.
    bool PopRecord(PacketRecord& record) noexcept;

    // Records waiting, and room for more (the two add up to kQueueCapacity).
    uint32_t QueueUsed() const noexcept;
    uint32_t QueueFree() const noexcept { return kQueueCapacity - QueueUsed(); }

    // Packets dropped because they are no DAQ packet: an unrecognised record_length, or fewer
    // delivered bytes than a whole packet. Zeroed by the file loader before a load.
    uint32_t UnrecognisedPackets() const noexcept { return unrecognised_packets_.load(std::memory_order_relaxed); }
    void ResetUnrecognisedPackets() noexcept { unrecognised_packets_.store(0, std::memory_order_relaxed); }

    // Packets dropped because the queue was full or their payload slot was still referenced
    // by a waiting record.
    uint32_t OverrunPackets() const noexcept { return overrun_packets_.load(std::memory_order_relaxed); }

    // Packets refused because of the deliverer's call: no packet area, or a payload_length of
    // 0 or larger than a slot.
    uint32_t RefusedPackets() const noexcept { return refused_packets_.load(std::memory_order_relaxed); }

    // ---- The file loader's delivery ----

    // Takes the intake for the caller alone: from now on PushPacket drops every packet
    // (counted as an overrun) until Unclaim. Returns once no PushPacket is inside any more;
    // false, with nothing changed, when another claim is held.
    bool Claim() noexcept;
    void Unclaim() noexcept { claimed_.store(false, std::memory_order_seq_cst); }

    enum class Delivery { queued, unrecognised, refused, abandoned };
    // The claimer's PushPacket: a packet that finds the queue full or its payload slot still
    // referenced waits until the packet thread has made room, so that no packet is lost;
    // `stop` requested while it waits abandons the packet. Counts refusals as PushPacket does.
    Delivery PushPacketWaiting(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes, size_t length,
                               const std::stop_token& stop) noexcept;

    // Records queued since the intake was made.
    uint64_t RecordsPushed() const noexcept { return records_pushed_.load(std::memory_order_acquire); }

    // For a resize while a deliverer may still be running: after Pause returns no PushPacket is
    // inside the intake and later ones drop their packet (counted as overruns) until Resume.
    void Pause() noexcept;
    void Resume() noexcept { paused_.store(false, std::memory_order_seq_cst); }

private:
    enum class Check { ok, unrecognised, refused };

    void Take(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes, size_t length) noexcept;
    Delivery TakeWaiting(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes, size_t length,
                         const std::stop_token& stop) noexcept;
    // Checks the delivery and decodes its header into `record`, with `packet` pointing at the
    // packet behind any framing; a refusal is counted.
    Check Decode(const PacketSource& source, const CaptureTime* time, const uint8_t* bytes, size_t length,
                 PacketRecord& record, const uint8_t*& packet) noexcept;
    bool HasRoomNow(uint32_t slot) noexcept;
    // Copies the payload into `slot` and queues the record; there must be room.
    void Commit(PacketRecord& record, const uint8_t* packet, uint32_t payload_length, uint32_t slot) noexcept;

    using Queue = boost::lockfree::spsc_queue<PacketRecord, boost::lockfree::capacity<kQueueCapacity>>;

    bool HasRoomFor(uint32_t slot, uint64_t consumer_state) const noexcept;
    static void Count(std::atomic<uint32_t>& counter) noexcept { counter.fetch_add(1, std::memory_order_relaxed); }

    // Producer side. slot_tickets_[s] is 1 + the push index of the last record queued for
    // slot s (0: none yet); the slot is free again once that many records are released.
    alignas(64) uint8_t* area_ = nullptr;
    uint32_t mask_ = 0;
    std::unique_ptr<uint64_t[]> slot_tickets_;
    uint64_t pushed_ = 0;
    uint64_t consumer_seen_ = 0;  // last value of consumer_state_ the producer read
    std::atomic<uint64_t> records_pushed_{0};  // for the counts only
    std::atomic<uint32_t> unrecognised_packets_{0};
    std::atomic<uint32_t> overrun_packets_{0};
    std::atomic<uint32_t> refused_packets_{0};
    // Pause and claim handshake: a deliverer counts itself inside before it looks at `paused_`
    // and `claimed_`, the pauser or claimer sets its flag before it looks at `inside_` (all
    // sequentially consistent). A claimer and a live deliverer may be inside at once, the
    // latter only to count its dropped packet.
    std::atomic<uint32_t> inside_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> claimed_{false};

    // Consumer side: 2 * records taken, + 1 while the record taken last still holds its slot.
    // Records leave the queue in batches, so that the queue's indexes change hands between
    // the two threads once per batch rather than once per record; a record in the batch
    // still counts as waiting.
    alignas(64) std::atomic<uint64_t> consumer_state_{0};
    uint32_t batch_next_ = 0;
    uint32_t batch_size_ = 0;
    std::array<PacketRecord, 64> batch_;

    alignas(64) Queue queue_;
};

}  // namespace zolvo
