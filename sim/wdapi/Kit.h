#pragma once
// The simulated kit: one process-wide instance (never destroyed, so a capture thread still
// polling while the process exits never finds it gone) that carries out the entry points and
// the control interface. It owns the driver session, the one board and its open device, the
// locked DMA memory, the board's packet stream and clock, the log and the injected faults.
//
// Locks: `mutex` covers the driver and device state, the board's registers (but for the three
// polled ones) and the counters that are not atomics; `fill_mutex` lets one thread at a time
// fill buffers (the clock, or a test by hand); DmaMemory, EventLog and the clock have their
// own. Order: fill_mutex, then mutex, then any of the other three; the DMA memory's lock is
// held while the board writes a buffer, never while `mutex` is waited for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <WdcApi.h>

#include "sim/wdapi/Board.h"
#include "sim/wdapi/BoardClock.h"
#include "sim/wdapi/BoardStream.h"
#include "sim/wdapi/DmaMemory.h"
#include "sim/wdapi/EventLog.h"
#include "sim/wdapi/FaultPlan.h"
#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

class Kit {
public:
    static constexpr uint32_t kDriverOptions = 3;
    static constexpr uint8_t kSlotFiller = 0xEE;

    static Kit& Instance();

    // ---- Entry points ----
    WdcStatus DriverOpen(uint32_t options);
    WdcStatus DriverClose();
    WdcStatus Scan(uint32_t vendor, uint32_t device, WdcPciScanResult* result);
    WdcStatus DeviceInfo(WdcPciDeviceInfo* info);
    WdcStatus DeviceOpen(WdcDevice* device, const WdcPciDeviceInfo* info);
    WdcStatus DeviceClose(WdcDevice device);
    WdcStatus WriteAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t value);
    WdcStatus ReadAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t* value);
    WdcStatus Lock(WdcDevice device, void** user_address, uint32_t options, uint32_t bytes, WdcDma** dma);
    WdcStatus Unlock(WdcDma* dma);
    WdcStatus SyncIo(WdcDma* dma);
    WdcStatus SyncCpu(WdcDma* dma);
    const char* StatusText(WdcStatus status) const;

    // ---- Control ----
    void Reset(const BoardConfig& config);
    BoardConfig Config() const;
    DaqStreamConfig StreamConfig();
    // `by_clock`: only while imaging is on, as the free-running engine writes.
    void CompleteBuffers(uint32_t count, bool together, const SlotWriter* writer, bool by_clock = false);
    void AdvanceCounter(uint32_t count);
    void SetCompletedCounter(uint32_t value);
    void OverrideRead(uint32_t reg, std::optional<uint32_t> value);
    void OverrideNextRead(uint32_t reg, uint32_t value);
    void SetIndirectBusy(uint32_t reads);
    uint32_t BoardRegister(uint32_t reg);
    void SetBoardRegister(uint32_t reg, uint32_t value);
    uint16_t FpgaRegister(uint16_t reg);
    void SetFpgaRegister(uint16_t reg, uint16_t value);
    std::vector<uint16_t> FpgaWrites(uint16_t reg);
    // The flash chip, under the kit's mutex.
    template <class Body>
    auto WithFlash(Body&& body) {
        std::lock_guard lock(mutex);
        return body(board.Flash());
    }
    void InjectFault(const CallFault& fault) { faults.Arm(fault); }
    EventLog& Log() { return log; }
    KitCounters Counters() const;
    uint64_t RegisterReads(uint32_t reg) const;
    std::vector<LockedBuffer> LockedBuffers() const { return memory.Locked(); }
    std::vector<uint32_t> RingAddresses();

private:
    Kit();

    bool IsOpen(WdcDevice device) const;
    // Common checks of a register access; the register number, or a failure status.
    WdcStatus CheckAccess(Call call, WdcDevice device, uint32_t space, uint64_t offset, uint32_t& reg);
    void CloseDevice(std::unique_lock<std::mutex>& lock);
    void MisuseOnce(const std::string& what);
    // Buffer filling; fill_mutex held.
    void EnsureStream();
    // False when the board wrote nothing: nowhere to write (no ring, no usable slot layout),
    // or imaging is off for a fill `by_clock`.
    bool FillBuffer(uint32_t ahead, const SlotWriter* writer, bool by_clock);
    std::optional<std::chrono::nanoseconds> BufferPeriod();

    mutable std::mutex mutex;
    std::mutex fill_mutex;
    BoardConfig config;
    std::string setup_error;  // a scenario that could not be read
    EventLog log;
    FaultPlan faults;
    DmaMemory memory;
    Board board{log, memory};
    BoardClock clock;
    std::unique_ptr<BoardStream> stream;
    bool new_acquisition = true;
    std::set<std::string> reported;

    bool driver_open = false;
    uint32_t driver_opens = 0;
    uint32_t driver_closes = 0;
    std::atomic<uintptr_t> open_device{0};
    uintptr_t device_generation = 0;
    uint32_t locks = 0;
    uint32_t unlocks = 0;
    std::atomic<uint64_t> sync_io{0};
    std::atomic<uint64_t> sync_cpu{0};
    std::atomic<uint64_t> completed{0};
    std::atomic<uint64_t> packets_sent{0};
    std::atomic<uint64_t> packets_dropped{0};
    std::atomic<uint64_t> late_buffers{0};
    std::array<std::atomic<uint64_t>, kRegisterCount> reads{};
};

}  // namespace zolvo::sim::wdapi
