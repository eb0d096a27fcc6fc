#pragma once
// The DMA reader: one thread that waits for the board to complete buffers of the ring and
// hands every packet in them to the packet intake, with the 42 bytes of network framing the
// board writes in front of each. It is the intake's only producer while it runs.
//
// Each polling pass reads what the board reports (the completed-buffer counter of newer
// firmware, the ring index of older), takes the buffers the RingCursor allows, synchronises
// each, copies it out of the ring and pushes its slots with one time stamp per buffer, then
// reads the imaging bit: while imaging is on the next pass starts at once, otherwise after
// 100 µs. A pass that fails (a register read, a synchronisation, a ring index outside the
// ring) ends there; a buffer whose synchronisation failed is taken again by the next pass.
// The failure is counted and kept, and the reader waits the 100 µs before trying again, so a
// board that has gone away does not keep a core spinning. Every wait ends at once on stop.
//
// The board does not wait for the reader. With newer firmware the count is read again after
// each copy: a board that went more than a ring past the buffer meanwhile wrote it again
// under the reader, so the copy is dropped (counted as skipped) and the pass ends.
//
// The counters are written by the reader thread and read by host threads without a lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/PacketSource.h"
#include "engine/capture/DmaBuffer.h"
#include "engine/capture/DmaRing.h"
#include "engine/capture/DmaStats.h"

namespace zolvo {

class PacketIntake;
class ZoPCIeDevice;

// How the board cuts a buffer into packet slots.
struct SlotLayout {
    uint32_t slots;
    uint32_t slot_bytes;
};

class DmaReader {
public:
    static constexpr std::chrono::microseconds kIdleWait{100};
    static constexpr SlotLayout kCounterLayout{455, 1152};  // newer firmware; 128 bytes unused
    static constexpr SlotLayout kIndexLayout{128, 4096};
    static constexpr uint32_t kPayloadLength = 1024;

    // Programs the ring (register 21 := 0, then each buffer's bus address into register 22,
    // in ring order), tells newer firmware its slot layout (register 2) and starts the thread.
    // Packets go to `intake`, which must outlive it.
    DmaReader(ZoPCIeDevice& device, const DmaBufferPool& pool, PacketIntake* intake);
    ~DmaReader();
    DmaReader(const DmaReader&) = delete;
    DmaReader& operator=(const DmaReader&) = delete;

    DmaStats Stats() const;
    // Buffers the board overwrote before the reader could take them.
    uint64_t SkippedBuffers() const { return skipped.load(std::memory_order_relaxed); }
    uint64_t FailedPasses() const { return failed_passes.load(std::memory_order_relaxed); }
    ZoErrorMessage LastFailure() const;

private:
    void Run(std::stop_token stop);
    // One polling pass; true while imaging is on.
    bool Pass(const PacketSource& source);
    uint32_t BuffersReady();
    // Copies the buffer out of the ring; false when the board wrote over it meanwhile.
    bool CopyIntact(const DmaBuffer& buffer, uint32_t taken);
    void Deliver(const PacketSource& source, const CaptureTime& time) const;
    void RecordFailure();
    void Wait(const std::stop_token& stop);

    ZoPCIeDevice& device;
    const DmaBufferPool& pool;
    PacketIntake* const intake;
    const bool counter_protocol;
    const SlotLayout layout;
    RingCursor cursor;
    // The buffer being handed on: the board does not wait for the reader, and a buffer it
    // laps while its packets are pushed would mix packets a ring apart.
    std::vector<uint8_t> copy;

    std::atomic<uint64_t> last_pass_buffers{0};
    std::atomic<uint64_t> total_buffers{0};
    std::atomic<uint64_t> max_pass_buffers{0};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> failed_passes{0};
    mutable std::mutex failure_mutex;
    ZoErrorMessage last_failure;

    std::mutex wait_mutex;
    std::condition_variable_any wake;
    std::jthread thread;  // last: it uses everything above
};

}  // namespace zolvo
