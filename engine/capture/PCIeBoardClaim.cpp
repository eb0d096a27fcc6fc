/*
 * Keeps PCIe board claims to one at a time in the process through a single atomic flag.
 */
#include "engine/capture/PCIeBoardClaim.h"

#include <atomic>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

std::atomic<bool> claimed{false};

}  // namespace

PCIeBoardClaim::PCIeBoardClaim() {
    // The exchange tests and sets in one step, so of two racing constructors one wins; the loser's
    // destructor never runs, leaving the winner's flag set.
    if (claimed.exchange(true)) throw ZoErrorMessage(PCIE_DEVICE_OPEN_FAILED, kInUseText, 0);
}

PCIeBoardClaim::~PCIeBoardClaim() { claimed.store(false); }

}  // namespace zolvo
