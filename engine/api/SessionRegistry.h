#pragma once
// The live sessions by handle. A handle that was never returned by a start export, or whose
// session has stopped, is not here and is refused like a null one. A call holds a lease on
// its session while it runs, so the object outlives the call even if a stop removes it.

#include <memory>
#include <mutex>
#include <unordered_map>

namespace zolvo {

class SessionRegistry {
public:
    static SessionRegistry& Instance();

    // Keyed by the object's address, which is the handle the host gets.
    void Register(std::shared_ptr<void> session);
    // Null when `handle` is not a live session.
    std::shared_ptr<void> Lease(const void* handle) const;
    // Takes the session out; later calls with the handle are refused.
    std::shared_ptr<void> Remove(const void* handle);
    bool Contains(const void* handle) const { return Lease(handle) != nullptr; }

private:
    mutable std::mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<void>> live;
};

}  // namespace zolvo
