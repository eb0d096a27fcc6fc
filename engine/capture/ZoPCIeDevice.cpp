/*
 * Opens the PCIe board, initialises it and gives access to its registers. Board registers are read
 * and written directly under a mutex; FPGA registers are reached by writing an address and then
 * data or a read request to board registers, and polling a busy bit. RegisterEnableGuard holds the
 * enable bit around such accesses. Construction opens the board first, then initialises it and
 * reads the firmware version that HasCompletionCounter later compares.
 */
#include "engine/capture/ZoPCIeDevice.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

constexpr uint32_t kStartupValue3 = 32;
constexpr uint32_t kStartupValue4 = 9;
constexpr uint32_t kBusyBit = uint32_t{1} << BOARD_6_1.bit;
constexpr uint32_t kEnableBit = uint32_t{1} << BOARD_6_0.bit;

// Register 20 lies at byte 80; widening before the multiplication keeps it from wrapping in 32
// bits.
uint64_t ByteOffset(uint32_t reg) { return uint64_t{reg} * 4; }

template <class Word>
Word WithBit(Word word, uint32_t bit, bool value) {
    // Small words are promoted to int in these expressions, hence the casts back. Setting bit 2 of
    // 0x0010 gives 0x0014, and clearing it again gives 0x0010.
    const auto mask = static_cast<Word>(Word{1} << bit);
    return value ? static_cast<Word>(word | mask) : static_cast<Word>(word & ~mask);
}

}  // namespace

// ---- The board ----

ZoPCIeDevice::BoardHandle::BoardHandle(const PCIeKitApi& kit) : kit(kit) {
    WdcPciScanResult scan{};
    kit.Check(kit.WDC_PciScanDevices(kVendorId, kDeviceId, &scan), PCIE_DEVICE_NOT_DETECTED);
    // A scan that succeeds without a board has no first slot to use.
    if (scan.count == 0) throw ZoErrorMessage(PCIE_DEVICE_NOT_DETECTED, "", 0);
    WdcPciDeviceInfo info{};
    // The first slot found is used, even when the scan reports several boards.
    info.slot = scan.slots[0];
    kit.Check(kit.WDC_PciGetDeviceInfo(&info), PCIE_DEVICE_INFO_UNAVAILABLE);
    kit.Check(kit.WDC_PciDeviceOpen(&device, &info, nullptr), PCIE_DEVICE_OPEN_FAILED);
    // Rejecting a null handle after a successful status means a constructed BoardHandle always
    // holds one to close.
    if (!device) throw ZoErrorMessage(PCIE_DEVICE_OPEN_FAILED, "The driver gave no device handle.", 0);
}

ZoPCIeDevice::BoardHandle::~BoardHandle() { kit.WDC_PciDeviceClose(device); }

ZoPCIeDevice::ZoPCIeDevice(const PCIeKitApi& kit, ZoLogger* session) : session(session), kit(kit), handle(kit) {
    // Runs once all members exist, as register access needs the handle and mutex, and the guard
    // needs the wait clock. If it throws, the handle member still closes the board.
    Initialise();
}

ZoPCIeDevice::~ZoPCIeDevice() = default;

void ZoPCIeDevice::Initialise() {
    WriteRegBit(BOARD_0_0, true);
    WriteRegBit(BOARD_0_0, false);
    WriteReg(board_reg::kStartup3, kStartupValue3);
    WriteReg(board_reg::kStartup4, kStartupValue4);
    WriteReg(board_reg::kRingLength, kDmaRingBuffers);
    uint16_t high = 0;
    uint16_t low = 0;
    {
        // One guard spans all three accesses, which therefore leave use_enable at false; the bit
        // is released at the end of this block.
        RegisterEnableGuard guard(*this);
        WriteIndirectBit(FPGA_19_0, true);
        high = ReadIndirect(fpga_reg::kVersionHigh);
        low = ReadIndirect(fpga_reg::kVersionLow);
    }
    // The narrowing casts keep the low byte: high 0x0647 and low 0x002D give 6, 71, 0 and 45.
    fpga_version = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high), static_cast<uint8_t>(low >> 8),
                    static_cast<uint8_t>(low)};
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{fpga_version[0]}, unsigned{fpga_version[1]},
                  unsigned{fpga_version[2]}, unsigned{fpga_version[3]});
    fpga_version_text = text;
}

bool ZoPCIeDevice::HasCompletionCounter() const {
    const auto packed = static_cast<int32_t>(uint32_t{fpga_version[0]} << 24 | uint32_t{fpga_version[1]} << 16 |
                                             uint32_t{fpga_version[2]} << 8 | fpga_version[3]);
    return packed > kLastRingIndexFirmware;
}

// ---- Device control the board does not have ----

void ZoPCIeDevice::WriteWindowFunction(int32_t, std::vector<int16_t>&&, std::vector<int16_t>&&) {
    throw CAPABILITY_NOT_SUPPORTED;
}

void ZoPCIeDevice::ConfigTrigDelays(int32_t, int32_t, int32_t, int32_t) { throw CAPABILITY_NOT_SUPPORTED; }

void ZoPCIeDevice::SelectTriggerEdge(int32_t) { throw CAPABILITY_NOT_SUPPORTED; }

void ZoPCIeDevice::SetImageWidth(int32_t, int32_t, int32_t, int32_t) { throw CAPABILITY_NOT_SUPPORTED; }

// ---- Board registers ----

void ZoPCIeDevice::WriteReg(uint32_t reg, uint32_t value) {
    std::lock_guard lock(register_mutex);
    kit.Check(kit.WDC_WriteAddr32(handle.get(), 0, ByteOffset(reg), value), PCIE_REGISTER_WRITE_FAILED);
}

uint32_t ZoPCIeDevice::ReadReg(uint32_t reg) {
    uint32_t value = 0;
    std::lock_guard lock(register_mutex);
    kit.Check(kit.WDC_ReadAddr32(handle.get(), 0, ByteOffset(reg), &value), PCIE_REGISTER_READ_FAILED);
    return value;
}

void ZoPCIeDevice::WriteRegBit(RegBit bit, bool value) {
    // Checked before any access, because shifting a 32-bit word by 32 or more is undefined.
    if (bit.bit >= 32) throw ZOception::invalid_arguments();
    // ReadReg releases the mutex before WriteReg takes it; holding it across both would deadlock,
    // as it is not recursive.
    WriteReg(bit.reg, WithBit(ReadReg(bit.reg), bit.bit, value));
}

// ---- FPGA registers ----

void ZoPCIeDevice::WaitWhileBusy(uint32_t max_polls, ZoErr code) {
    // Polls follow each other without a pause, so the limit counts register reads, not time. A
    // limit of 0 throws without reading.
    for (uint32_t poll = 0; poll < max_polls; ++poll)
        if ((ReadReg(board_reg::kAccess) & kBusyBit) == 0) return;
    throw ZoErrorMessage(code, kNotResponding, 0);
}

void ZoPCIeDevice::WriteIndirect(uint16_t reg, uint16_t value, uint32_t max_polls, bool use_enable) {
    std::optional<RegisterEnableGuard> guard;
    // The optional outlives this if, so the enable bit stays set until the function returns or
    // throws, including the busy wait.
    if (use_enable) guard.emplace(*this);
    WriteReg(board_reg::kIndirectAddress, reg);
    WriteReg(board_reg::kIndirectData, value);
    WaitWhileBusy(max_polls, PCIE_REGISTER_WRITE_FAILED);
}

uint16_t ZoPCIeDevice::ReadIndirect(uint16_t reg, uint32_t max_polls, bool use_enable) {
    std::optional<RegisterEnableGuard> guard;
    if (use_enable) guard.emplace(*this);
    WriteReg(board_reg::kIndirectAddress, reg);
    // This write starts the read; the data register is fetched only once the busy bit clears.
    WriteReg(board_reg::kIndirectRead, 0);
    WaitWhileBusy(max_polls, PCIE_REGISTER_READ_FAILED);
    return static_cast<uint16_t>(ReadReg(board_reg::kIndirectData) & 0xFFFF);
}

void ZoPCIeDevice::WriteIndirectBlock(uint16_t reg, std::span<const uint16_t> words, uint32_t max_polls,
                                      bool use_enable) {
    std::optional<RegisterEnableGuard> guard;
    if (use_enable) guard.emplace(*this);
    WriteReg(board_reg::kIndirectAddress, reg);
    // The address is written once for all words, and an empty span writes nothing else. Waiting
    // before each word also covers an access still running; the last word may still be in progress
    // on return.
    for (const uint16_t word : words) {
        WaitWhileBusy(max_polls, PCIE_REGISTER_WRITE_FAILED);
        WriteReg(board_reg::kIndirectData, word);
    }
}

void ZoPCIeDevice::WriteIndirectBit(RegBit bit, bool value) {
    if (bit.bit >= 16) throw ZOception::invalid_arguments();
    const auto reg = static_cast<uint16_t>(bit.reg);
    // Two complete indirect accesses, each with its own busy wait; a failed read throws before
    // anything is written.
    WriteIndirect(reg, WithBit(ReadIndirect(reg), bit.bit, value));
}

// ---- Register enable ----

RegisterEnableGuard::RegisterEnableGuard(ZoPCIeDevice& device) : device(device) {
    // The bit is already set, so set_here stays false and this guard's destructor leaves it alone.
    if (device.ReadReg(board_reg::kAccess) & kEnableBit) return;
    device.WriteRegBit(BOARD_6_0, true);
    set_here = true;
}

RegisterEnableGuard::~RegisterEnableGuard() {
    if (!set_here) return;
    device.Wait(std::chrono::microseconds(1));
    // Destructors are noexcept by default, and this one may run while another exception unwinds,
    // so a register error must not escape.
    try {
        device.WriteRegBit(BOARD_6_0, false);
    } catch (...) {
        // The access it guarded has its own result; a failure to clear the bit adds nothing.
    }
}

}  // namespace zolvo
