#include "engine/api/SessionRegistry.h"

namespace zolvo {

SessionRegistry& SessionRegistry::Instance() {
    static SessionRegistry registry;
    return registry;
}

void SessionRegistry::Register(std::shared_ptr<void> session) {
    std::lock_guard lock(mutex);
    const void* key = session.get();
    live[key] = std::move(session);
}

std::shared_ptr<void> SessionRegistry::Lease(const void* handle) const {
    if (!handle) return nullptr;
    std::lock_guard lock(mutex);
    auto found = live.find(handle);
    return found == live.end() ? nullptr : found->second;
}

std::shared_ptr<void> SessionRegistry::Remove(const void* handle) {
    std::lock_guard lock(mutex);
    auto found = live.find(handle);
    if (found == live.end()) return nullptr;
    std::shared_ptr<void> session = std::move(found->second);
    live.erase(found);
    return session;
}

}  // namespace zolvo
