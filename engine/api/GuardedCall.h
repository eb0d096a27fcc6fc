#pragma once
// The one guarded call through which exports run their work: it checks the session handle,
// runs the operation on the caller's thread and turns whatever the operation throws into a
// returned status code, recording the failure in LastError.

#include <exception>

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

// The session of `handle`, entered as a call for as long as the lease is held (a stop waits
// for it); a handle that is not a live session, or whose stop has begun, is
// session_handle_invalid with an empty detail.
inline SessionRegistry::Lease LeaseSession(const void* handle) {
    SessionRegistry::Lease call = SessionRegistry::Instance().Enter(handle);
    if (!call) throw ZOception::session_handle_invalid();
    return call;
}

template <class Operation>
ZoErr GuardedCall(const void* handle, Operation&& operation) noexcept {
    return GuardedCallWithoutHandle([&] {
        const SessionRegistry::Lease call = LeaseSession(handle);
        operation();
    });
}

}  // namespace zolvo
