// What the board is told to do: imaging off, live or a burst, and the pipeline mode with the
// channel kind. Board bits are written with WriteRegBit, FPGA bits with WriteIndirectBit.

#include <chrono>

#include "core/ZoErrorMessage.h"
#include "engine/capture/ZoPCIeDevice.h"

namespace zolvo {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds kPipelineSettle{10};  // between FPGA 2.2 and 61.0 when imaging starts
constexpr milliseconds kBurstSettle{10};     // before and after the burst trigger

constexpr uint16_t kPipelineRegister = 61;
constexpr uint16_t kPipelineKept = 0x3E01;  // bits 0 and 9-13 stay as they were
constexpr uint16_t kUnlistedModeField = 0x0002;
// The field of FPGA register 61 for pipeline modes 1 to 8.
constexpr uint16_t kPipelineFields[] = {0xC1FC, 0x80FE, 0x007E, 0x003E, 0x001C, 0x000C, 0x0002, 0x0000};

// The field of `mode`, once the pair is known to be accepted; the refusals in their order.
uint16_t PipelineField(int32_t mode, int32_t kind) {
    if ((mode == 8 && kind == 3) || ((mode == 1 || mode == 2 || mode == 3) && kind == 2))
        throw ZOception::capability_not_supported();
    if (mode == 0 || mode == 9) throw ZOception::invalid_arguments();
    if (kind < 0 || kind > 3) throw ZOception::invalid_arguments();
    return mode >= 1 && mode <= 8 ? kPipelineFields[mode - 1] : kUnlistedModeField;
}

}  // namespace

void ZoPCIeDevice::ImagingControl(int16_t mode) {
    RegisterEnableGuard guard(*this);
    // The board counts the burst's images from this count once it is triggered.
    if (mode > 0) WriteReg(board_reg::kBurstLength, static_cast<uint32_t>(mode));
    StopSequence();
    if (mode == 0) return;
    WriteRegBit(BOARD_1_0, true);
    WriteIndirectBit(FPGA_2_2, true);
    Wait(kPipelineSettle);
    WriteIndirectBit(FPGA_61_0, true);
    if (mode < 0) return;
    Wait(kBurstSettle);
    WriteRegBit(BOARD_6_3, true);
    Wait(kBurstSettle);
}

void ZoPCIeDevice::StopSequence() {
    WriteRegBit(BOARD_1_0, false);
    WriteRegBit(BOARD_6_3, false);
    WriteIndirectBit(FPGA_2_2, false);
    WriteIndirectBit(FPGA_61_0, false);
    WriteIndirectBit(FPGA_19_0, true);
}

void ZoPCIeDevice::StopImagingQuietly() noexcept {
    try {
        RegisterEnableGuard guard(*this);
        ImagingControl(0);
    } catch (...) {
        // Taking the interface down goes on whatever the board answers.
    }
}

void ZoPCIeDevice::ChangeDataMode(int32_t pipeline_mode, int32_t channel_kind) {
    // A refusal comes before the guard, whose set and clear would already be writes.
    const uint16_t field = PipelineField(pipeline_mode, channel_kind);
    RegisterEnableGuard guard(*this);
    SetPipelineMode(field, channel_kind);
}

void ZoPCIeDevice::SetPipelineMode(uint16_t field, int32_t channel_kind) {
    // The channel bits in the order FPGA 61.12, 20.5, 20.13; kinds 2 and 3 leave some alone.
    WriteIndirectBit(FPGA_61_12, channel_kind == 3);
    if (channel_kind == 0 || channel_kind == 1) WriteIndirectBit(FPGA_20_5, channel_kind == 0);
    if (channel_kind != 3) WriteIndirectBit(FPGA_20_13, channel_kind != 2);
    const uint16_t kept = ReadIndirect(kPipelineRegister) & kPipelineKept;
    WriteIndirect(kPipelineRegister, static_cast<uint16_t>(kept + field));
    // Left set even when imaging is off.
    WriteIndirectBit(FPGA_61_0, true);
}

}  // namespace zolvo
