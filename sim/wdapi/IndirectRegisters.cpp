/*
 * Runs one access at a time through the indirect port. StartWrite and StartRead hand an access to
 * Start, PollBusy counts it down, and Complete carries it out and logs it. Register contents, the
 * write history and the latched value therefore change at completion, not at the strobe.
 */
#include "sim/wdapi/IndirectRegisters.h"

#include <algorithm>

#include "sim/wdapi/BoardRegisterMap.h"

namespace zolvo::sim::wdapi {

void IndirectRegisters::PowerOn(const std::array<uint8_t, 4>& version, uint16_t pipeline_field, uint32_t busy) {
    std::fill(registers.begin(), registers.end(), 0);
    registers[FPGA_VERSION_HIGH] = static_cast<uint16_t>(version[0] << 8 | version[1]);
    registers[FPGA_VERSION_LOW] = static_cast<uint16_t>(version[2] << 8 | version[3]);
    registers[FPGA_PIPELINE] = pipeline_field;
    writes.clear();
    pending = {};
    busy_reads = busy;
    busy_left = 0;
    latched = 0;
}

void IndirectRegisters::StartWrite(uint16_t reg, uint16_t value) { Start({true, true, reg, value}); }

void IndirectRegisters::StartRead(uint16_t reg) { Start({true, false, reg, 0}); }

void IndirectRegisters::Start(Access access) {
    if (pending.active && busy_reads != kBusyForever) Complete();
    pending = access;
    busy_left = busy_reads;
    // With no busy reads set, the access completes within the strobe and the next poll finds the
    // port idle.
    if (busy_left == 0) Complete();
}

bool IndirectRegisters::PollBusy() {
    if (!pending.active) return false;
    if (busy_left == kBusyForever) return true;
    if (busy_left > 0) {
        // With busy_reads at 2, two polls return true and the third completes the access and
        // returns false.
        --busy_left;
        return true;
    }
    Complete();
    return false;
}

void IndirectRegisters::Complete() {
    const Access access = pending;
    pending = {};
    if (access.write) {
        // The history takes writes to the version registers too, although their contents stay as
        // they are.
        writes[access.reg].push_back(access.value);
        if (access.reg != FPGA_VERSION_LOW && access.reg != FPGA_VERSION_HIGH) registers[access.reg] = access.value;
        log.Append({EventKind::FPGA_WRITE, access.reg, access.value, {}});
    } else {
        latched = registers[access.reg];
        log.Append({EventKind::FPGA_READ, access.reg, latched, {}});
    }
}

std::vector<uint16_t> IndirectRegisters::Writes(uint16_t reg) const {
    const auto found = writes.find(reg);
    return found == writes.end() ? std::vector<uint16_t>{} : found->second;
}

}  // namespace zolvo::sim::wdapi
