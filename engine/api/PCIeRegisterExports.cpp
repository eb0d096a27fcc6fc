// Register exports of the main DAQ's PCIe board: board registers, FPGA registers through the
// indirect port, single bits, blocks of words and the CPLD registers.

#include <optional>
#include <span>

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"
#include "engine/api/SessionCall.h"
#include "engine/capture/ZoPCIeDevice.h"

namespace zolvo {
namespace {

constexpr uint16_t kArrayResetRegister = 17;  // written 0 before an array

// A block of words for an FPGA register: a null array or no words is the bare
// INVALID_ARGUMENTS, before the board is looked for.
std::span<const uint16_t> RequireWords(const uint16_t* data, int64_t count) {
    // The 64-bit count takes both callers' types unchanged: a uint32 of 4294967295 stays positive,
    // and an int32 of -1 stays negative and is refused.
    if (!data || count <= 0) throw INVALID_ARGUMENTS;
    return {data, static_cast<size_t>(count)};
}

// A bit of an FPGA register is refused before the guard, whose set and clear are writes.
void RequireFpgaBit(uint8_t bit) {
    // The registers behind the indirect port are 16 bits wide, so bits 0 to 15 exist.
    if (bit >= 16) throw ZOception::invalid_arguments();
}

// Leases the session and fetches the board before the operation runs. Checks made inside the
// operation therefore come after a failure to find either; exports that must check their arguments
// first use GuardedSessionCall directly.
template <class Operation>
ZoErr BoardCall(SessionHandle handle, Operation&& operation) noexcept {
    return GuardedSessionCall(handle, [&](ZoLogger& session) { operation(session.GetZoPCIeDevice()); });
}

}  // namespace
}  // namespace zolvo

extern "C" {

using zolvo::ZoPCIeDevice;

ZO_API ZoErr zoWritePCIeFPGAreg(SessionHandle handle, uint32_t reg, uint32_t value) {
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) { board.WriteReg(reg, value); });
}

ZO_API ZoErr zoWritePCIeRegSingleBit(SessionHandle handle, uint32_t reg, uint8_t bit, uint8_t value) {
    // Any nonzero value sets the bit, and 0 clears it.
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) { board.WriteRegBit({reg, bit}, value != 0); });
}

ZO_API ZoErr zoReadPCIeFPGAreg(SessionHandle handle, uint32_t reg, uint32_t* value) {
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) {
        // Checked before the read, so a null pointer costs no access to the board.
        zolvo::RequireOutputs({{value, "value"}});
        *value = board.ReadReg(reg);
    });
}

ZO_API ZoErr zoWriteFPGAreg(SessionHandle handle, uint16_t reg, uint16_t value) {
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) {
        // The last two arguments are the ones zoWriteFPGAregAdv leaves to its caller as max_polls
        // and use_enable.
        board.WriteIndirect(reg, value, ZoPCIeDevice::kStandardPolls, true);
    });
}

ZO_API ZoErr zoReadFPGAreg(SessionHandle handle, uint16_t reg, uint16_t* value) {
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) {
        zolvo::RequireOutputs({{value, "value"}});
        // Stored once the guard has ended.
        *value = board.ReadIndirect(reg, ZoPCIeDevice::kStandardPolls, true);
    });
}

ZO_API ZoErr zoWriteFPGAregBIT(SessionHandle handle, uint16_t reg, uint8_t bit, uint8_t value) {
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) {
        zolvo::RequireFpgaBit(bit);
        // Lives until the lambda returns, so it covers the whole bit write.
        zolvo::RegisterEnableGuard guard(board);
        board.WriteIndirectBit({reg, bit}, value != 0);
    });
}

// Like zoWriteFPGAreg, but the caller chooses the poll limit and whether the enable is used; any
// nonzero use_enable counts as yes.
ZO_API ZoErr zoWriteFPGAregAdv(SessionHandle handle, uint16_t reg, uint16_t value, uint32_t max_polls,
                               int32_t use_enable) {
    return zolvo::BoardCall(handle,
                            [&](ZoPCIeDevice& board) { board.WriteIndirect(reg, value, max_polls, use_enable != 0); });
}

ZO_API ZoErr zoReadFPGAregAdv(SessionHandle handle, uint16_t reg, uint16_t* value, uint32_t max_polls,
                              int32_t use_enable) {
    return zolvo::BoardCall(handle, [&](ZoPCIeDevice& board) {
        // As in zoReadFPGAreg, a null output is refused before the port is used.
        zolvo::RequireOutputs({{value, "value"}});
        *value = board.ReadIndirect(reg, max_polls, use_enable != 0);
    });
}

ZO_API ZoErr zoMultiWriteFPGAreg(SessionHandle handle, uint16_t reg, const uint16_t* data, uint32_t count,
                                 uint32_t max_polls, int32_t use_enable) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // Checked ahead of the board lookup, which BoardCall would do first. The span is a view of
        // the caller's array, not a copy.
        const std::span<const uint16_t> words = zolvo::RequireWords(data, count);
        session.GetZoPCIeDevice().WriteIndirectBlock(reg, words, max_polls, use_enable != 0);
    });
}

ZO_API ZoErr zoWriteFPGAarray(SessionHandle handle, uint16_t reg, const uint16_t* data, int32_t count) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        const std::span<const uint16_t> words = zolvo::RequireWords(data, count);
        // One board reference serves both writes, and the words have already been checked, so a
        // bad array leaves the reset register untouched.
        ZoPCIeDevice& board = session.GetZoPCIeDevice();
        // Has to come before the block. If it throws, none of the words are sent.
        board.WriteIndirect(zolvo::kArrayResetRegister, 0, ZoPCIeDevice::kStandardPolls, true);
        board.WriteIndirectBlock(reg, words, ZoPCIeDevice::kStandardPolls, true);
    });
}

ZO_API ZoErr zoWriteCPLDreg(SessionHandle handle, uint16_t reg, uint16_t value) {
    // The register number is an offset from kCpldBase, so reg 2 writes board register kCpldBase +
    // 2. This is a direct board write, not one through the indirect port.
    return zolvo::BoardCall(handle,
                            [&](ZoPCIeDevice& board) { board.WriteReg(zolvo::board_reg::kCpldBase + reg, value); });
}

}  // extern "C"
