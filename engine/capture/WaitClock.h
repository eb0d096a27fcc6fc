#pragma once
// How the board's sequences wait: the pause before the register enable is cleared, the
// settling times of imaging control, and the flash's status polls and its reset and erase
// retries. Every one of those waits goes through the board's WaitClock, so that a test can put
// in place a clock that records each wait instead of sleeping (an erase that never ends is
// then seen to give up after its 59 waits of 3 seconds without taking three minutes).
// A clock is called from whichever host thread runs the sequence.

#include <chrono>

namespace zolvo {

class WaitClock {
public:
    virtual ~WaitClock();
    virtual void Sleep(std::chrono::microseconds duration) = 0;

    // The system's: the calling thread sleeps for the duration.
    static WaitClock& System();
};

}  // namespace zolvo
