/*
 * Moves completed DMA buffers from the board's ring to the packet intake on a thread of its own.
 * The constructor programs the board and then starts the thread, which repeats passes until
 * stopped. A pass asks the cursor how many buffers are ready, then synchronises, copies and
 * delivers them one at a time. The cursor and the copy belong to that thread alone; host threads
 * see only the atomics and the failure kept under its mutex.
 */
#include "engine/capture/DmaReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "engine/buffer/PacketIntake.h"
#include "engine/capture/ZoPCIeDevice.h"

namespace zolvo {

namespace {

// Slot count in the high half, slot size in the low half: 455 is 0x01C7 and 1152 is 0x0480. A slot
// size of 65536 or more would spill into the count.
constexpr uint32_t LayoutWord(SlotLayout layout) { return layout.slots << 16 | layout.slot_bytes; }
static_assert(LayoutWord(DmaReader::kCounterLayout) == 0x01C70480);
static_assert(DmaReader::kCounterLayout.slots * DmaReader::kCounterLayout.slot_bytes <= DmaBuffer::kBytes);
static_assert(DmaReader::kIndexLayout.slots * DmaReader::kIndexLayout.slot_bytes == DmaBuffer::kBytes);

CaptureTime Now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the part beyond the whole second: 12.345678 s gives 12 and 345678.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds);
    return {static_cast<uint32_t>(seconds.count()), static_cast<uint32_t>(micros.count())};
}

}  // namespace

DmaReader::DmaReader(ZoPCIeDevice& device, const DmaBufferPool& pool, PacketIntake* intake)
    : device(device),
      pool(pool),
      intake(intake),
      counter_protocol(device.HasCompletionCounter()),
      layout(counter_protocol ? kCounterLayout : kIndexLayout),
      copy(size_t{layout.slots} * layout.slot_bytes) {
    // The ring and the slot layout are set before the thread starts and before the host can
    // switch imaging on: a board that began writing before it was told its layout would cut
    // its buffers into other slots than the reader reads.
    device.WriteReg(board_reg::kRingReset, 0);
    for (uint32_t i = 0; i < pool.Size(); ++i) device.WriteReg(board_reg::kRingAddress, pool[i].BusAddress());
    if (counter_protocol) device.WriteReg(board_reg::kSlotLayout, LayoutWord(layout));
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// The stop request is seen between passes, so a pass under way first finishes its buffers. The
// join must come before any member the thread uses is destroyed.
DmaReader::~DmaReader() {
    thread.request_stop();
    if (thread.joinable()) thread.join();
}

// Three separate loads, so the values can come from different moments of a running pass.
DmaStats DmaReader::Stats() const {
    return {last_pass_buffers.load(std::memory_order_relaxed), total_buffers.load(std::memory_order_relaxed),
            max_pass_buffers.load(std::memory_order_relaxed)};
}

ZoErrorMessage DmaReader::LastFailure() const {
    std::lock_guard lock(failure_mutex);
    return last_failure;
}

void DmaReader::Run(std::stop_token stop) {
    const PacketSource source{intake, kPayloadLength, true};
    while (!stop.stop_requested()) {
        bool imaging = false;
        try {
            imaging = Pass(source);
        } catch (...) {
            // An exception leaving the thread function would end the process. With imaging still
            // false, the failed pass is followed by the wait.
            RecordFailure();
        }
        if (!imaging) Wait(stop);
    }
}

bool DmaReader::Pass(const PacketSource& source) {
    const uint32_t ready = BuffersReady();
    uint64_t this_pass = 0;
    last_pass_buffers.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < ready; ++i) {
        const CaptureTime time = Now();
        const DmaBuffer& buffer = pool[cursor.Position()];
        // Read before Advance, because the overwrite test needs the count as it stood before this
        // buffer.
        const uint32_t taken = cursor.Consumed();
        buffer.Sync();
        const bool intact = CopyIntact(buffer, taken);
        // Comes after Sync, so a throw there leaves the cursor on this buffer, and before Deliver,
        // so a throw there does not push the same packets twice.
        cursor.Advance();
        if (!intact) {
            // Those after it were overwritten too, or soon will be: the next pass counts afresh.
            cursor.CountOverwritten();
            skipped.store(cursor.Skipped(), std::memory_order_relaxed);
            break;
        }
        Deliver(source, time);
        last_pass_buffers.store(++this_pass, std::memory_order_relaxed);
        total_buffers.fetch_add(1, std::memory_order_relaxed);
    }
    // A plain load and store are enough, since this thread is the only writer.
    if (this_pass > max_pass_buffers.load(std::memory_order_relaxed))
        max_pass_buffers.store(this_pass, std::memory_order_relaxed);
    // Read even when no buffer was ready, so an empty pass during imaging is followed by another
    // without a wait.
    return (device.ReadReg(BOARD_1_0.reg) & (1u << BOARD_1_0.bit)) != 0;
}

uint32_t DmaReader::BuffersReady() {
    // With the cursor at 78, a reported index of 3 gives (3 + 80 - 78) % 80 = 5 buffers: 78, 79,
    // 0, 1 and 2. An index equal to the position means none.
    if (!counter_protocol) return cursor.TakeFromIndex(device.ReadReg(board_reg::kIndirectRead));
    const uint32_t ready = cursor.TakeFromCounter(device.ReadReg(board_reg::kCompletedBuffers));
    // The cursor may have skipped buffers while returning 0: with 100 consumed, a count of 190
    // adds 90 to the skipped total.
    skipped.store(cursor.Skipped(), std::memory_order_relaxed);
    return ready;
}

bool DmaReader::CopyIntact(const DmaBuffer& buffer, uint32_t taken) {
    std::memcpy(copy.data(), buffer.Data(), copy.size());
    // Older firmware reports no count to tell a lap by.
    if (!counter_protocol) return true;
    // Keeps the reads of the copy ahead of the count read below; a count taken earlier could miss
    // a lap that happened during the copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    return !RingCursor::Overwritten(taken, device.ReadReg(board_reg::kCompletedBuffers));
}

void DmaReader::Deliver(const PacketSource& source, const CaptureTime& time) const {
    const uint8_t* slot = copy.data();
    for (uint32_t s = 0; s < layout.slots; ++s, slot += layout.slot_bytes)
        intake->PushPacket(source, &time, slot, layout.slot_bytes);
}

// Call only from inside a catch handler: the bare throw below rethrows the exception being handled
// to sort it by type, and with none in flight it would terminate the process.
void DmaReader::RecordFailure() {
    failed_passes.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(failure_mutex);
    try {
        throw;
    } catch (const ZoErrorMessage& failure) {
        last_failure = failure;
    } catch (ZoErr code) {
        last_failure = ZoErrorMessage(code, "", 0);
    } catch (const std::exception& failure) {
        last_failure = ZoErrorMessage(UNKNOWN_ERROR, failure.what(), 0);
    } catch (...) {
        last_failure = ZoErrorMessage(UNKNOWN_ERROR, "", 0);
    }
}

void DmaReader::Wait(const std::stop_token& stop) {
    std::unique_lock lock(wait_mutex);
    // The predicate is never true, so only the timeout or a stop request ends the wait; spurious
    // wake-ups go back to sleep.
    wake.wait_for(lock, stop, kIdleWait, [] { return false; });
}

}  // namespace zolvo
