/*
 * Keeps a table from handle to session and counts the calls running on each, all under one mutex.
 * Enter and EnterExclusive hand out leases through Grant, and a lease that is released comes back
 * through Leave, which lowers the count. Threads that must wait sleep on one condition variable
 * shared by all sessions, so each wait tests its own entry again after waking. Retire marks the
 * entry as stopping, waits for the count to reach zero and removes it.
 */
#include "engine/api/SessionRegistry.h"

#include <algorithm>
#include <utility>

namespace zolvo {

SessionRegistry& SessionRegistry::Instance() {
    // Never destroyed: no destructor at exit stops a session or frees what its threads use.
    static SessionRegistry* const registry = new SessionRegistry;
    return *registry;
}

void* SessionRegistry::NewHandle() {
    std::lock_guard lock(mutex);
    // Incremented before use, so the first handle is 1 and null is not given out.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(++handles_given));
}

void SessionRegistry::Register(const void* handle, std::shared_ptr<void> session) {
    std::lock_guard lock(mutex);
    Entry entry;
    entry.session = std::move(session);
    live[handle] = std::move(entry);
}

// The caller must hold the mutex. The pointer survives insertions of other sessions, but not the
// erase in Retire.
SessionRegistry::Entry* SessionRegistry::Live(const void* handle) {
    auto found = live.find(handle);
    if (found == live.end() || found->second.stopping) return nullptr;
    return &found->second;
}

SessionRegistry::Entry* SessionRegistry::AwaitTurn(std::unique_lock<std::mutex>& lock, const void* handle) {
    Entry* entry = nullptr;
    changed.wait(lock, [&] {
        // Looked up afresh on each wake, since a stop may have erased the entry while the mutex
        // was released.
        entry = Live(handle);
        return !entry || !entry->exclusive;
    });
    return entry;
}

SessionRegistry::Lease SessionRegistry::Grant(Entry& entry, const void* handle, bool exclusive) {
    // One id is stored per lease, so a nested call lists its thread twice and Unhold takes out
    // just one of them.
    entry.holders.push_back(std::this_thread::get_id());
    ++entry.calls;
    return Lease(this, handle, entry.session, exclusive);
}

bool SessionRegistry::HeldHere(const Entry& entry) {
    return std::find(entry.holders.begin(), entry.holders.end(), std::this_thread::get_id()) != entry.holders.end();
}

void SessionRegistry::Unhold(Entry& entry, std::thread::id holder) noexcept {
    const auto found = std::find(entry.holders.begin(), entry.holders.end(), holder);
    if (found != entry.holders.end()) entry.holders.erase(found);
}

bool SessionRegistry::InsideCall(const void* handle) const {
    std::lock_guard lock(mutex);
    const auto found = live.find(handle);
    return found != live.end() && HeldHere(found->second);
}

SessionRegistry::Lease SessionRegistry::Enter(const void* handle) {
    if (!handle) return {};
    std::unique_lock lock(mutex);
    // A call from inside a call of this thread is part of it: an exclusive call waiting for
    // the outer one must not hold it back.
    Entry* entry = Live(handle);
    // An unknown or stopping handle goes this way too; AwaitTurn then returns null without
    // waiting.
    if (!entry || !HeldHere(*entry)) entry = AwaitTurn(lock, handle);
    if (!entry) return {};
    return Grant(*entry, handle, false);
}

SessionRegistry::Lease SessionRegistry::EnterExclusive(const void* handle) {
    if (!handle) return {};
    std::unique_lock lock(mutex);
    // First in line among exclusive calls, then alone: calls arriving meanwhile wait in Enter.
    Entry* entry = AwaitTurn(lock, handle);
    if (!entry) return {};
    // Claimed before the wait, so new calls from other threads queue up. With two calls in flight
    // the count falls to 0, and the Leave that gets it there wakes this thread.
    entry->exclusive = true;
    changed.wait(lock, [&] {
        entry = Live(handle);
        return !entry || entry->calls == 0;
    });
    if (!entry) {
        // A stop began meanwhile; it owns the session now. Wake the calls held back.
        auto stopping = live.find(handle);
        // Retire waits for this flag to clear as well, and would not finish if it stayed set.
        if (stopping != live.end()) stopping->second.exclusive = false;
        changed.notify_all();
        return {};
    }
    return Grant(*entry, handle, true);
}

std::shared_ptr<void> SessionRegistry::Retire(Lease& lease) {
    std::unique_lock lock(mutex);
    const void* handle = lease.handle;
    auto found = live.find(handle);
    if (found == live.end() || lease.registry != this || found->second.stopping) {
        // Release goes through Leave, which locks the same mutex; still holding it here would
        // deadlock.
        lock.unlock();
        lease.Release();
        return nullptr;
    }
    Entry& entry = found->second;
    entry.stopping = true;
    // Taken out by hand, because the wait below would otherwise wait for this very call. With
    // three calls in flight, the stop's included, 2 are left to end.
    --entry.calls;  // the stop's own lease
    Unhold(entry, lease.holder);
    if (lease.exclusive) entry.exclusive = false;
    // The lease is already counted out, so its destructor must not call Leave again.
    lease.registry = nullptr;
    // Everything waiting on this session learns that it is refused from now on.
    changed.notify_all();
    changed.wait(lock, [&] { return entry.calls == 0 && !entry.exclusive; });
    std::shared_ptr<void> session = std::move(lease.session);
    live.erase(found);
    return session;
}

// Unlike Live, this also returns a session whose stop has begun but which is not yet erased.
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

// The holder is passed in because a lease may be released on another thread than the one that
// entered.
void SessionRegistry::Leave(const void* handle, bool exclusive, std::thread::id holder) noexcept {
    std::lock_guard lock(mutex);
    auto found = live.find(handle);
    if (found == live.end()) return;
    Entry& entry = found->second;
    --entry.calls;
    Unhold(entry, holder);
    if (exclusive) entry.exclusive = false;
    // Someone waits only for an exclusive call or a stop.
    if (exclusive || (entry.calls == 0 && (entry.exclusive || entry.stopping))) changed.notify_all();
}

// The source loses its registry, so only the new lease calls Leave. The holder stays the thread
// that entered.
SessionRegistry::Lease::Lease(Lease&& other) noexcept
    : registry(std::exchange(other.registry, nullptr)),
      handle(other.handle),
      session(std::move(other.session)),
      exclusive(other.exclusive),
      holder(other.holder) {}

SessionRegistry::Lease& SessionRegistry::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Ends the call this lease held before it takes over the other one.
        Release();
        registry = std::exchange(other.registry, nullptr);
        handle = other.handle;
        session = std::move(other.session);
        exclusive = other.exclusive;
        holder = other.holder;
    }
    return *this;
}

void SessionRegistry::Lease::Release() noexcept {
    // Cleared before Leave runs, so releasing twice counts the call out once.
    if (registry) std::exchange(registry, nullptr)->Leave(handle, exclusive, holder);
    session.reset();
}

}  // namespace zolvo
