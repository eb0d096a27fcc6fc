#pragma once
// Two things of Xlib's are process-wide while the layer's connections are per thread. The
// error handler: Mesa's software driver swaps it for one of its own around a shared-memory
// attach during a buffer swap, then puts back what it found; two threads doing so at once leave
// the driver's in place, which swallows every later error. And libXext's records of each
// connection's extensions: closing a connection frees its records, while a swap on another
// thread reads the record used last without a lock. Buffer swaps, context changes, closing a
// connection and the layer's error checks therefore take this lock in turn. Never held while
// waiting for another thread.

#include <mutex>

namespace zolvo::platform::window {

std::mutex& XProcessStateMutex();

}  // namespace zolvo::platform::window
