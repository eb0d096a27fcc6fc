#include "engine/api/SessionRegistry.h"

namespace zolvo {

SessionRegistry& SessionRegistry::Instance() {
    static SessionRegistry registry;
    return registry;
}

void SessionRegistry::Register(const void* handle) {
    std::lock_guard lock(mutex);
    live.insert(handle);
}

void SessionRegistry::Unregister(const void* handle) {
    std::lock_guard lock(mutex);
    live.erase(handle);
}

bool SessionRegistry::Contains(const void* handle) const {
    if (!handle) return false;
    std::lock_guard lock(mutex);
    return live.count(handle) != 0;
}

}  // namespace zolvo
