// Exports of the main DAQ's configuration flash. Each runs its whole sequence on the calling
// thread and reports progress through the flash callback there, inside the call.

#include <span>
#include <vector>

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"
#include "engine/api/SessionCall.h"
#include "engine/capture/FlashMemory.h"
#include "engine/capture/ZoPCIeDevice.h"

namespace zolvo {
namespace {

// The host's words: a null array is refused unless it has none.
void RequireWords(const uint16_t* words, uint32_t count) {
    if (count > 0) RequireOutputs({{words, "words"}});
}

}  // namespace
}  // namespace zolvo

extern "C" {

ZO_API ZoErr zoUploadBitstream(SessionHandle handle, const char* path, uint32_t start_address, uint64_t* file_size) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireOutputs({{path, "path"}, {file_size, "file_size"}});
        *file_size = session.GetZoPCIeDevice().UploadBitstream(path, start_address);
    });
}

ZO_API ZoErr zoReadFromFlash(SessionHandle handle, uint32_t start_address, uint32_t word_count, uint16_t* words) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireWords(words, word_count);
        zolvo::CheckFlashRange(start_address, word_count);
        session.GetZoPCIeDevice().ReadFromFlash(start_address, std::span<uint16_t>(words, word_count));
    });
}

ZO_API ZoErr zoWriteToFlash(SessionHandle handle, uint32_t start_address, uint32_t word_count,
                            const uint16_t* words) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireWords(words, word_count);
        // The whole blocks must fit before any is made: a count near 2^32 allocates nothing.
        const uint64_t block_words =
            (uint64_t{word_count} + zolvo::FlashBlock::kWords - 1) / zolvo::FlashBlock::kWords * zolvo::FlashBlock::kWords;
        zolvo::CheckFlashRange(start_address, block_words);
        const std::vector<zolvo::FlashBlock> blocks =
            zolvo::BlocksFromWords(std::span<const uint16_t>(words, word_count));
        session.GetZoPCIeDevice().FlashProgram(start_address, blocks);
    });
}

ZO_API ZoErr zoGetFlashStatus(SessionHandle handle, uint32_t address, uint16_t* status) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireOutputs({{status, "status"}});
        *status = session.GetZoPCIeDevice().FlashStatus(address);
    });
}

ZO_API ZoErr zoResetFlash(SessionHandle handle) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) { session.GetZoPCIeDevice().FlashReset(); });
}

ZO_API ZoErr zoEraseFlashChip(SessionHandle handle) {
    return zolvo::GuardedSessionCall(handle,
                                     [&](zolvo::ZoLogger& session) { session.GetZoPCIeDevice().FlashChipErase(); });
}

}  // extern "C"
