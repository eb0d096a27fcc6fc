// The LabVIEW run-time stand-in: user events by refnum, deep copies of what is posted, and
// handles whose blocks come uncleared (filled with 0xA5, so a caller that forgets to clear
// one shows it).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "sim/lvrt/LvRuntimeControl.h"

namespace {

constexpr size_t kFlashStringOffset = 16;
constexpr int32_t kNoError = 0;
constexpr int32_t kArgumentError = 1;

// Bytes to copy for each event type. A type not listed counts as carrying no data.
size_t DataBytes(uint32_t type) {
    switch (type) {
        case LVRT_EVENT_U32: return sizeof(uint32_t);
        case LVRT_EVENT_NEW_IMAGE:
        case LVRT_EVENT_FLASH: return 24;
        default: return 0;
    }
}

struct RunTime {
    std::mutex mutex;
    std::condition_variable posted;
    std::map<uint32_t, uint32_t> user_events;  // refnum -> type
    // Incremented before use, so the first refnum is 0x1001. A reset leaves it alone, so refnums
    // from before the reset are not handed out again straight after it.
    uint32_t next_refnum = 0x1000;
    std::vector<LvrtEvent> events;
    // Also the test of whether a handle is known: it is looked up here before it is dereferenced.
    // The size is the one requested, which bounds what may be read from the block.
    std::map<void**, size_t> handles;  // handle -> block size
    LvrtStats stats{};
    uint32_t handle_failures = 0;

    // Caller holds the mutex.
    size_t CountFor(uint32_t refnum) const {
        if (refnum == 0) return events.size();
        return static_cast<size_t>(
            std::count_if(events.begin(), events.end(), [refnum](const LvrtEvent& e) { return e.refnum == refnum; }));
    }

    // The string handle at offset 16 of a flash record, copied into the event. Called with the
    // mutex held; the handle must be one of ours, as LabVIEW would insist.
    void CopyString(LvrtEvent& event) {
        void** handle = nullptr;
        // Copied bytewise, as the record is a plain byte array with no promise of pointer
        // alignment.
        std::memcpy(&handle, event.data + kFlashStringOffset, sizeof(handle));
        // Stays -1 when the handle is unknown or its block is too small to hold a length.
        event.string_length = -1;
        const auto found = handles.find(handle);
        if (found == handles.end() || found->second < sizeof(int32_t)) return;
        const auto* block = static_cast<const uint8_t*>(*handle);
        int32_t length = 0;
        std::memcpy(&length, block, sizeof(length));
        // Set before the size check, so a test can see a bad length. A length of 5 needs 4 + 5 + 1
        // = 10 bytes; with a 9-byte block the event records 5, an empty string and
        // string_terminated 0.
        event.string_length = length;
        // A length that does not fit the block is recorded, and nothing is read past it.
        if (length < 0 || sizeof(int32_t) + static_cast<size_t>(length) + 1 > found->second) return;
        const size_t copied = std::min<size_t>(static_cast<size_t>(length), sizeof(event.string) - 1);
        std::memcpy(event.string, block + sizeof(int32_t), copied);
        event.string[copied] = '\0';
        // Looks behind the full length in the block, not behind the copied part: for 300
        // characters 255 are kept, but the byte at offset 304 is tested.
        event.string_terminated = block[sizeof(int32_t) + static_cast<size_t>(length)] == 0;
    }
};

RunTime& State() {
    static RunTime* state = new RunTime;  // never destroyed: callbacks may post during exit
    return *state;
}

}  // namespace

extern "C" {

LVRT_API int32_t PostLVUserEvent(uint32_t refnum, void* data) {
    RunTime& rt = State();
    {
        std::lock_guard lock(rt.mutex);
        // Counted before the checks, so refused posts are included.
        ++rt.stats.posts;
        const auto found = rt.user_events.find(refnum);
        const uint32_t type = found == rt.user_events.end() ? uint32_t{LVRT_EVENT_VOID} : found->second;
        const size_t bytes = DataBytes(type);
        // An event without data accepts a null pointer; the other types need one that points to
        // their record.
        if (found == rt.user_events.end() || (bytes != 0 && data == nullptr)) {
            ++rt.stats.posts_refused;
            return kArgumentError;
        }
        LvrtEvent event{};
        event.refnum = refnum;
        event.type = type;
        event.data_bytes = static_cast<uint32_t>(bytes);
        event.data_null = data == nullptr;
        if (bytes != 0) std::memcpy(event.data, data, bytes);
        // Reads the handle out of event.data, so it has to come after the copy above. It runs
        // before the post returns, so the caller may dispose of its handle afterwards.
        if (type == LVRT_EVENT_FLASH) rt.CopyString(event);
        rt.events.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    rt.posted.notify_all();
    return kNoError;
}

LVRT_API void** DSNewHandle(size_t size) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    // Injected failures are used up first, one per call: with 2 set, two calls return null and the
    // third allocates.
    if (rt.handle_failures > 0) {
        --rt.handle_failures;
        ++rt.stats.handles_refused;
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure, so at least one byte is asked
    // for. The size recorded is still 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        ++rt.stats.handles_refused;
        return nullptr;
    }
    std::memset(block, 0xA5, size);
    auto** handle = static_cast<void**>(std::malloc(sizeof(void*)));
    if (handle == nullptr) {
        std::free(block);
        ++rt.stats.handles_refused;
        return nullptr;
    }
    *handle = block;
    rt.handles.emplace(handle, size);
    ++rt.stats.handles_created;
    ++rt.stats.handles_live;
    return handle;
}

LVRT_API int32_t DSDisposeHandle(void** handle) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    // Erasing first doubles as the check: an unknown handle, or one already disposed of, is
    // refused without being dereferenced or freed.
    if (rt.handles.erase(handle) == 0) return kArgumentError;
    std::free(*handle);
    std::free(handle);
    ++rt.stats.handles_disposed;
    --rt.stats.handles_live;
    return kNoError;
}

LVRT_API void lvrt_reset(void) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    rt.user_events.clear();
    rt.events.clear();
    // Handles and their blocks outlive a reset, so their count is carried over. Otherwise
    // disposing of them later would take it below zero.
    const int64_t live = rt.stats.handles_live;
    rt.stats = LvrtStats{};
    rt.stats.handles_live = live;
    rt.handle_failures = 0;
}

LVRT_API uint32_t lvrt_create_user_event(LvrtEventType type) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    const uint32_t refnum = ++rt.next_refnum;
    rt.user_events[refnum] = static_cast<uint32_t>(type);
    return refnum;
}

LVRT_API void lvrt_destroy_user_event(uint32_t refnum) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    // Events already recorded for the refnum stay and can still be read.
    rt.user_events.erase(refnum);
}

LVRT_API size_t lvrt_event_count(uint32_t refnum) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    return rt.CountFor(refnum);
}

LVRT_API int lvrt_wait_for_events(uint32_t refnum, size_t count, uint32_t timeout_ms) {
    RunTime& rt = State();
    std::unique_lock lock(rt.mutex);
    // Counts everything recorded since the last reset, not since this call, so it returns at once
    // when enough events are already there.
    return rt.posted.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return rt.CountFor(refnum) >= count; })
               ? 1
               : 0;
}

LVRT_API int lvrt_get_event(uint32_t refnum, size_t index, LvrtEvent* event) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    for (const LvrtEvent& e : rt.events) {
        if (refnum != 0 && e.refnum != refnum) continue;
        // Counts down on matching events only, so index 0 is the first match.
        if (index-- == 0) {
            // With a null target the call just tells whether the event exists.
            if (event) *event = e;
            return 1;
        }
    }
    return 0;
}

LVRT_API LvrtStats lvrt_stats(void) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    return rt.stats;
}

LVRT_API void lvrt_fail_new_handles(uint32_t count) {
    RunTime& rt = State();
    std::lock_guard lock(rt.mutex);
    // Replaces what was left of an earlier count; 0 cancels it.
    rt.handle_failures = count;
}

}  // extern "C"
