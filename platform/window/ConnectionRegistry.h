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

    void Add(_XDisplay* display);
    void Remove(_XDisplay* display);

    // False when `display` is not one of the layer's connections.
    bool RecordError(_XDisplay* display, uint8_t code);
    bool RecordLost(_XDisplay* display);

    bool Lost(_XDisplay* display) const;

    // The first X error code recorded since the last call (0 when none), and forgets it.
    uint8_t TakeError(_XDisplay* display);

private:
    struct Entry {
        _XDisplay* display;
        uint8_t first_error;
        bool lost;
    };
    Entry* Find(_XDisplay* display);
    const Entry* Find(_XDisplay* display) const;

    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

}  // namespace zolvo::platform::window
