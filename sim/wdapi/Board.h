#pragma once
// The board behind BAR 0: its register file, what a write or a read of each register does
// (BoardRegisterMap.h names them), the FPGA registers behind the indirect port, the CPLD, and
// the DMA engine's side of the ring: the buffer addresses the library programs, where the
// engine writes next, and how it reports a buffer complete (the counter of newer firmware or
// the ring index of older).
//
// Threads: Write, Read and the DMA helpers run under the kit's mutex, held by the caller. The
// three registers the DMA reader polls (imaging, ring index, completed counter) are atomics
// that ReadPolled reads without it; a completion is published with release order after the
// engine wrote the buffer, so a reader that sees it sees the data.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/wdapi/BoardRegisterMap.h"
#include "sim/wdapi/Cpld.h"
#include "sim/wdapi/DmaMemory.h"
#include "sim/wdapi/EventLog.h"
#include "sim/wdapi/IndirectRegisters.h"
#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

// Where the DMA engine writes the next buffer, or why it cannot.
struct DmaTarget {
    uint32_t position = 0;
    uint32_t bus_address = 0;
    uint32_t slots = 0;
    uint32_t slot_bytes = 0;
    std::string problem;  // empty when the engine can write
};

class Board {
public:
    // Firmware newer than this uses the completed-buffer counter and the slot layout of
    // register 2; this and older the ring index and 128 slots of 4,096 bytes.
    static constexpr int32_t kLastIndexFirmware = 0x0647002D;
    static constexpr uint32_t kPowerOnSlotLayout = 128u << 16 | 4096u;
    static constexpr uint32_t kPacketFrameBytes = 1092;

    // `memory` tells which bus addresses are locked buffers.
    Board(EventLog& log, const DmaMemory& memory) : log(log), memory(memory), fpga(log), cpld(log) {}

    void PowerOn(const BoardConfig& config);
    // Called, under the kit's mutex, when imaging is switched on or off.
    void OnImagingChange(std::function<void(bool on)> listener) { imaging_listener = std::move(listener); }

    // The library's accesses.
    void Write(uint32_t reg, uint32_t value);
    uint32_t Read(uint32_t reg);
    uint32_t ReadPolled(uint32_t reg) const;
    void OverrideRead(uint32_t reg, std::optional<uint32_t> value);
    void OverrideNextRead(uint32_t reg, uint32_t value);

    // Without side effects, for the control interface.
    uint32_t Peek(uint32_t reg) const;
    void Poke(uint32_t reg, uint32_t value);
    IndirectRegisters& Fpga() { return fpga; }
    FlashChip& Flash() { return cpld.Flash(); }

    bool ImagingOn() const { return (registers[REG_IMAGING].load(std::memory_order_acquire) & 1u) != 0; }
    bool CounterFirmware() const { return counter_firmware; }
    bool RingHolds(uint64_t bus_address) const;
    const std::vector<uint32_t>& RingAddresses() const { return ring; }

    // The DMA engine: the buffer `ahead` positions after the next one, and completion of
    // `count` buffers. The completed counter (newer firmware) := `value`.
    DmaTarget Target(uint32_t ahead, uint32_t buffer_bytes) const;
    void Complete(uint32_t count);
    void SetCompleted(uint32_t value);

private:
    uint32_t RingLength() const { return registers[REG_RING_LENGTH].load(std::memory_order_relaxed); }
    uint32_t ReadAccess();
    void WriteRingAddress(uint32_t value);
    void WriteImaging(uint32_t value);

    EventLog& log;
    const DmaMemory& memory;
    IndirectRegisters fpga;
    Cpld cpld;
    std::array<std::atomic<uint32_t>, kRegisterCount> registers{};
    std::array<std::atomic<int64_t>, kRegisterCount> overrides{};  // -1: none
    mutable std::array<std::atomic<int64_t>, kRegisterCount> next_reads{};  // -1: none; taken by a read
    std::function<void(bool)> imaging_listener;
    bool counter_firmware = true;
    std::vector<uint32_t> ring;
    uint32_t position = 0;  // ring position the engine writes next, wrapping at the ring length
    std::atomic<uint32_t> ring_index{0};
};

}  // namespace zolvo::sim::wdapi
