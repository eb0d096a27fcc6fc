// The configuration flash behind the CPLD: status reads, reset, chip erase, programming in
// blocks, reading back and the bitstream upload. Everything runs on the calling host thread,
// the flash callback included; the DMA reader keeps running meanwhile.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/ZoErrorMessage.h"
#include "engine/capture/ZoPCIeDevice.h"

namespace zolvo {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kStatusPolls = 50;
constexpr microseconds kStatusPollPause{1};
constexpr uint32_t kReadyAttempts = 59;
// The total the retry messages report, although up to 59 attempts are made.
constexpr uint32_t kRetryTotal = 20;
constexpr uint32_t kProgressEvery = 4096;  // blocks, 256 KiB

std::string SectorText(uint32_t block, uint32_t address) {
    return "Sector: " + FlashHex(block) + ", Addr: " + FlashHex(address);
}

}  // namespace

struct FlashWait {
    microseconds pause;         // after each attempt without the ready bit
    const char* waiting;        // reported after each such attempt
    const char* done;           // reported once the chip is ready
    ZoErr failure;              // a status other than ready, or no ready bit after every attempt
    const char* status_prefix;  // of the status in the failure's detail
    const char* timed_out;      // the detail after the last attempt
};

namespace {

constexpr FlashWait kResetWait{milliseconds(10),  "...resetting flash...", "Flash reset successfully.",
                               FLASH_RESET_FAILED, "status=", "Timed-out waiting for flash reset."};
constexpr FlashWait kEraseWait{seconds(3),        "...erasing flash...", "Flash erased successfully.",
                               FLASH_ERASE_FAILED, "", "Timed-out waiting for flash chip erase."};

}  // namespace

// ---- Cycles ----

void ZoPCIeDevice::FlashWriteCycle(uint32_t address, uint16_t word) {
    WriteReg(flash_reg::kAddressHigh, address >> 16);
    WriteReg(flash_reg::kAddressLow, address & 0xFFFF);
    WriteReg(flash_reg::kWriteData, word);
    WriteReg(flash_reg::kControl, flash_control::kWrite);
}

void ZoPCIeDevice::FlashBurstRead(uint32_t start, std::span<uint16_t> words) {
    WriteReg(flash_reg::kAddressHigh, start >> 16);
    WriteReg(flash_reg::kAddressLow, start & 0xFFFF);
    WriteReg(flash_reg::kControl, flash_control::kBurstRead);
    for (uint16_t& word : words) word = static_cast<uint16_t>(ReadReg(flash_reg::kReadData));
    WriteReg(flash_reg::kControl, flash_control::kIdle);
}

void ZoPCIeDevice::FlashBurstWrite(uint32_t start, std::span<const uint16_t> words) {
    WriteReg(flash_reg::kAddressHigh, start >> 16);
    WriteReg(flash_reg::kAddressLow, start & 0xFFFF);
    WriteReg(flash_reg::kWriteData, words.front());
    WriteReg(flash_reg::kControl, flash_control::kBurstWrite);
    for (const uint16_t word : words.subspan(1)) WriteReg(flash_reg::kWriteData, word);
    WriteReg(flash_reg::kControl, flash_control::kIdle);
}

// ---- Status, reset, erase ----

uint16_t ZoPCIeDevice::FlashStatus(uint32_t address) {
    CheckFlashRange(address, 1);
    FlashWriteCycle((address & kFlashRegionMask) | kFlashUnlock1, flash_cmd::kStatus);
    for (uint32_t poll = 0; poll < kStatusPolls; ++poll) {
        WriteReg(flash_reg::kControl, flash_control::kRead);
        const auto status = static_cast<uint16_t>(ReadReg(flash_reg::kReadData));
        if ((status & kFlashInvalidBits) == kFlashInvalidBits)
            throw ZoErrorMessage(FLASH_STATUS_INVALID, FlashHex(status), 0);
        if (status & kFlashReadyBit) return status;
        Wait(kStatusPollPause);
        // The registers still hold the status command: this issues it again.
        WriteReg(flash_reg::kControl, flash_control::kWrite);
    }
    throw FLASH_STATUS_INVALID;
}

void ZoPCIeDevice::AwaitFlashReady(const FlashWait& wait) {
    for (uint32_t attempt = 1; attempt <= kReadyAttempts; ++attempt) {
        uint16_t status = 0;
        try {
            status = FlashStatus(0);
        } catch (ZoErr code) {
            // Only the bare code, no ready bit in time, is worth another attempt; an invalid
            // status comes with its detail as a ZoErrorMessage and ends the wait.
            if (code != FLASH_STATUS_INVALID) throw;
            flash_callback.Report(attempt, kRetryTotal, wait.waiting);
            Wait(wait.pause);
            continue;
        }
        if (status != kFlashReady) throw ZoErrorMessage(wait.failure, std::string(wait.status_prefix) + FlashHex(status), 0);
        flash_callback.Report(0, 0, wait.done);
        return;
    }
    throw ZoErrorMessage(wait.failure, wait.timed_out, 0);
}

void ZoPCIeDevice::FlashReset() {
    WriteReg(flash_reg::kControl, flash_control::kReset);
    WriteReg(flash_reg::kControl, flash_control::kIdle);
    AwaitFlashReady(kResetWait);
}

void ZoPCIeDevice::FlashChipErase() {
    FlashReset();
    FlashWriteCycle(kFlashUnlock1, flash_cmd::kEraseSetup);
    FlashWriteCycle(kFlashUnlock2, flash_cmd::kChipErase);
    AwaitFlashReady(kEraseWait);
}

// ---- Programming and reading ----

void ZoPCIeDevice::FlashProgramBlock(uint32_t address, const FlashBlock& block) {
    CheckFlashRange(address, FlashBlock::kWords);
    // One program command takes the words of one 16K-word region: a block that does not start
    // on a block boundary may run into the next region, and goes in two commands.
    std::span<const uint16_t> words(block.words);
    while (!words.empty()) {
        const uint32_t region = address & kFlashRegionMask;
        const size_t count = std::min<size_t>(words.size(), region + (~kFlashRegionMask + 1) - address);
        FlashProgramWords(address, words.first(count));
        address += static_cast<uint32_t>(count);
        words = words.subspan(count);
    }
}

void ZoPCIeDevice::FlashProgramWords(uint32_t address, std::span<const uint16_t> words) {
    const uint32_t region = address & kFlashRegionMask;
    FlashWriteCycle(region | kFlashUnlock1, flash_cmd::kWriteToBuffer);
    FlashWriteCycle(region | kFlashUnlock2, static_cast<uint16_t>(words.size() - 1));
    FlashBurstWrite(address, words);
    FlashWriteCycle(region | kFlashUnlock1, flash_cmd::kProgramBuffer);
    if (FlashStatus(address) != kFlashReady)
        throw ZoErrorMessage(FLASH_WRITE_FAILED, "Flash programming failed at addr: " + FlashHex(address), 0);
}

void ZoPCIeDevice::FlashProgram(uint32_t start, std::span<const FlashBlock> blocks) {
    CheckFlashRange(start, uint64_t{FlashBlock::kWords} * blocks.size());
    // Inside the chip, so neither the count nor an address passes 2^23.
    const auto total = static_cast<uint32_t>(blocks.size());
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t address = start + FlashBlock::kWords * i;
        FlashProgramBlock(address, blocks[i]);
        if (i % kProgressEvery == 0 && flash_callback.IsSet())
            flash_callback.Report(i, total, SectorText(i, address).c_str());
    }
}

void ZoPCIeDevice::ReadFromFlash(uint32_t start, std::span<uint16_t> words) {
    CheckFlashRange(start, words.size());
    flash_callback.Report(0, 0, "Reading from flash.");
    FlashBurstRead(start, words);
}

uint64_t ZoPCIeDevice::UploadBitstream(const std::string& path, uint32_t start) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ZoErrorMessage(FILE_OPEN_FAILED, "Failed to open binary file.", 0);
    const uint64_t size = std::filesystem::file_size(path);
    // What would leave the board without a configuration is refused before the erase: an
    // empty file, one that does not fit, one shorter than its size.
    if (size == 0) throw ZoErrorMessage(FILE_READ_ERROR, "The bitstream file is empty.", 0);
    const uint64_t block_count = (size + FlashBlock::kBytes - 1) / FlashBlock::kBytes;
    CheckFlashRange(start, block_count * FlashBlock::kWords);
    const std::vector<FlashBlock> image = ReadBitstreamBlocks(file, size);

    RegisterEnableGuard guard(*this);
    FlashChipErase();
    flash_callback.Report(0, 0, "Uploading bitstream...");
    FlashProgram(start, image);
    flash_callback.Report(0, 0, "Upload successful. Verifying contents...");
    std::vector<uint16_t> read_back(image.size() * FlashBlock::kWords, 0);
    ReadFromFlash(start, read_back);
    for (size_t b = 0; b < image.size(); ++b) {
        if (!std::equal(image[b].words.begin(), image[b].words.end(), read_back.begin() + b * FlashBlock::kWords))
            throw ZoErrorMessage(FLASH_VERIFY_FAILED, "Verification of the uploaded bitstream has failed.", 0);
    }
    flash_callback.Report(0, 0, "Verification successful. Upload operation complete.");
    return size;
}

}  // namespace zolvo
