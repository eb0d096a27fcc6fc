#pragma once
// The Zolvo PCIe DAQ's registers as the library uses them. Board registers are 32-bit words
// of BAR 0 (register n at byte offset 4 x n); FPGA registers are 16-bit and reached through
// the board's indirect port (registers 23, 24 and 25, with the busy bit 6.1). Control bits
// are named by their register and bit.

#include <cstdint>

namespace zolvo {

// Buffers in the DMA ring (board register 20).
inline constexpr uint32_t kDmaRingBuffers = 80;

struct RegBit {
    uint32_t reg;
    uint32_t bit;
};

namespace board_reg {
inline constexpr uint32_t kControl = 0;
inline constexpr uint32_t kImaging = 1;
inline constexpr uint32_t kSlotLayout = 2;        // newer firmware: slot count << 16 | slot bytes
inline constexpr uint32_t kStartup3 = 3;
inline constexpr uint32_t kStartup4 = 4;
inline constexpr uint32_t kAccess = 6;
inline constexpr uint32_t kRingLength = 20;
inline constexpr uint32_t kRingReset = 21;
inline constexpr uint32_t kRingAddress = 22;
inline constexpr uint32_t kIndirectRead = 23;     // write: start an indirect read; read (older firmware): ring index
inline constexpr uint32_t kIndirectAddress = 24;
inline constexpr uint32_t kIndirectData = 25;
inline constexpr uint32_t kBurstLength = 27;
inline constexpr uint32_t kCompletedBuffers = 28;  // newer firmware
inline constexpr uint32_t kCpldBase = 112;         // CPLD register n is board register 112 + n
}  // namespace board_reg

namespace fpga_reg {
inline constexpr uint16_t kVersionLow = 0;   // third byte << 8 | fourth
inline constexpr uint16_t kVersionHigh = 1;  // major << 8 | minor
}  // namespace fpga_reg

// Board register bits.
inline constexpr RegBit BOARD_0_0{0, 0};  // pulsed at start-up
inline constexpr RegBit BOARD_1_0{1, 0};  // imaging on
inline constexpr RegBit BOARD_6_0{6, 0};  // register enable
inline constexpr RegBit BOARD_6_1{6, 1};  // indirect access busy
inline constexpr RegBit BOARD_6_3{6, 3};  // burst trigger
// FPGA register bits.
inline constexpr RegBit FPGA_2_2{2, 2};
inline constexpr RegBit FPGA_19_0{19, 0};
inline constexpr RegBit FPGA_20_5{20, 5};
inline constexpr RegBit FPGA_20_13{20, 13};
inline constexpr RegBit FPGA_61_0{61, 0};
inline constexpr RegBit FPGA_61_12{61, 12};

}  // namespace zolvo
