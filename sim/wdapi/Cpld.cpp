/*
 * Holds the register values and turns accesses to the control and data registers into flash
 * cycles, with the burst state deciding whether a data access also moves on to the next word.
 */
#include "sim/wdapi/Cpld.h"

namespace zolvo::sim::wdapi {

void Cpld::PowerOn(const BoardConfig& config) {
    registers.fill(0);
    burst = Burst::NONE;
    burst_address = 0;
    flash.PowerOn(config);
}

void Cpld::Write(uint32_t n, uint32_t value) {
    const auto word = static_cast<uint16_t>(value);
    registers[n] = word;
    if (n == FLASH_CONTROL) return Control(word);
    // Outside a write burst the word just waits in its register for a control write to use it.
    if (n == FLASH_WRITE_DATA && burst == Burst::WRITE) flash.Write(burst_address++, word);
}

uint32_t Cpld::Read(uint32_t n) {
    if (n == FLASH_READ_DATA && burst == Burst::READ) registers[n] = flash.ReadArray(burst_address++);
    return registers[n];
}

void Cpld::Control(uint16_t value) {
    // Any control write ends a running burst, even an unknown value; the two burst commands then
    // start a new one.
    burst = Burst::NONE;
    switch (value) {
        case CONTROL_RESET:
            registers[FLASH_READ_DATA] = 0;
            return flash.Reset();
        case CONTROL_IDLE:
            return;
        case CONTROL_READ:
            registers[FLASH_READ_DATA] = flash.Read(Address());
            return;
        case CONTROL_WRITE:
            return flash.Write(Address(), registers[FLASH_WRITE_DATA]);
        case CONTROL_BURST_READ:
            burst = Burst::READ;
            burst_address = Address();
            return;
        case CONTROL_BURST_WRITE:
            burst = Burst::WRITE;
            burst_address = Address();
            // The first word must already be in register 4: with address 0x100 it goes there, and
            // the next write of register 4 goes to 0x101.
            flash.Write(burst_address++, registers[FLASH_WRITE_DATA]);
            return;
        default:
            log.Misuse("flash control " + EventLog::Hex(value));
    }
}

}  // namespace zolvo::sim::wdapi
