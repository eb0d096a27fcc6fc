#pragma once
// The live sessions by handle, and the calls running on each.
//
// A handle is a number the registry gives out once and never again in the process, not the
// session's address: a handle of a stopped session stays unknown even when a later session
// lands at the same address. A handle that was never given out, or whose session's stop has
// begun, is refused like a null one.
//
// Every export that works on a session runs as a call: it enters the session (Enter) and
// holds the lease until it returns. A stop (Retire) first refuses new calls, then waits for
// the calls in flight to end, and only then hands the session over for its teardown, so no
// call ever sees a member the stop is releasing. Calls that replace what other calls use
// (EnterExclusive) wait until no other call runs and hold later ones back until they end.
// Leases never nest in the library: an export does not call another export while it holds
// one. A host's code can run inside a call, though (the flash callback runs inside the flash
// export, on the caller's thread), and may call an export there: such a nested call enters
// at once, without waiting behind an exclusive call that itself waits for the outer call;
// an exclusive call or a stop from there would wait for its own thread, so callers refuse it
// (InsideCall). Nor may a call wait for the session's callback thread: a callback may itself
// be waiting to enter a call behind an exclusive one, which waits for the calls in flight.
//
// The registry lives as long as the process and is never destroyed: a session still open
// when the process exits is not stopped, its threads run on until the process ends, and
// nothing they use goes away under them (whichever thread called exit(), a callback's
// included).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zolvo {

class SessionRegistry {
public:
    // One call on a session: the session stays in one piece while the lease is held. Empty
    // when the handle was refused.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { Release(); }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        void* get() const { return session.get(); }
        explicit operator bool() const { return session != nullptr; }

    private:
        friend class SessionRegistry;
        Lease(SessionRegistry* registry, const void* handle, std::shared_ptr<void> session, bool exclusive)
            : registry(registry), handle(handle), session(std::move(session)), exclusive(exclusive) {}
        void Release() noexcept;

        SessionRegistry* registry = nullptr;  // null once released or retired
        const void* handle = nullptr;
        std::shared_ptr<void> session;
        bool exclusive = false;
        std::thread::id holder = std::this_thread::get_id();  // the thread that entered
    };

    static SessionRegistry& Instance();

    // A handle no session had before in this process; never null.
    void* NewHandle();
    // Makes `session` reachable through `handle`, which NewHandle gave out.
    void Register(const void* handle, std::shared_ptr<void> session);

    // A call on the session of `handle`; waits while an exclusive call runs, unless the
    // calling thread is inside a call on the session already. Empty when the handle is no
    // live session or its stop has begun.
    Lease Enter(const void* handle);
    // A call that runs alone: waits until the calls in flight have ended; later calls wait
    // until it ends. Empty like Enter, also when a stop begins while it waits.
    Lease EnterExclusive(const void* handle);
    // For the stop, with the stop's own lease: refuses every later call with the handle,
    // waits until the other calls in flight have ended and takes the session out of the
    // registry. Returns the session for its teardown, or null when another stop began first
    // (the lease is then released).
    std::shared_ptr<void> Retire(Lease& lease);

    // Whether the calling thread holds a lease on `handle` now: it runs inside a call on it.
    bool InsideCall(const void* handle) const;

    // The session object of a live handle, without entering a call (diagnostics and tests).
    std::shared_ptr<void> Find(const void* handle) const;
    // What the registry holds for a handle now (diagnostics and tests).
    struct HandleState {
        bool known = false;
        uint32_t calls = 0;
        bool exclusive = false;
        bool stopping = false;
    };
    HandleState StateOf(const void* handle) const;

private:
    struct Entry {
        std::shared_ptr<void> session;
        uint32_t calls = 0;      // leases held, an exclusive one included
        bool exclusive = false;  // an exclusive call runs or waits for the others to end
        bool stopping = false;
        std::vector<std::thread::id> holders;  // the thread of each lease held
    };
    using Map = std::unordered_map<const void*, Entry>;

    SessionRegistry() = default;
    // The live entry of `handle`, or null when it is unknown or stopping.
    Entry* Live(const void* handle);
    // Waits while an exclusive call runs or waits on `handle`; then as Live.
    Entry* AwaitTurn(std::unique_lock<std::mutex>& lock, const void* handle);
    // Counts a lease of the calling thread on `entry`.
    Lease Grant(Entry& entry, const void* handle, bool exclusive);
    static void Unhold(Entry& entry, std::thread::id holder) noexcept;
    // Whether the calling thread holds a lease on `entry`.
    static bool HeldHere(const Entry& entry);
    void Leave(const void* handle, bool exclusive, std::thread::id holder) noexcept;

    mutable std::mutex mutex;
    std::condition_variable changed;  // calls ended, an exclusive call ended or a stop began
    Map live;
    uint64_t handles_given = 0;
};

}  // namespace zolvo
