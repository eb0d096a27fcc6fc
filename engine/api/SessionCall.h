#pragma once
// GuardedCall for exports that work on a session: the operation gets the leased session.

#include "engine/api/GuardedCall.h"
#include "engine/api/ZoLogger.h"

namespace zolvo {

template <class Operation>
ZoErr GuardedSessionCall(const void* handle, Operation&& operation) noexcept {
    return GuardedCallWithoutHandle([&] {
        std::shared_ptr<void> lease = LeaseSession(handle);
        operation(*static_cast<ZoLogger*>(lease.get()));
    });
}

}  // namespace zolvo
