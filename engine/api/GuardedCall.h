#pragma once
// The one guarded call through which exports run their work: it checks the session handle,
// runs the operation on the caller's thread and turns whatever the operation throws into a
// returned status code, recording the failure in LastError.

#include <exception>
#include <memory>

#include "core/ZoErr.h"
#include "core/ZoErrorMessage.h"
#include "engine/api/SessionRegistry.h"

namespace zolvo {

// Call only from inside a catch block. Applies the four catch arms to the exception in
// flight and returns its code:
//   bare ZoErr e           LastError := {0, "", 0}, returns e
//   ZoErrorMessage m       LastError := m,          returns m.code
//   other std::exception x LastError := {-10004, x.what(), 0}
//   anything else          LastError unchanged,     returns -10004
ZoErr RecordCurrentException() noexcept;

// For the start exports and the few others that take no handle.
template <class Operation>
ZoErr GuardedCallWithoutHandle(Operation&& operation) noexcept {
    try {
        operation();
        return NO_ERROR;
    } catch (...) {
        return RecordCurrentException();
    }
}

// The session of `handle`, leased for the duration of the call; a handle that is not a live
// session is session_handle_invalid with an empty detail.
inline std::shared_ptr<void> LeaseSession(const void* handle) {
    std::shared_ptr<void> session = SessionRegistry::Instance().Lease(handle);
    if (!session) throw ZOception::session_handle_invalid();
    return session;
}

template <class Operation>
ZoErr GuardedCall(const void* handle, Operation&& operation) noexcept {
    return GuardedCallWithoutHandle([&] {
        std::shared_ptr<void> lease = LeaseSession(handle);
        operation();
    });
}

}  // namespace zolvo
