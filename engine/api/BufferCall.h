#pragma once
// How the buffer exports reach a session's image buffer: the guarded call leases the session,
// the session's accessors refuse a session without the buffer the export needs (-5020, or
// -10009 for the main DAQ's own operations), and the buffer's read lock is held for
// the whole body, so that a resize cannot replace the tables or the packet area while the body
// still uses what it found there. Bodies run on the host's thread and report failure by
// throwing.

#include <initializer_list>
#include <mutex>
#include <shared_mutex>

#include "engine/api/SessionCall.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/buffer/ZoImageBuffer.h"

namespace zolvo {

// The buffer's read lock (both buffers have one), else no lock.
std::shared_lock<std::shared_mutex> ReadLockOf(ImageBuffer& buffer);

// body(ImageBuffer&) under the buffer's read lock.
template <class Body>
ZoErr ImageBufferCall(const void* handle, Body&& body) noexcept {
    return GuardedSessionCall(handle, [&](ZoLogger& session) {
        ImageBuffer& buffer = session.GetImageBuffer();
        const std::shared_lock<std::shared_mutex> lock = ReadLockOf(buffer);
        body(buffer);
    });
}

// body(ZoImageBuffer&) under its read lock, for what only the main DAQ buffer serves.
template <class Body>
ZoErr DaqBufferCall(const void* handle, Body&& body) noexcept {
    return GuardedSessionCall(handle, [&](ZoLogger& session) {
        ZoImageBuffer& buffer = session.GetZoImageBuffer();
        const std::shared_lock<std::shared_mutex> lock = buffer.ReadLock();
        body(buffer);
    });
}

// A pointer the host passes for the library to write through.
struct NamedOutput {
    const void* pointer;
    const char* name;
};

// invalid_arguments naming the first null pointer, before anything is written.
void RequireOutputs(std::initializer_list<NamedOutput> outputs);

}  // namespace zolvo
