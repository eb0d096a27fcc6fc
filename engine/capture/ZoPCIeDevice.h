#pragma once
// The Zolvo PCIe DAQ as a capture device: the board found and opened through the kit, its
// start-up initialisation, its register access (32-bit board registers, 16-bit FPGA registers
// through the indirect port, the register-enable guard), the firmware version it reports,
// what it is told to do (imaging, pipeline mode; ZoPCIeDeviceControl.cpp) and its
// configuration flash (ZoPCIeDeviceFlash.cpp). The board keeps its imaging and pipeline state
// in its registers; the device keeps none of its own. Every wait of a sequence goes through
// the device's WaitClock.
//
// Threads: host threads (register, control and flash calls, and the flash callback they
// report through), the DMA reader (single reads of board registers 1, 23 and 28, and the one
// write of register 2) and, at the end, the host thread that destroys the interface.
// `register_mutex` serialises single board-register accesses only: bit read-modify-writes,
// indirect accesses, control and flash sequences are not atomic against each other, so a host
// must not run two such calls on one board at the same time.

#include <WdcApi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/capture/FlashMemory.h"
#include "engine/capture/PCIeDevice.h"
#include "engine/capture/PCIeKitApi.h"
#include "engine/capture/PCIeRegisters.h"
#include "engine/capture/WaitClock.h"

namespace zolvo {

class ZoLogger;
// What the flash reset and erase wait for, and how they report it.
struct FlashWait;

class ZoPCIeDevice final : public PCIeDevice {
public:
    static constexpr uint32_t kVendorId = 0x10EE;
    static constexpr uint32_t kDeviceId = 0x6018;
    static constexpr uint32_t kStandardPolls = 20;
    static constexpr const char* kNotResponding = "PCIe DAQ not responding.";
    // The last firmware (6.71.0.45) that reports a ring index instead of a buffer counter.
    static constexpr int32_t kLastRingIndexFirmware = 0x0647002D;

    // Scans for the board (-7025), reads its resources (-7026), opens it (-7027), all with the
    // kit's text, then initialises it and reads its firmware version. The board is closed
    // again on any failure.
    ZoPCIeDevice(const PCIeKitApi& kit, ZoLogger* session);
    // Closes the board. Its owner stops imaging first (StopImagingQuietly).
    ~ZoPCIeDevice() override;

    // ---- Device control ----

    // Stops imaging (mode 0), images continuously (bit 15 set) or records a burst of `mode`
    // images, inside one register-enable guard; live and burst calls run the stop first.
    void ImagingControl(int16_t mode) override;
    // Pipeline modes 1 to 8 (and, as 7, 10 and above or negative) with channel kinds 0 to 3.
    // Refused before anything is written: mode 8 with kind 3 and modes 1 to 3 with kind 2
    // are capability_not_supported; modes 0 and 9, and kinds outside 0 to 3, invalid_arguments.
    void ChangeDataMode(int32_t pipeline_mode, int32_t channel_kind) override;
    // The board has none of these: the bare CAPABILITY_NOT_SUPPORTED.
    void WriteWindowFunction(int32_t which, std::vector<int16_t>&& first_table,
                             std::vector<int16_t>&& second_table) override;
    void ConfigTrigDelays(int32_t first, int32_t second, int32_t third, int32_t fourth) override;
    void SelectTriggerEdge(int32_t edge) override;
    void SetImageWidth(int32_t first, int32_t second, int32_t third, int32_t fourth) override;

    // Imaging stopped inside a register-enable guard, every error ignored: the first step of
    // taking the interface down, so that the board writes nothing more into its buffers.
    void StopImagingQuietly() noexcept;

    // ---- Registers ----

    // One 32-bit board register access; -7029 / -7030 with the kit's text.
    void WriteReg(uint32_t reg, uint32_t value);
    uint32_t ReadReg(uint32_t reg);
    // Read-modify-write of one bit (below 32, else invalid_arguments with no detail).
    void WriteRegBit(RegBit bit, bool value);
    // One FPGA register access, waiting up to `max_polls` reads of register 6 for the port:
    // still busy is -7029 (write) or -7030 (read) "PCIe DAQ not responding.". With
    // `use_enable` a RegisterEnableGuard spans the access.
    void WriteIndirect(uint16_t reg, uint16_t value, uint32_t max_polls = kStandardPolls, bool use_enable = false);
    uint16_t ReadIndirect(uint16_t reg, uint32_t max_polls = kStandardPolls, bool use_enable = false);
    // All words to one FPGA register, waiting for the port before each (not after the last).
    void WriteIndirectBlock(uint16_t reg, std::span<const uint16_t> words, uint32_t max_polls, bool use_enable);
    // Read-modify-write of one FPGA register bit (below 16, else invalid_arguments).
    void WriteIndirectBit(RegBit bit, bool value);

    // ---- Configuration flash ----
    // Word addresses and counts outside the chip are invalid_arguments before any access.
    // Progress goes to the flash callback on the calling thread.

    // One status read at `address`: the status once its ready bit is set. An invalid status
    // is FLASH_STATUS_INVALID with the status as detail; no ready bit within 50 polls 1 µs
    // apart, the bare FLASH_STATUS_INVALID.
    uint16_t FlashStatus(uint32_t address);
    // Resets the interface and waits for the chip (59 attempts 10 ms apart): -7037.
    void FlashReset();
    // Reset, then chip erase, waiting for it (59 attempts 3 s apart): -7042.
    void FlashChipErase();
    // Programs one block at `address`; a status other than ready is -7039 with the address.
    void FlashProgramBlock(uint32_t address, const FlashBlock& block);
    // One program command: words of one region from `address`, at most a block's.
    void FlashProgramWords(uint32_t address, std::span<const uint16_t> words);
    // Programs the blocks at consecutive addresses from `start`, reporting progress every
    // 4,096th block; the first block that fails ends it.
    void FlashProgram(uint32_t start, std::span<const FlashBlock> blocks);
    // Reports "Reading from flash." and burst-reads `words.size()` words from `start`.
    void ReadFromFlash(uint32_t start, std::span<uint16_t> words);
    // Erases the chip, programs the file from `start`, reads it back and compares; returns
    // the file's size. A file that cannot be opened is -5042; one that is empty, does not fit
    // the chip from `start` or ends before its size is refused before anything is erased.
    uint64_t UploadBitstream(const std::string& path, uint32_t start);

    // ---- Waiting ----

    // Every wait of the device's sequences from now on goes through `clock`, which must stay
    // until the device is gone or another clock is in place.
    void UseWaitClock(WaitClock& clock) { wait_clock.store(&clock, std::memory_order_release); }
    void Wait(std::chrono::microseconds duration) { wait_clock.load(std::memory_order_acquire)->Sleep(duration); }

    // ---- What the board is ----

    // Major, minor, third, fourth; and the four in decimal joined by dots.
    const std::array<uint8_t, 4>& FpgaVersion() const { return fpga_version; }
    const std::string& FpgaVersionText() const { return fpga_version_text; }
    // Firmware newer than 6.71.0.45 reports completed buffers through a counter (register 28).
    bool HasCompletionCounter() const;
    WdcDevice Handle() const { return handle.get(); }

private:
    // The kit's handle of the open board, closed on destruction.
    class BoardHandle {
    public:
        explicit BoardHandle(const PCIeKitApi& kit);
        ~BoardHandle();
        BoardHandle(const BoardHandle&) = delete;
        BoardHandle& operator=(const BoardHandle&) = delete;
        WdcDevice get() const { return device; }

    private:
        const PCIeKitApi& kit;
        WdcDevice device = nullptr;
    };

    void Initialise();
    void StopSequence();
    void WaitWhileBusy(uint32_t max_polls, ZoErr code);
    void SetPipelineMode(uint16_t field, int32_t channel_kind);

    void FlashWriteCycle(uint32_t address, uint16_t word);
    void FlashBurstRead(uint32_t start, std::span<uint16_t> words);
    void FlashBurstWrite(uint32_t start, std::span<const uint16_t> words);
    void AwaitFlashReady(const FlashWait& wait);

    ZoLogger* const session;
    const PCIeKitApi& kit;
    BoardHandle handle;
    std::mutex register_mutex;
    std::array<uint8_t, 4> fpga_version{};
    std::string fpga_version_text;
    std::atomic<WaitClock*> wait_clock{&WaitClock::System()};
};

// Sets board register 6 bit 0 (register enable) for a scope if it was clear, and clears it
// again at the end, 1 µs later, ignoring a failure then. A guard inside another leaves the
// bit to the outer one.
class RegisterEnableGuard {
public:
    explicit RegisterEnableGuard(ZoPCIeDevice& device);
    ~RegisterEnableGuard();
    RegisterEnableGuard(const RegisterEnableGuard&) = delete;
    RegisterEnableGuard& operator=(const RegisterEnableGuard&) = delete;

private:
    ZoPCIeDevice& device;
    bool set_here = false;
};

}  // namespace zolvo
