#pragma once
// The set of live session handles. A handle that was never returned by a start export, or
// whose session has stopped, is not in it and is refused like a null one.

#include <mutex>
#include <unordered_set>

namespace zolvo {

class SessionRegistry {
public:
    static SessionRegistry& Instance();

    void Register(const void* handle);
    void Unregister(const void* handle);
    bool Contains(const void* handle) const;

private:
    mutable std::mutex mutex;
    std::unordered_set<const void*> live;
};

}  // namespace zolvo
