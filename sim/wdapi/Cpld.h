#pragma once
// The board's CPLD: sixteen 16-bit registers at board registers 112 to 127 (only the low 16
// bits of a write are kept). Registers 1 to 5 are its interface to the flash chip that holds
// the FPGA's configuration, and the chip attaches here:
//   1 control     0 reset the interface (and the chip's command state); 0x8000 idle, which
//                 ends a burst; 0x8001 one read cycle into register 5; 0x8002 one write cycle
//                 of register 4; 0xC001 burst read: each read of register 5 reads the next
//                 word; 0xC002 burst write: register 4 now, and each later write of it, is
//                 written to the next word
//   2, 3          word address, high and low half
//   4             data to write
//   5             data read
// Other control values are reported as misuse. The other registers hold what was written.
// The caller serialises every call (the kit's mutex).

#include <array>
#include <cstdint>

#include "sim/wdapi/EventLog.h"
#include "sim/wdapi/FlashChip.h"

namespace zolvo::sim::wdapi {

class Cpld {
public:
    static constexpr uint32_t kRegisters = 16;
    enum FlashRegister : uint32_t {
        FLASH_CONTROL = 1,
        FLASH_ADDRESS_HIGH = 2,
        FLASH_ADDRESS_LOW = 3,
        FLASH_WRITE_DATA = 4,
        FLASH_READ_DATA = 5,
    };
    enum FlashControl : uint16_t {
        CONTROL_RESET = 0,
        CONTROL_IDLE = 0x8000,
        CONTROL_READ = 0x8001,
        CONTROL_WRITE = 0x8002,
        CONTROL_BURST_READ = 0xC001,
        CONTROL_BURST_WRITE = 0xC002,
    };

    explicit Cpld(EventLog& log) : log(log), flash(log) {}

    void PowerOn(const BoardConfig& config);
    // The library's accesses: a write of the control register or, in a burst, of the write
    // data makes flash cycles; a read of the read data in a burst reads the next word.
    void Write(uint32_t n, uint32_t value);
    uint32_t Read(uint32_t n);
    // Without side effects, for the control interface.
    uint32_t Peek(uint32_t n) const { return registers[n]; }
    void Poke(uint32_t n, uint32_t value) { registers[n] = static_cast<uint16_t>(value); }
    FlashChip& Flash() { return flash; }

private:
    enum class Burst { NONE, READ, WRITE };

    uint32_t Address() const { return uint32_t{registers[FLASH_ADDRESS_HIGH]} << 16 | registers[FLASH_ADDRESS_LOW]; }
    void Control(uint16_t value);

    EventLog& log;
    FlashChip flash;
    std::array<uint16_t, kRegisters> registers{};
    Burst burst = Burst::NONE;
    uint32_t burst_address = 0;
};

}  // namespace zolvo::sim::wdapi
