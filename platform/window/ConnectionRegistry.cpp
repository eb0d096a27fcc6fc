/*
 * Keeps a record for each added X connection, where error handlers note failures for later calls
 * to collect. Add starts a clean record and Remove ends it; in between, RecordError and RecordLost
 * write to it, and TakeError and Lost read it. These methods lock the mutex themselves, so none
 * may be called with it held.
 */
#include "platform/window/ConnectionRegistry.h"

#include <algorithm>

namespace zolvo::platform::window {

ConnectionRegistry& ConnectionRegistry::Instance() {
    // Never destroyed: the error handlers may run during static destruction.
    static ConnectionRegistry* registry = new ConnectionRegistry;
    return *registry;
}

// The caller must hold the mutex for as long as it uses the pointer, because Add and Remove can
// move the entries.
ConnectionRegistry::Entry* ConnectionRegistry::Find(_XDisplay* display) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.display == display; });
    return it == entries.end() ? nullptr : &*it;
}

const ConnectionRegistry::Entry* ConnectionRegistry::Find(_XDisplay* display) const {
    return const_cast<ConnectionRegistry*>(this)->Find(display);
}

void ConnectionRegistry::Add(_XDisplay* display) {
    std::lock_guard lock(mutex);
    entries.push_back({display, 0, false});
}

void ConnectionRegistry::Remove(_XDisplay* display) {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [&](const Entry& e) { return e.display == display; });
}

bool ConnectionRegistry::RecordError(_XDisplay* display, uint8_t code) {
    std::lock_guard lock(mutex);
    Entry* entry = Find(display);
    if (!entry) return false;
    // Zero means no error yet, so later codes never replace the first: after 8 and then 3,
    // TakeError returns 8, then 0.
    if (entry->first_error == 0) entry->first_error = code;
    return true;
}

bool ConnectionRegistry::RecordLost(_XDisplay* display) {
    std::lock_guard lock(mutex);
    Entry* entry = Find(display);
    if (!entry) return false;
    // Stays set until Remove; reading it through Lost does not clear it.
    entry->lost = true;
    return true;
}

bool ConnectionRegistry::Lost(_XDisplay* display) const {
    std::lock_guard lock(mutex);
    const Entry* entry = Find(display);
    return entry && entry->lost;
}

uint8_t ConnectionRegistry::TakeError(_XDisplay* display) {
    std::lock_guard lock(mutex);
    Entry* entry = Find(display);
    if (!entry) return 0;
    const uint8_t code = entry->first_error;
    entry->first_error = 0;
    return code;
}

}  // namespace zolvo::platform::window
