#include "engine/api/SessionRegistry.h"

#include <utility>

namespace zolvo {

SessionRegistry& SessionRegistry::Instance() {
    // Never destroyed: no destructor at exit stops a session or frees what its threads use.
    static SessionRegistry* const registry = new SessionRegistry;
    return *registry;
}

void* SessionRegistry::NewHandle() {
    std::lock_guard lock(mutex);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(++handles_given));
}

void SessionRegistry::Register(const void* handle, std::shared_ptr<void> session) {
    std::lock_guard lock(mutex);
    live[handle] = Entry{std::move(session)};
}

SessionRegistry::Entry* SessionRegistry::Live(const void* handle) {
    auto found = live.find(handle);
    if (found == live.end() || found->second.stopping) return nullptr;
    return &found->second;
}

SessionRegistry::Entry* SessionRegistry::AwaitTurn(std::unique_lock<std::mutex>& lock, const void* handle) {
    Entry* entry = nullptr;
    changed.wait(lock, [&] {
        entry = Live(handle);
        return !entry || !entry->exclusive;
    });
    return entry;
}

SessionRegistry::Lease SessionRegistry::Enter(const void* handle) {
    if (!handle) return {};
    std::unique_lock lock(mutex);
    Entry* entry = AwaitTurn(lock, handle);
    if (!entry) return {};
    ++entry->calls;
    return Lease(this, handle, entry->session, false);
}

SessionRegistry::Lease SessionRegistry::EnterExclusive(const void* handle) {
    if (!handle) return {};
    std::unique_lock lock(mutex);
    // First in line among exclusive calls, then alone: calls arriving meanwhile wait in Enter.
    Entry* entry = AwaitTurn(lock, handle);
    if (!entry) return {};
    entry->exclusive = true;
    changed.wait(lock, [&] {
        entry = Live(handle);
        return !entry || entry->calls == 0;
    });
    if (!entry) {
        // A stop began meanwhile; it owns the session now. Wake the calls held back.
        auto stopping = live.find(handle);
        if (stopping != live.end()) stopping->second.exclusive = false;
        changed.notify_all();
        return {};
    }
    ++entry->calls;
    return Lease(this, handle, entry->session, true);
}

std::shared_ptr<void> SessionRegistry::Retire(Lease& lease) {
    std::unique_lock lock(mutex);
    const void* handle = lease.handle;
    auto found = live.find(handle);
    if (found == live.end() || lease.registry != this || found->second.stopping) {
        lock.unlock();
        lease.Release();
        return nullptr;
    }
    Entry& entry = found->second;
    entry.stopping = true;
    --entry.calls;  // the stop's own lease
    if (lease.exclusive) entry.exclusive = false;
    lease.registry = nullptr;
    // Everything waiting on this session learns that it is refused from now on.
    changed.notify_all();
    changed.wait(lock, [&] { return entry.calls == 0 && !entry.exclusive; });
    std::shared_ptr<void> session = std::move(lease.session);
    live.erase(found);
    return session;
}

std::shared_ptr<void> SessionRegistry::Find(const void* handle) const {
    std::lock_guard lock(mutex);
    auto found = live.find(handle);
    return found == live.end() ? nullptr : found->second.session;
}

SessionRegistry::HandleState SessionRegistry::StateOf(const void* handle) const {
    std::lock_guard lock(mutex);
    auto found = live.find(handle);
    if (found == live.end()) return {};
    const Entry& entry = found->second;
    return {true, entry.calls, entry.exclusive, entry.stopping};
}

void SessionRegistry::Leave(const void* handle, bool exclusive) noexcept {
    std::lock_guard lock(mutex);
    auto found = live.find(handle);
    if (found == live.end()) return;
    Entry& entry = found->second;
    --entry.calls;
    if (exclusive) entry.exclusive = false;
    // Someone waits only for an exclusive call or a stop.
    if (exclusive || (entry.calls == 0 && (entry.exclusive || entry.stopping))) changed.notify_all();
}

SessionRegistry::Lease::Lease(Lease&& other) noexcept
    : registry(std::exchange(other.registry, nullptr)),
      handle(other.handle),
      session(std::move(other.session)),
      exclusive(other.exclusive) {}

SessionRegistry::Lease& SessionRegistry::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        Release();
        registry = std::exchange(other.registry, nullptr);
        handle = other.handle;
        session = std::move(other.session);
        exclusive = other.exclusive;
    }
    return *this;
}

void SessionRegistry::Lease::Release() noexcept {
    if (registry) std::exchange(registry, nullptr)->Leave(handle, exclusive);
    session.reset();
}

}  // namespace zolvo
