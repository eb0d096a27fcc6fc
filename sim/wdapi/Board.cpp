/*
 * Turns register accesses into board behaviour: a write is logged, then dispatched by register
 * number to the imaging switch, the ring, the indirect port or the CPLD, and a read is answered
 * from the matching source unless an override replaces it. The DMA side shares the ring list, its
 * length register and the position: Target finds where a buffer goes without changing state, and
 * Complete then advances the position and publishes it. PowerOn must come first, because the
 * overrides start out as 0, which counts as a forced value, until it sets them to -1.
 */
#include "sim/wdapi/Board.h"

#include <algorithm>

#include "sim/wdapi/BoardStream.h"

namespace zolvo::sim::wdapi {

namespace {

constexpr auto Hex = &EventLog::Hex;

// With the first part in the top byte, comparing two packed versions as integers compares them
// part by part: 6, 71, 0, 45 gives 0x0647002D, the value of kLastIndexFirmware.
int32_t PackedVersion(const std::array<uint8_t, 4>& v) {
    return static_cast<int32_t>(uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3]);
}

bool IsCpld(uint32_t reg) { return reg >= REG_CPLD_FIRST && reg <= REG_CPLD_LAST; }

}  // namespace

void Board::PowerOn(const BoardConfig& config) {
    for (auto& r : registers) r.store(0, std::memory_order_relaxed);
    // -1 lies outside the 32-bit range, so it can mean none while 0 can still be forced.
    for (auto& o : overrides) o.store(-1, std::memory_order_relaxed);
    for (auto& o : next_reads) o.store(-1, std::memory_order_relaxed);
    registers[REG_SLOT_LAYOUT].store(kPowerOnSlotLayout, std::memory_order_relaxed);
    fpga.PowerOn(config.fpga_version, PipelineField(config.pipeline_mode), config.busy_reads);
    cpld.PowerOn(config);
    counter_firmware = PackedVersion(config.fpga_version) > kLastIndexFirmware;
    ring.clear();
    position = 0;
    ring_index.store(0, std::memory_order_release);
}

void Board::Write(uint32_t reg, uint32_t value) {
    log.Append({EventKind::WRITE, reg, value, {}});
    switch (reg) {
        case REG_IMAGING:
            return WriteImaging(value);
        case REG_ACCESS:
            // The busy bit is the port's; a read-modify-write writes back what it read.
            registers[reg].store((value & ~ACCESS_BUSY), std::memory_order_relaxed);
            return;
        case REG_RING_RESET:
            ring.clear();
            return;
        case REG_RING_ADDRESS:
            return WriteRingAddress(value);
        case REG_INDIRECT_READ:
            // The FPGA register number comes from the last write of REG_INDIRECT_ADDRESS, so that
            // has to precede this one; the value written here is ignored.
            return fpga.StartRead(static_cast<uint16_t>(registers[REG_INDIRECT_ADDRESS].load()));
        case REG_INDIRECT_ADDRESS:
            registers[reg].store(value & 0xFFFF, std::memory_order_relaxed);
            return;
        case REG_INDIRECT_DATA:
            return fpga.StartWrite(static_cast<uint16_t>(registers[REG_INDIRECT_ADDRESS].load()),
                                   static_cast<uint16_t>(value));
        case REG_COMPLETED:
            return;  // the board's own count
        default:
            if (IsCpld(reg)) return cpld.Write(reg - REG_CPLD_FIRST, value);
            registers[reg].store(value, std::memory_order_relaxed);
    }
}

// The listener runs only when bit 0 changes, and after the store, so ImagingOn already gives it
// the new state. Writing 1 and then 3 to a board that is off reports one switch.
void Board::WriteImaging(uint32_t value) {
    const bool was_on = ImagingOn();
    registers[REG_IMAGING].store(value, std::memory_order_release);
    if (was_on != ((value & 1u) != 0) && imaging_listener) imaging_listener((value & 1u) != 0);
}

void Board::WriteRingAddress(uint32_t value) {
    // Checked before the append, so a ring of 80 takes 80 addresses and the 81st is reported.
    // Misuse does not stop the address from being appended.
    if (ring.size() >= std::max<uint32_t>(RingLength(), 1))
        log.Misuse("ring address " + Hex(value) + " beyond the ring of " + std::to_string(RingLength()) + " buffers");
    if (!memory.IsLockedAt(value)) log.Misuse("ring address " + Hex(value) + " is no locked buffer");
    ring.push_back(value);
}

uint32_t Board::Read(uint32_t reg) {
    const int64_t forced = overrides[reg].load(std::memory_order_relaxed);
    // Taking the value clears it, so it serves one read. The real source is then skipped: a CPLD
    // burst does not advance and the busy state is not polled.
    const int64_t once = next_reads[reg].exchange(-1, std::memory_order_relaxed);
    uint32_t value = 0;
    if (once >= 0)
        value = static_cast<uint32_t>(once);
    else if (reg == REG_ACCESS)
        value = ReadAccess();
    else if (reg == REG_INDIRECT_DATA)
        value = fpga.LatchedData();
    else if (IsCpld(reg))
        value = cpld.Read(reg - REG_CPLD_FIRST);
    else
        value = ReadPolled(reg);
    // A lasting override replaces only the value; the real read has already had its side effects,
    // such as moving a CPLD burst on by one word.
    if (forced >= 0 && once < 0) value = static_cast<uint32_t>(forced);
    log.Append({EventKind::READ, reg, value, {}});
    return value;
}

uint32_t Board::ReadAccess() {
    const uint32_t stored = registers[REG_ACCESS].load(std::memory_order_relaxed);
    return fpga.PollBusy() ? stored | ACCESS_BUSY : stored;
}

// Keeps the precedence of Read (one-time value, lasting override, register) but appends no event.
// The atomic exchange lets just one of two racing readers take a one-time value.
uint32_t Board::ReadPolled(uint32_t reg) const {
    const int64_t once = next_reads[reg].exchange(-1, std::memory_order_relaxed);
    if (once >= 0) return static_cast<uint32_t>(once);
    const int64_t forced = overrides[reg].load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<uint32_t>(forced);
    if (reg == REG_INDIRECT_READ) return ring_index.load(std::memory_order_acquire);
    return registers[reg].load(std::memory_order_acquire);
}

void Board::OverrideNextRead(uint32_t reg, uint32_t value) {
    next_reads[reg].store(int64_t{value}, std::memory_order_relaxed);
}

void Board::OverrideRead(uint32_t reg, std::optional<uint32_t> value) {
    overrides[reg].store(value ? int64_t{*value} : -1, std::memory_order_relaxed);
}

uint32_t Board::Peek(uint32_t reg) const {
    if (IsCpld(reg)) return cpld.Peek(reg - REG_CPLD_FIRST);
    if (reg == REG_INDIRECT_READ) return ring_index.load(std::memory_order_acquire);
    return registers[reg].load(std::memory_order_acquire);
}

void Board::Poke(uint32_t reg, uint32_t value) {
    if (IsCpld(reg)) return cpld.Poke(reg - REG_CPLD_FIRST, value);
    if (reg == REG_IMAGING) return WriteImaging(value);
    registers[reg].store(value, std::memory_order_release);
}

bool Board::RingHolds(uint64_t bus_address) const {
    return std::find(ring.begin(), ring.end(), bus_address) != ring.end();
}

// Positions wrap: with 80 buffers and position 78, an `ahead` of 3 gives 1. Check `problem` before
// using the other fields, which stay 0 when the ring is incomplete.
DmaTarget Board::Target(uint32_t ahead, uint32_t buffer_bytes) const {
    DmaTarget target;
    const uint32_t length = RingLength();
    if (length == 0 || ring.size() < length) {
        target.problem = "DMA with a ring of " + std::to_string(length) + " buffers and " +
                         std::to_string(ring.size()) + " addresses";
        return target;
    }
    target.position = (position + ahead) % length;
    target.bus_address = ring[target.position];
    const uint32_t layout = counter_firmware ? registers[REG_SLOT_LAYOUT].load() : kPowerOnSlotLayout;
    target.slots = layout >> 16;
    target.slot_bytes = layout & 0xFFFF;
    // The power-on layout needs 128 x 4,096 = 524,288 bytes of buffer.
    if (target.slots == 0 || target.slot_bytes < kPacketFrameBytes ||
        uint64_t{target.slots} * target.slot_bytes > buffer_bytes)
        target.problem = "slot layout " + Hex(layout) + " does not fit a buffer";
    return target;
}

// The 64-bit sum keeps a large count from wrapping before the modulo. The position wraps at the
// ring length, the completed counter at 2^32.
void Board::Complete(uint32_t count) {
    const uint32_t length = std::max<uint32_t>(RingLength(), 1);
    position = static_cast<uint32_t>((uint64_t{position} + count) % length);
    ring_index.store(position, std::memory_order_release);
    if (counter_firmware) registers[REG_COMPLETED].fetch_add(count, std::memory_order_release);
}

// Moves the position too, so that it equals the counter modulo the ring length: with 80 buffers,
// 165 puts the engine at position 5.
void Board::SetCompleted(uint32_t value) {
    position = value % std::max<uint32_t>(RingLength(), 1);
    ring_index.store(position, std::memory_order_release);
    registers[REG_COMPLETED].store(value, std::memory_order_release);
}

}  // namespace zolvo::sim::wdapi
