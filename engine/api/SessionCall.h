#pragma once
// GuardedCall for exports that work on a session: the operation gets the session, which stays
// whole for the call (a stop waits until the call has returned).

#include "engine/api/GuardedCall.h"
#include "engine/api/ZoLogger.h"

namespace zolvo {

// invalid_arguments when the calling thread runs inside a call on the session of `handle`.
inline void RefuseInsideCall(const void* handle) {
    if (handle && SessionRegistry::Instance().InsideCall(handle))
        throw ZOception::invalid_arguments("This function cannot be called from inside another call on the same session.");
}

template <class Operation>
ZoErr GuardedSessionCall(const void* handle, Operation&& operation) noexcept {
    return GuardedCallWithoutHandle([&] {
        const SessionRegistry::Lease call = LeaseSession(handle);
        operation(*static_cast<ZoLogger*>(call.get()));
    });
}

// For the calls that replace members other calls use (the capture interface, the status
// text): the operation runs alone on the session, after the calls in flight and before any
// that arrive meanwhile. From inside a call on the session (a host's flash callback) it would
// wait for that call, its own: it is refused instead.
template <class Operation>
ZoErr ExclusiveSessionCall(const void* handle, Operation&& operation) noexcept {
    return GuardedCallWithoutHandle([&] {
        RefuseInsideCall(handle);
        const SessionRegistry::Lease call = SessionRegistry::Instance().EnterExclusive(handle);
        if (!call) throw ZOception::session_handle_invalid();
        operation(*static_cast<ZoLogger*>(call.get()));
    });
}

}  // namespace zolvo
