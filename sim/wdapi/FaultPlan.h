#pragma once
// Injected failures: each armed fault counts down the calls it matches and fires once. The
// check is one atomic load while nothing is armed, so the DMA reader's polling costs nothing.

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

class FaultPlan {
public:
    void Arm(const CallFault& fault);
    // The status this call must fail with, if an armed fault fires on it.
    std::optional<WdcStatus> Take(Call call, std::optional<uint32_t> reg = std::nullopt);
    void Clear();

private:
    std::atomic<size_t> armed{0};
    std::mutex mutex;
    std::vector<CallFault> faults;
};

}  // namespace zolvo::sim::wdapi
