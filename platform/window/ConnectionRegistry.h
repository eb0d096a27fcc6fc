#pragma once
// The layer's open connections and what went wrong on each, as the error handlers record it.
// The handlers run inside Xlib on whichever thread met the error; the registry's mutex is
// never held while Xlib is called, so a handler can always take it.

#include <cstdint>
#include <mutex>
#include <vector>

struct _XDisplay;

namespace zolvo::platform::window {

class ConnectionRegistry {
public:
    static ConnectionRegistry& Instance();

    // Add gives the entry's ticket, which Remove takes back. A connection closed on one thread
    // can have its address given to one opened on another before its entry goes: then the
    // entry is the new connection's, and the old ticket removes nothing.
    uint64_t Add(_XDisplay* display);
    void Remove(_XDisplay* display, uint64_t ticket);

    // False when `display` is not one of the layer's connections.
    bool RecordError(_XDisplay* display, uint8_t code);
    bool RecordLost(_XDisplay* display);

    bool Lost(_XDisplay* display) const;

    // The first X error code recorded since the last call (0 when none), and forgets it.
    uint8_t TakeError(_XDisplay* display);

private:
    struct Entry {
        _XDisplay* display;
        uint64_t ticket;
        uint8_t first_error;
        bool lost;
    };
    Entry* Find(_XDisplay* display);
    const Entry* Find(_XDisplay* display) const;

    mutable std::mutex mutex;
    std::vector<Entry> entries;
    uint64_t last_ticket = 0;
};

}  // namespace zolvo::platform::window
