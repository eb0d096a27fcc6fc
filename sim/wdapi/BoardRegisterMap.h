#pragma once
// The board's register map, in one place: BAR 0 holds 1,024 32-bit registers (register n at
// byte offset 4 x n). What each register does is the Board's; this file names them and says
// which reads the log leaves out (the DMA reader polls those pass after pass; they are
// counted instead).

#include <cstdint>

namespace zolvo::sim::wdapi {

enum BoardRegister : uint32_t {
    REG_CONTROL = 0,            // bit 0 pulsed at start-up
    REG_IMAGING = 1,            // bit 0: imaging on; the DMA engine runs only while it is set
    REG_SLOT_LAYOUT = 2,        // newer firmware: slot count << 16 | slot bytes
    REG_STARTUP_3 = 3,
    REG_STARTUP_4 = 4,
    REG_ACCESS = 6,             // bit 0 register enable, bit 1 indirect busy (read-only), bit 3 burst trigger
    REG_RING_LENGTH = 20,       // buffers in the DMA ring
    REG_RING_RESET = 21,        // a write empties the list of ring addresses
    REG_RING_ADDRESS = 22,      // a write appends a buffer's bus address to the ring
    REG_INDIRECT_READ = 23,     // write: start an indirect read; read (older firmware): next ring index
    REG_INDIRECT_ADDRESS = 24,  // FPGA register number of the indirect port
    REG_INDIRECT_DATA = 25,     // write: indirect write of the low 16 bits; read: the data last read
    REG_BURST_LENGTH = 27,
    REG_COMPLETED = 28,         // newer firmware: buffers completed, wrapping at 2^32 (read-only)
    REG_CPLD_FIRST = 112,       // CPLD register n is board register 112 + n
    REG_CPLD_LAST = 127,
};

inline constexpr uint32_t kRegisterCount = 1024;

// Access bits of REG_ACCESS.
inline constexpr uint32_t ACCESS_ENABLE = 1u << 0;
inline constexpr uint32_t ACCESS_BUSY = 1u << 1;
inline constexpr uint32_t ACCESS_BURST_TRIGGER = 1u << 3;

// FPGA registers that hold the firmware version: register 1 major << 8 | minor, register 0
// third << 8 | fourth; register 61 carries the pipeline mode field (bits 1-8, 14, 15).
inline constexpr uint16_t FPGA_VERSION_LOW = 0;
inline constexpr uint16_t FPGA_VERSION_HIGH = 1;
inline constexpr uint16_t FPGA_PIPELINE = 61;
inline constexpr uint16_t kPipelineFieldMask = 0xC1FE;

// The name the log gives the register, or null for one the map does not name.
const char* RegisterName(uint32_t reg);
// Reads of these registers are counted, not logged.
bool IsPolledRegister(uint32_t reg);

}  // namespace zolvo::sim::wdapi
