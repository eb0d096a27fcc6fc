#pragma once
// One connection of the window layer to the X server, known to the layer's error handlers
// from opening to closing. A connection is used by one thread at a time: the layer's shared
// connection under the layer's lock, a render connection by its render thread (and by the
// host thread that creates its context before that thread starts).

#include <cstdint>
#include <memory>

struct _XDisplay;

namespace zolvo::platform::window {

class XConnection {
public:
    // The server $DISPLAY names; null with last error kNoServer when it cannot be reached.
    static std::unique_ptr<XConnection> Open();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    _XDisplay* Handle() const { return display; }
    int Screen() const;
    uint64_t Root() const;

    // True once the server has gone away; every later request is a no-op.
    bool Lost() const;

    // A round trip, then what went wrong since the last Sync: 0, the number of the first X
    // error, or kConnectionLost. Also sets the calling thread's last error when non-zero.
    uint32_t Sync();
    // Forgets errors recorded so far (those of requests whose outcome no one asks for).
    void Discard();

private:
    explicit XConnection(_XDisplay* display);
    _XDisplay* display;
};

}  // namespace zolvo::platform::window
