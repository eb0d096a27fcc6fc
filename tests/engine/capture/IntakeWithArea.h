#pragma once
// An intake with a packet area of its own, as a DAQ image buffer gives it one, for capture
// tests that look at what a deliverer pushed without a packet thread taking it.

#include <cstdint>
#include <vector>

#include "engine/buffer/PacketIntake.h"

namespace zolvo::test {

struct IntakeWithArea {
    static constexpr uint32_t kSlots = 4096;
    IntakeWithArea() : area(size_t{kSlots} * PacketIntake::kSlotBytes) { intake.SetPacketArea(area.data(), kSlots); }

    PacketIntake intake;
    std::vector<uint8_t> area;
};

}  // namespace zolvo::test
