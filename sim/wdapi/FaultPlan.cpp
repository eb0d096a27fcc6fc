/*
 * Keeps the list of armed faults under a mutex and mirrors its size in an atomic, which has to be
 * stored again after each change to the list because Take trusts a zero without locking.
 */
#include "sim/wdapi/FaultPlan.h"

#include <algorithm>

namespace zolvo::sim::wdapi {

void FaultPlan::Arm(const CallFault& fault) {
    std::lock_guard lock(mutex);
    // Take decrements before it compares with zero, so a fault armed with 0 would not fire on the
    // next call; it is ignored instead.
    if (fault.nth == 0) return;
    faults.push_back(fault);
    armed.store(faults.size(), std::memory_order_release);
}

std::optional<WdcStatus> FaultPlan::Take(Call call, std::optional<uint32_t> reg) {
    if (armed.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(mutex);
    std::optional<WdcStatus> status;
    for (CallFault& fault : faults) {
        // A fault without a register matches the call on any register; one with a register needs
        // that same register.
        if (fault.call != call || (fault.reg && fault.reg != reg)) continue;
        // All matching faults count down, even after one has fired. If two reach zero on the same
        // call, the one armed first gives the status and both are removed.
        if (--fault.nth == 0 && !status) status = fault.status;
    }
    std::erase_if(faults, [](const CallFault& fault) { return fault.nth == 0; });
    armed.store(faults.size(), std::memory_order_release);
    return status;
}

void FaultPlan::Clear() {
    std::lock_guard lock(mutex);
    faults.clear();
    armed.store(0, std::memory_order_release);
}

}  // namespace zolvo::sim::wdapi
