// Fuzz target: bitstream files uploaded to the simulated board's configuration flash through
// zoUploadBitstream, on a session of the PCIe interface.
//
// The input is four bytes and the file. The four bytes, little-endian, give the word address
// where the upload starts: with the top bit clear the low 23 bits (anywhere in the chip), with
// it set that many words below the chip's end, the low 16 bits (an upload that may run over).
// An empty file or one that does not fit must be refused before the chip is erased; any other
// must land whole: the flash then holds the file's bytes in order, two to a word low byte
// first, and erased bytes up to the end of its last 64-byte block.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/capture/FlashMemory.h"
#include "engine/capture/WaitClock.h"
#include "engine/capture/ZoPCIeDevice.h"
#include "sim/wdapi/WdapiControl.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

namespace wdapi = sim::wdapi;

// The flash's status polls and retries need no time on the simulated chip.
class NoWait final : public WaitClock {
public:
    void Sleep(std::chrono::microseconds) override {}
};

class BoardSession {
public:
    BoardSession() {
        wdapi::BoardConfig config;
        config.free_running = false;
        config.pattern = sim::SamplePattern::INDEX;
        config.flash_erase_busy_reads = 2;
        wdapi::Reset(config);
        if (zoStartSession(&handle, 1.0f) != NO_ERROR) Fault("no session");
        if (zoSelectInterface(handle, ZO_INTERFACE_PCIE) != NO_ERROR) Fault("no PCIe interface");
        const std::shared_ptr<void> lease = SessionRegistry::Instance().Find(handle);
        static_cast<ZoLogger*>(lease.get())->GetZoPCIeDevice().UseWaitClock(clock);
    }
    NoWait clock;
    SessionHandle handle = nullptr;
};

uint32_t StartOf(uint32_t bits) {
    return (bits & 0x8000'0000u) ? kFlashWords - (bits & 0xFFFF) : bits & (kFlashWords - 1);
}

// The words the flash must hold from the start: the file, then erased bytes to a whole block.
std::vector<uint16_t> Expected(std::span<const uint8_t> file) {
    const size_t blocks = (file.size() + FlashBlock::kBytes - 1) / FlashBlock::kBytes;
    std::vector<uint16_t> words(blocks * FlashBlock::kWords, 0xFFFF);
    for (size_t i = 0; i < file.size(); ++i) {
        uint16_t& word = words[i / 2];
        word = i % 2 == 0 ? static_cast<uint16_t>((word & 0xFF00) | file[i])
                          : static_cast<uint16_t>((word & 0x00FF) | file[i] << 8);
    }
    return words;
}

void CheckFlash(const BoardSession& board, uint32_t start, std::span<const uint8_t> file) {
    const std::vector<uint16_t> expected = Expected(file);
    const HostMemory read(expected.size() * sizeof(uint16_t));
    auto* words = reinterpret_cast<uint16_t*>(read.data());
    if (zoReadFromFlash(board.handle, start, static_cast<uint32_t>(expected.size()), words) != NO_ERROR)
        Fault("an uploaded bitstream could not be read back");
    if (!std::equal(expected.begin(), expected.end(), words)) Fault("the flash does not hold the file uploaded");
}

void FuzzBitstream(const uint8_t* data, size_t size) {
    static BoardSession board;
    static const ScratchFile file("bitstream.bin");
    InputReader in(data, size);
    const uint32_t start = StartOf(in.U32());
    const std::span<const uint8_t> content = in.Bytes(in.Remaining());
    file.Write(content);

    const uint64_t erases = wdapi::FlashCounts().chip_erases;
    uint64_t file_size = 0;
    const ::ZoErr code = zoUploadBitstream(board.handle, file.path.c_str(), start, &file_size);
    const uint64_t blocks = (content.size() + FlashBlock::kBytes - 1) / FlashBlock::kBytes;
    const bool fits = uint64_t{start} + blocks * FlashBlock::kWords <= kFlashWords;
    const ::ZoErr expected = content.empty() ? FILE_READ_ERROR : fits ? NO_ERROR : INVALID_ARGUMENTS;
    if (code != expected)
        Fault("an upload of " + std::to_string(content.size()) + " bytes at " + std::to_string(start) +
              " answered " + std::to_string(code) + " instead of " + std::to_string(expected));
    if (code != NO_ERROR) {
        if (wdapi::FlashCounts().chip_erases != erases) Fault("a refused upload erased the chip");
        return;
    }
    if (file_size != content.size()) Fault("the upload reported another file size");
    CheckFlash(board, start, content);
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzBitstream(data, size);
    return 0;
}
