#include "platform/window/XProcessState.h"

namespace zolvo::platform::window {

std::mutex& XProcessStateMutex() {
    // Never destroyed: render threads and closing connections can outlive static destruction.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

}  // namespace zolvo::platform::window
