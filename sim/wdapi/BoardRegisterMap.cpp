/*
 * Stateless lookups by register number, which give a register's display name and tell whether its
 * reads are polled.
 */
#include "sim/wdapi/BoardRegisterMap.h"

namespace zolvo::sim::wdapi {

const char* RegisterName(uint32_t reg) {
    switch (reg) {
        case REG_CONTROL:
            return "control";
        case REG_IMAGING:
            return "imaging";
        case REG_SLOT_LAYOUT:
            return "slot layout";
        case REG_STARTUP_3:
        case REG_STARTUP_4:
            return "start-up";
        case REG_ACCESS:
            return "access";
        case REG_RING_LENGTH:
            return "ring length";
        case REG_RING_RESET:
            return "ring reset";
        case REG_RING_ADDRESS:
            return "ring address";
        case REG_INDIRECT_READ:
            return "indirect read / ring index";
        case REG_INDIRECT_ADDRESS:
            return "indirect address";
        case REG_INDIRECT_DATA:
            return "indirect data";
        case REG_BURST_LENGTH:
            return "burst length";
        case REG_COMPLETED:
            return "completed buffers";
        default:
            // The sixteen CPLD registers share one name, so 112 and 127 look alike here. An
            // unnamed register such as 5 gives null, which a caller must test for.
            return reg >= REG_CPLD_FIRST && reg <= REG_CPLD_LAST ? "CPLD" : nullptr;
    }
}

// Register 23 is listed for what a read of it returns, the ring index.
bool IsPolledRegister(uint32_t reg) {
    return reg == REG_IMAGING || reg == REG_INDIRECT_READ || reg == REG_COMPLETED;
}

}  // namespace zolvo::sim::wdapi
