/*
 * Implements the driver calls over one simulated board and the controls that tests steer it with.
 * Register calls pass CheckAccess and reach the board. Locked buffers come from DmaMemory, and the
 * clock or a control call has CompleteBuffers fill them from the stream or a writer and then
 * advance the board's completed count. The mutex guards the board, log and call state; fill_mutex
 * guards the stream and is taken first where both are needed. Neither may be held while the clock
 * is stopped, and functions that take the mutex must be called without it.
 */
#include "sim/wdapi/Kit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zolvo::sim::wdapi {

namespace {

constexpr WdcPciSlot kBoardSlot{0, 3, 0, 0};
constexpr uint64_t kBarBusAddress = 0xF7F0'0000;
constexpr uintptr_t kHandleBase = 0x5D00'0000;
// How long the clock waits between attempts while the board has no usable ring to fill.
constexpr auto kPeriodWithoutRing = std::chrono::milliseconds(1);

// One line for the log file.
std::string Describe(const BoardConfig& c) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s, firmware %u.%u.%u.%u, %u A-scans per image, %.0f A-scans/s, force-triggered every %u, "
                  "too fast every %u, lost every %u",
                  c.present ? "board fitted" : "no board", c.fpga_version[0], c.fpga_version[1], c.fpga_version[2],
                  c.fpga_version[3], c.image_width, c.ascan_rate, c.force_trigger_every, c.too_fast_every,
                  c.drop_every);
    return text;
}

bool SameSlot(const WdcPciSlot& a, const WdcPciSlot& b) {
    return a.domain == b.domain && a.bus == b.bus && a.slot == b.slot && a.function == b.function;
}

}  // namespace

Kit& Kit::Instance() {
    // Allocated once and not destroyed, so calls made from static destructors at process exit
    // still find the kit. The language makes the first call's initialisation thread-safe.
    static Kit* const kit = new Kit();
    return *kit;
}

Kit::Kit()
    : clock(BoardClock::Engine{
          [this] { return board.ImagingOn(); },
          [this] { return BufferPeriod(); },
          [this] { CompleteBuffers(1, false, nullptr, true); },
          [this] { late_buffers.fetch_add(1, std::memory_order_relaxed); },
      }) {
    board.OnImagingChange([this](bool on) {
        // A switch-on makes EnsureStream read the pipeline register again, so a format chosen
        // between two acquisitions takes effect with the next one.
        if (on) new_acquisition = true;
        clock.Wake();
    });
    const Scenario scenario = ParseScenario([](const char* name) { return std::getenv(name); });
    // Runs before the lock below because it takes the same mutex itself.
    Reset(scenario.config);
    std::lock_guard lock(mutex);
    // Reset has just set setup_error from the log file alone, so the scenario's own error has to
    // be stored after it. DriverOpen then refuses with WDC_ERR_SETUP.
    if (!scenario.error.empty()) setup_error = scenario.error;
    log.Note(setup_error.empty() ? "scenario: " + Describe(config) : "scenario refused: " + setup_error);
}

// ---- Driver and board ----

WdcStatus Kit::DriverOpen(uint32_t options) {
    std::lock_guard lock(mutex);
    log.Call("WDC_DriverOpen", options);
    // The call is logged before a fault can fail it, so the log shows injected failures as calls
    // too.
    if (auto status = faults.Take(Call::DRIVER_OPEN)) return *status;
    if (!setup_error.empty()) return WDC_ERR_SETUP;
    if (options != kDriverOptions) return WDC_ERR_INVALID_ARGUMENT;
    driver_open = true;
    ++driver_opens;
    return WDC_SUCCESS;
}

WdcStatus Kit::DriverClose() {
    // A unique_lock, because CloseDevice has to release it for a while.
    std::unique_lock lock(mutex);
    log.Call("WDC_DriverClose", 0);
    if (auto status = faults.Take(Call::DRIVER_CLOSE)) return *status;
    if (open_device.load() != 0) {
        log.Misuse("driver closed while the device is open");
        CloseDevice(lock);
    }
    // A close without a matching open succeeds but is not counted.
    if (driver_open) ++driver_closes;
    driver_open = false;
    return WDC_SUCCESS;
}

WdcStatus Kit::Scan(uint32_t vendor, uint32_t device, WdcPciScanResult* result) {
    std::lock_guard lock(mutex);
    // Both ids go into one logged value: vendor 0x1234 and device 0x5678 show as 0x12345678.
    log.Call("WDC_PciScanDevices", uint64_t{vendor} << 16 | device);
    if (auto status = faults.Take(Call::PCI_SCAN)) return *status;
    if (!result) return WDC_ERR_INVALID_ARGUMENT;
    if (!driver_open) return WDC_ERR_NOT_OPEN;
    *result = {};
    // The result is already cleared here, so a scan without a match reports a count of zero; the
    // configuration decides whether that comes with success or WDC_ERR_NO_DEVICE.
    if (!config.present || vendor != kVendorId || device != kDeviceId)
        return config.empty_scan_fails ? WDC_ERR_NO_DEVICE : WDC_SUCCESS;
    result->count = 1;
    result->ids[0] = {vendor, device};
    result->slots[0] = kBoardSlot;
    return WDC_SUCCESS;
}

WdcStatus Kit::DeviceInfo(WdcPciDeviceInfo* info) {
    std::lock_guard lock(mutex);
    log.Call("WDC_PciGetDeviceInfo", info ? info->slot.bus : 0);
    if (auto status = faults.Take(Call::PCI_DEVICE_INFO)) return *status;
    if (!info) return WDC_ERR_INVALID_ARGUMENT;
    if (!driver_open) return WDC_ERR_NOT_OPEN;
    if (!config.present || !SameSlot(info->slot, kBoardSlot)) return WDC_ERR_NO_DEVICE;
    info->space_count = 1;
    info->spaces[0] = {kBarBusAddress, kBarBytes, 1, 0};
    return WDC_SUCCESS;
}

WdcStatus Kit::DeviceOpen(WdcDevice* device, const WdcPciDeviceInfo* info) {
    std::lock_guard lock(mutex);
    log.Call("WDC_PciDeviceOpen", info ? info->slot.bus : 0);
    if (auto status = faults.Take(Call::PCI_DEVICE_OPEN)) return *status;
    if (!device || !info) return WDC_ERR_INVALID_ARGUMENT;
    if (!driver_open) return WDC_ERR_NOT_OPEN;
    if (!config.present || !SameSlot(info->slot, kBoardSlot)) return WDC_ERR_NO_DEVICE;
    // The caller has to pass on the resources as DeviceInfo filled them in: one space of
    // kBarBytes.
    if (info->space_count != 1 || info->spaces[0].bytes != kBarBytes) {
        log.Misuse("device opened with resources the kit did not give");
        return WDC_ERR_INVALID_ARGUMENT;
    }
    // One device can be open at a time; a second open is refused and the first handle stays good.
    if (open_device.load() != 0) return WDC_ERR_BUSY;
    // Each open gets a new handle, 0x5D000010 and then 0x5D000020. Reset does not restart the
    // generation, so a handle kept from an earlier open is not taken for the current one.
    const uintptr_t handle = kHandleBase + ++device_generation * 16;
    open_device.store(handle);
    *device = reinterpret_cast<WdcDevice>(handle);
    // Without free running, buffers complete only when a control call asks for it.
    if (config.free_running) clock.Start();
    return WDC_SUCCESS;
}

WdcStatus Kit::DeviceClose(WdcDevice device) {
    std::unique_lock lock(mutex);
    log.Call("WDC_PciDeviceClose", reinterpret_cast<uintptr_t>(device));
    if (auto status = faults.Take(Call::PCI_DEVICE_CLOSE)) return *status;
    if (!IsOpen(device)) {
        log.Misuse("close of a device that is not open");
        return WDC_ERR_INVALID_HANDLE;
    }
    // Reported but not refused: the buffers stay locked after the close and can still be unlocked,
    // with a misuse entry for each.
    if (const uint32_t locked = memory.LockedCount())
        log.Misuse("device closed with " + std::to_string(locked) + " buffers still locked");
    CloseDevice(lock);
    return WDC_SUCCESS;
}

void Kit::CloseDevice(std::unique_lock<std::mutex>& lock) {
    // Cleared before the mutex is let go, so calls that check the handle are refused while the
    // clock is stopping. Other state under the mutex may change until it is locked again.
    open_device.store(0);
    // The clock may be filling a buffer, which takes `mutex`.
    lock.unlock();
    clock.Stop();
    lock.lock();
}

bool Kit::IsOpen(WdcDevice device) const {
    // Read without the mutex, so register accesses and polling can check the handle without
    // waiting for other calls.
    const uintptr_t open = open_device.load(std::memory_order_acquire);
    return open != 0 && open == reinterpret_cast<uintptr_t>(device);
}

// ---- Registers ----

WdcStatus Kit::CheckAccess(Call call, WdcDevice device, uint32_t space, uint64_t offset, uint32_t& reg) {
    // The caller must not hold the mutex, since MisuseOnce takes it.
    if (!IsOpen(device)) {
        MisuseOnce("register access without an open device");
        return WDC_ERR_INVALID_HANDLE;
    }
    if (space != 0) return WDC_ERR_INVALID_ARGUMENT;
    // Offsets are in bytes and registers are 4 bytes wide: 0x1C is register 7, 0x1E is refused.
    if (offset % 4 != 0 || offset >= kBarBytes) return WDC_ERR_OUT_OF_RANGE;
    reg = static_cast<uint32_t>(offset / 4);
    // Faults come last, so an access refused for its handle, space or offset does not use up the
    // countdown of an armed one.
    if (auto status = faults.Take(call, reg)) return *status;
    return WDC_SUCCESS;
}

WdcStatus Kit::WriteAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t value) {
    uint32_t reg = 0;
    if (const WdcStatus status = CheckAccess(Call::WRITE_ADDR32, device, space, offset, reg)) return status;
    // The FPGA port and the flash behind the board do no locking of their own and rely on this
    // mutex.
    std::lock_guard lock(mutex);
    board.Write(reg, value);
    return WDC_SUCCESS;
}

WdcStatus Kit::ReadAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t* value) {
    // A null pointer is refused before anything else, so it neither counts as a read nor touches
    // an armed fault.
    if (!value) return WDC_ERR_INVALID_ARGUMENT;
    uint32_t reg = 0;
    if (const WdcStatus status = CheckAccess(Call::READ_ADDR32, device, space, offset, reg)) return status;
    // Reads that a fault or a check turned down are not counted.
    reads[reg].fetch_add(1, std::memory_order_relaxed);
    // Polled registers are read without the mutex, so a reader waiting for completions does not
    // contend with other calls.
    if (IsPolledRegister(reg)) {
        *value = board.ReadPolled(reg);
        return WDC_SUCCESS;
    }
    std::lock_guard lock(mutex);
    *value = board.Read(reg);
    return WDC_SUCCESS;
}

// ---- DMA buffers ----

WdcStatus Kit::Lock(WdcDevice device, void** user_address, uint32_t options, uint32_t bytes, WdcDma** dma) {
    WdcStatus status = WDC_ERR_INVALID_HANDLE;
    // A fault is counted down only for an open device; without one the status stays
    // WDC_ERR_INVALID_HANDLE and nothing is allocated.
    if (IsOpen(device)) status = faults.Take(Call::DMA_LOCK).value_or(WDC_SUCCESS);
    if (status == WDC_SUCCESS) status = memory.Lock(user_address, options, bytes, dma);
    std::lock_guard lock(mutex);
    // Logged after the lock, unlike most calls, because the entry shows the bus address. The
    // descriptor is read on success alone, when memory.Lock has checked the pointer and set it.
    log.Call("WDC_DMAContigBufLock", status == WDC_SUCCESS ? (*dma)->pages[0].bus_address : 0);
    if (status == WDC_SUCCESS) ++locks;
    return status;
}

WdcStatus Kit::Unlock(WdcDma* dma) {
    // Looked up first, since the entry is removed from the address map once the buffer is
    // unlocked.
    const std::optional<uint64_t> bus = memory.BusAddress(dma);
    {
        std::lock_guard lock(mutex);
        log.Call("WDC_DMABufUnlock", bus.value_or(0));
        if (auto status = faults.Take(Call::DMA_UNLOCK)) return *status;
        if (!bus) {
            log.Misuse("unlock of a buffer that is not locked");
            return WDC_ERR_INVALID_HANDLE;
        }
        // Neither this misuse nor the next one stops the unlock; they are entries in the log.
        if (board.ImagingOn() && board.RingHolds(*bus))
            log.Misuse("buffer at " + EventLog::Hex(*bus) + " unlocked while the board may write into it");
        if (open_device.load() == 0) log.Misuse("buffer unlocked after its device was closed");
        ++unlocks;
    }
    // Done after the mutex is released: it waits for a fill in progress to leave the buffer, and
    // other calls can go on meanwhile.
    return memory.Unlock(dma);
}

WdcStatus Kit::SyncIo(WdcDma* dma) {
    if (auto status = faults.Take(Call::DMA_SYNC_IO)) return *status;
    // Counted even if the synchronisation then fails, but not when a fault stopped it. Successful
    // calls leave no log entry.
    sync_io.fetch_add(1, std::memory_order_relaxed);
    const WdcStatus status = memory.Sync(dma);
    if (status != WDC_SUCCESS) MisuseOnce("synchronisation of a buffer that is not locked");
    return status;
}

WdcStatus Kit::SyncCpu(WdcDma* dma) {
    {
        std::lock_guard lock(mutex);
        log.Call("WDC_DMASyncCpu", 0);
    }
    if (auto status = faults.Take(Call::DMA_SYNC_CPU)) return *status;
    sync_cpu.fetch_add(1, std::memory_order_relaxed);
    return memory.Sync(dma);
}

const char* Kit::StatusText(WdcStatus status) const {
    switch (status) {
        case WDC_SUCCESS:
            return "Success";
        case WDC_ERR_FAILED:
            return "The operation failed";
        case WDC_ERR_NOT_OPEN:
            return "The driver is not open";
        case WDC_ERR_NO_DEVICE:
            return "No matching device was found";
        case WDC_ERR_INVALID_HANDLE:
            return "Invalid handle";
        case WDC_ERR_INVALID_ARGUMENT:
            return "Invalid argument";
        case WDC_ERR_OUT_OF_RANGE:
            return "Address out of range";
        case WDC_ERR_NO_RESOURCES:
            return "Insufficient resources";
        case WDC_ERR_BUSY:
            return "The device is already open";
        case WDC_ERR_SETUP: {
            std::lock_guard lock(mutex);
            // Set once, at load or by a reset; the text stays while the kit lives.
            return setup_error.empty() ? "The installation is unusable" : setup_error.c_str();
        }
        default: {
            // One buffer per thread: the text holds until the same thread asks for another unknown
            // status.
            thread_local char text[40];
            std::snprintf(text, sizeof text, "Unknown status 0x%X", status);
            return text;
        }
    }
}

// ---- Filling buffers ----

void Kit::MisuseOnce(const std::string& what) {
    std::lock_guard lock(mutex);
    // The exact text is the key, so a message with a bus address in it is reported once per
    // address. Reset forgets them all.
    if (reported.insert(what).second) log.Misuse(what);
}

void Kit::EnsureStream() {
    uint16_t pipeline = 0;
    bool fresh = false;
    {
        std::lock_guard lock(mutex);
        pipeline = board.Fpga().Peek(FPGA_PIPELINE);
        // The flag is taken together with the register, so a switch-on after this point is left
        // for the next call.
        fresh = std::exchange(new_acquisition, false);
    }
    // While an acquisition runs, a write to the pipeline register does not change the stream.
    if (stream && !fresh) return;
    // The format to start from: the running stream's, or the configured mode's before there is
    // one.
    const uint16_t current = stream ? stream->DataFormat() : PipelineModeFormat(config.pipeline_mode);
    const uint16_t format = FormatForPipeline(pipeline, current);
    // An unchanged format keeps the stream as it is. Otherwise the new one is built while the old
    // one still exists, and the assignment then destroys the old one.
    if (!stream || format != stream->DataFormat()) stream = std::make_unique<BoardStream>(config, format, stream.get());
}

std::optional<std::chrono::nanoseconds> Kit::BufferPeriod() {
    std::lock_guard fill(fill_mutex);
    EnsureStream();
    // A rate of zero or less gives no period at all, while an infinite rate gives a period of
    // zero.
    if (config.ascan_rate <= 0) return std::nullopt;
    if (std::isinf(config.ascan_rate)) return std::chrono::nanoseconds::zero();
    DmaTarget target;
    {
        std::lock_guard lock(mutex);
        target = board.Target(0, DmaMemory::kBufferBytes);
    }
    if (!target.problem.empty()) return kPeriodWithoutRing;
    const double packets_per_second = config.ascan_rate * stream->PacketsPerAscan();
    // The time the packets of one buffer take: 100,000 A-scans/s with 2 packets each make 200,000
    // packets/s, so 64 slots last 320,000 ns.
    return std::chrono::nanoseconds(static_cast<int64_t>(1e9 * target.slots / packets_per_second));
}

void Kit::CompleteBuffers(uint32_t count, bool together, const SlotWriter* writer, bool by_clock) {
    std::lock_guard fill(fill_mutex);
    // A writer supplies the slots itself, so the stream is neither created nor advanced for it.
    if (!writer) EnsureStream();
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // For a count of 3, together fills the targets 0, 1 and 2 ahead and completes them in one
        // step; otherwise target 0 is filled three times, each fill followed by a completion that
        // moves the board on. The first failure ends the loop.
        if (!FillBuffer(together ? i : 0, writer, by_clock)) break;
        ++filled;
        if (together) continue;
        std::lock_guard lock(mutex);
        board.Complete(1);
    }
    std::lock_guard lock(mutex);
    // Publishing comes after the last fill, so a reader sees the whole group appear at once and
    // not before its data are written.
    if (together) board.Complete(filled);
    completed.fetch_add(filled, std::memory_order_relaxed);
}

bool Kit::FillBuffer(uint32_t ahead, const SlotWriter* writer, bool by_clock) {
    DmaTarget target;
    {
        std::lock_guard lock(mutex);
        // The target is copied out under the mutex, which is then released so that register calls
        // need not wait for the fill.
        target = board.Target(ahead, DmaMemory::kBufferBytes);
    }
    if (!target.problem.empty()) {
        MisuseOnce(target.problem);
        return false;
    }
    // The stream's drop count runs on across buffers, so this buffer's share is the difference
    // taken after the fill.
    const uint64_t dropped_before = stream ? stream->Dropped() : 0;
    // The engine looks at the imaging bit while it holds the buffer: a library that switches
    // imaging off before it unlocks its buffers never has one written after that.
    bool stopped = false;
    // WriteAt holds the memory's shared lock during the callback, so an unlock waits until the
    // buffer is done.
    const bool written = memory.WriteAt(target.bus_address, [&](std::span<uint8_t> buffer) {
        if (by_clock && !board.ImagingOn()) {
            stopped = true;
            return;
        }
        for (uint32_t s = 0; s < target.slots; ++s) {
            const std::span<uint8_t> slot = buffer.subspan(size_t{s} * target.slot_bytes, target.slot_bytes);
            // The length is cut to the slot, so a writer that reports more than it was given
            // cannot push the filler past the slot's end.
            const size_t length = std::min(writer ? (*writer)(slot) : stream->Next(slot), slot.size());
            std::memset(slot.data() + length, kSlotFiller, slot.size() - length);
        }
        const size_t used = size_t{target.slots} * target.slot_bytes;
        // Whatever the slots do not cover is filler as well: 3 slots of 0x20000 use 0x60000 bytes
        // and leave 0x20000 of the 0x80000.
        std::memset(buffer.data() + used, kSlotFiller, buffer.size() - used);
    });
    // If the buffer was gone but imaging is off by now, the clock was merely overtaken by an
    // orderly stop, so no misuse is reported and nothing completes.
    if (stopped || (!written && by_clock && !board.ImagingOn())) return false;
    if (!written) {
        MisuseOnce("DMA into an unlocked buffer at bus address " + EventLog::Hex(target.bus_address));
        return true;  // the board wrote somewhere and reports the buffer complete all the same
    }
    packets_sent.fetch_add(target.slots, std::memory_order_relaxed);
    if (!writer) packets_dropped.fetch_add(stream->Dropped() - dropped_before, std::memory_order_relaxed);
    return true;
}

// ---- Control ----

void Kit::Reset(const BoardConfig& c) {
    // Stopped before either mutex is taken: the clock's callbacks take both, and a stop that waits
    // for them would not return.
    clock.Stop();
    std::lock_guard fill(fill_mutex);
    std::lock_guard lock(mutex);
    const bool was_open = open_device.exchange(0) != 0;
    config = c;
    // A mode outside 1 to 8 falls back to 6.
    if (config.pipeline_mode < 1 || config.pipeline_mode > 8) config.pipeline_mode = 6;
    if (config.drop_every == 1) config.drop_every = 0;  // every packet lost would send nothing at all
    // Cleared and pointed at its new file first, so the misuse below lands in the new log rather
    // than being wiped with the old one.
    log.Clear();
    setup_error = log.SetFile(config.log_path) ? "" : "ZOLVO_WDAPI_LOG: cannot open " + config.log_path;
    if (was_open) log.Misuse("reset while the device is open");
    faults.Clear();
    memory.Reset(config.first_bus_address, config.buffers_below_4gib);
    board.PowerOn(config);
    // With no stream left, the next EnsureStream builds one from the new configuration.
    stream.reset();
    new_acquisition = true;
    reported.clear();
    driver_open = false;
    driver_opens = driver_closes = locks = unlocks = 0;
    for (auto* counter : {&sync_io, &sync_cpu, &completed, &packets_sent, &packets_dropped, &late_buffers})
        counter->store(0);
    for (auto& r : reads) r.store(0);
}

BoardConfig Kit::Config() const {
    std::lock_guard lock(mutex);
    return config;
}

DaqStreamConfig Kit::StreamConfig() {
    std::lock_guard fill(fill_mutex);
    // Creates the stream if there is none yet, so a configuration can be had before the first
    // buffer is filled.
    EnsureStream();
    return stream->Config();
}

void Kit::AdvanceCounter(uint32_t count) {
    std::lock_guard lock(mutex);
    // Advances the board's count without writing any buffer, so a reader finds whatever the
    // buffers held before.
    board.Complete(count);
    completed.fetch_add(count, std::memory_order_relaxed);
}

void Kit::SetCompletedCounter(uint32_t value) {
    std::lock_guard lock(mutex);
    // Sets the board's counter alone; the completed_buffers total in Counters does not follow.
    board.SetCompleted(value);
}

void Kit::OverrideRead(uint32_t reg, std::optional<uint32_t> value) {
    // Registers out of range are ignored without a report.
    if (reg < kRegisterCount) board.OverrideRead(reg, value);
}

void Kit::OverrideNextRead(uint32_t reg, uint32_t value) {
    if (reg < kRegisterCount) board.OverrideNextRead(reg, value);
}

void Kit::SetIndirectBusy(uint32_t reads) {
    std::lock_guard lock(mutex);
    // Applies from the next strobe on; an access already pending keeps the countdown it started
    // with.
    board.Fpga().SetBusyReads(reads);
}

uint32_t Kit::BoardRegister(uint32_t reg) {
    std::lock_guard lock(mutex);
    return reg < kRegisterCount ? board.Peek(reg) : 0;
}

void Kit::SetBoardRegister(uint32_t reg, uint32_t value) {
    std::lock_guard lock(mutex);
    if (reg < kRegisterCount) board.Poke(reg, value);
}

uint16_t Kit::FpgaRegister(uint16_t reg) {
    std::lock_guard lock(mutex);
    return board.Fpga().Peek(reg);
}

void Kit::SetFpgaRegister(uint16_t reg, uint16_t value) {
    std::lock_guard lock(mutex);
    // Sets the register directly: it leaves no entry in FpgaWrites or the log and, unlike an
    // indirect write, can change the version registers.
    board.Fpga().Poke(reg, value);
}

std::vector<uint16_t> Kit::FpgaWrites(uint16_t reg) {
    std::lock_guard lock(mutex);
    return board.Fpga().Writes(reg);
}

std::vector<uint32_t> Kit::RingAddresses() {
    std::lock_guard lock(mutex);
    return board.RingAddresses();
}

KitCounters Kit::Counters() const {
    // The atomics below are updated without this mutex, so a snapshot taken during a fill can show
    // packets sent for a buffer not yet counted as completed.
    std::lock_guard lock(mutex);
    KitCounters c;
    c.driver_open = driver_open;
    c.driver_opens = driver_opens;
    c.driver_closes = driver_closes;
    c.open_devices = open_device.load() != 0 ? 1 : 0;
    c.locked_buffers = memory.LockedCount();
    c.locks = locks;
    c.unlocks = unlocks;
    c.sync_io = sync_io.load();
    c.sync_cpu = sync_cpu.load();
    c.completed_buffers = completed.load();
    c.packets_sent = packets_sent.load();
    c.packets_dropped = packets_dropped.load();
    c.late_buffers = late_buffers.load();
    return c;
}

uint64_t Kit::RegisterReads(uint32_t reg) const {
    // Counts accesses through ReadAddr32, not looks through BoardRegister; a register out of range
    // reads as 0.
    return reg < kRegisterCount ? reads[reg].load(std::memory_order_relaxed) : 0;
}

}  // namespace zolvo::sim::wdapi
