#pragma once
// The board's configuration flash as the library drives it, through five CPLD registers
// (board registers 113 to 117): the cycles built from them, the chip's commands and status
// word, its size, and the 64-byte block it is programmed in. The sequences themselves are
// the ZoPCIeDevice's (ZoPCIeDeviceFlash.cpp); what is here has no state.

#include <array>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace zolvo {

namespace flash_reg {
inline constexpr uint32_t kControl = 113;
inline constexpr uint32_t kAddressHigh = 114;  // bits 16-31 of the word address
inline constexpr uint32_t kAddressLow = 115;   // bits 0-15
inline constexpr uint32_t kWriteData = 116;
inline constexpr uint32_t kReadData = 117;
}  // namespace flash_reg

// Values of the control register.
namespace flash_control {
inline constexpr uint32_t kReset = 0;  // resets the interface
inline constexpr uint32_t kIdle = 0x8000;  // also ends a burst
inline constexpr uint32_t kRead = 0x8001;  // one read cycle into the read data
inline constexpr uint32_t kWrite = 0x8002;  // one write cycle of the write data
inline constexpr uint32_t kBurstRead = 0xC001;  // each read of the read data reads the next word
inline constexpr uint32_t kBurstWrite = 0xC002;  // the write data now, and each later write of it, to the next word
}  // namespace flash_control

// Commands, written as the data of a write cycle to an unlock address of the 16K-word region
// that holds their target.
namespace flash_cmd {
inline constexpr uint16_t kStatus = 0x70;
inline constexpr uint16_t kWriteToBuffer = 0x25;
inline constexpr uint16_t kProgramBuffer = 0x29;
inline constexpr uint16_t kEraseSetup = 0x80;
inline constexpr uint16_t kChipErase = 0x10;
}  // namespace flash_cmd

inline constexpr uint32_t kFlashUnlock1 = 0x555;
inline constexpr uint32_t kFlashUnlock2 = 0x2AA;
inline constexpr uint32_t kFlashRegionMask = ~uint32_t{0x3FFF};

// The chip holds 8 Mi 16-bit words (16 MiB); word addresses run from 0 to kFlashWords - 1.
inline constexpr uint32_t kFlashWords = 1u << 23;

// Status word: bit 7 ready; bits 7 and 0 together an invalid status; exactly kFlashReady is
// ready without error, the only status accepted after programming, reset and erase.
inline constexpr uint16_t kFlashReadyBit = 0x80;
inline constexpr uint16_t kFlashInvalidBits = 0x81;
inline constexpr uint16_t kFlashReady = 0x80;

// 64 bytes, written and compared as a unit; a fresh block is all 0xFF.
struct FlashBlock {
    static constexpr uint32_t kWords = 32;
    static constexpr uint32_t kBytes = 2 * kWords;

    FlashBlock() { words.fill(0xFFFF); }
    bool operator==(const FlashBlock&) const = default;

    std::array<uint16_t, kWords> words;
};

// "0X" and upper-case hexadecimal digits: 0 gives 0X0, 4,096 gives 0X1000.
std::string FlashHex(uint64_t value);

// invalid_arguments, with a detail, unless `words` words from word address `first` lie
// inside the chip. Counted in 64 bits: no wrap at 2^32.
void CheckFlashRange(uint64_t first, uint64_t words);

// The words in blocks, in order; the last block ends in 0xFFFF words.
std::vector<FlashBlock> BlocksFromWords(std::span<const uint16_t> words);

// `size` bytes of `file` in blocks, two bytes to a word, the first the low byte; the last
// block ends in 0xFF bytes. Nothing beyond `size` bytes is read. A file that ends before is
// FILE_READ_ERROR with the counts.
std::vector<FlashBlock> ReadBitstreamBlocks(std::istream& file, uint64_t size);

}  // namespace zolvo
