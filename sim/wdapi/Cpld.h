#pragma once
// The board's CPLD: sixteen 16-bit registers at board registers 112 to 127. Registers 1 to 5
// are the interface to the flash memory that holds the FPGA's configuration (control, address
// high and low, write data, read data); a flash chip attaches here by taking over Write and
// Read of those five. Without one they hold what was written, as the others do. Only the low
// 16 bits of a write are kept. The caller serialises every call (the kit's mutex).

#include <array>
#include <cstdint>

namespace zolvo::sim::wdapi {

class Cpld {
public:
    static constexpr uint32_t kRegisters = 16;
    static constexpr uint32_t kFlashFirst = 1;
    static constexpr uint32_t kFlashLast = 5;

    void PowerOn() { registers.fill(0); }
    void Write(uint32_t n, uint32_t value) { registers[n] = static_cast<uint16_t>(value); }
    uint32_t Read(uint32_t n) const { return registers[n]; }

private:
    std::array<uint16_t, kRegisters> registers{};
};

}  // namespace zolvo::sim::wdapi
