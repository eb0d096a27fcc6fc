/*
 * Keeps a session's DisplayManager alive while requests work with it. A request holds a Use, which
 * raises a count under the mutex; Close turns new ones away, waits for the count to reach zero and
 * then destroys the manager. Setup creates the manager with its first window or adds a window to
 * it.
 */
#include "display/SessionDisplay.h"

#include "core/ZoErrorMessage.h"
#include "display/DisplayManager.h"
#include "display/DisplayWindow.h"
#include "display/ImageDisplay.h"

namespace zolvo {

SessionDisplay::SessionDisplay(ZoLogger* session) : session(session) {}

SessionDisplay::~SessionDisplay() { Close(); }

SessionDisplay::Use::Use(SessionDisplay& display) : display(display) {
    std::lock_guard lock(display.mutex);
    if (!display.display_manager || display.closing) throw DISPLAY_NOT_SETUP;
    manager = display.display_manager.get();
    ++display.uses;
}

SessionDisplay::Use::~Use() {
    {
        std::lock_guard lock(display.mutex);
        --display.uses;
    }
    display.idle.notify_all();
}

DisplayWindow& SessionDisplay::Use::Window(int32_t number) const {
    DisplayWindow* window = manager->Window(number);
    if (!window) throw ZOception::window_not_setup();
    return *window;
}

void SessionDisplay::RequireWindowNumber(int32_t number) {
    if (number < 1) throw ZOception::invalid_arguments();
}

void SessionDisplay::Setup(platform::window::WindowHandle parent, uint8_t style, WindowRect rect) {
    // Stops two first calls from each building a manager. `mutex` itself is free during
    // construction, so Close and other requests are not held up by it.
    std::lock_guard setup(setup_mutex);
    bool first = false;
    {
        std::lock_guard lock(mutex);
        if (closing) throw DISPLAY_NOT_SETUP;
        first = !display_manager;
    }
    if (!first) {
        // Tests `closing` again, since Close may have begun after the check above, and then keeps
        // the manager in place during AddWindow.
        Use use(*this);
        use.Manager().AddWindow(parent, style, rect);
        return;
    }
    auto manager = std::make_unique<DisplayManager>(session, parent, style, rect);
    std::unique_lock lock(mutex);
    // Close may have run while the first window was being built; it found no manager then, so this
    // one must not be installed.
    if (closing) {
        lock.unlock();
        throw DISPLAY_NOT_SETUP;  // `manager` goes with its windows
    }
    display_manager = std::move(manager);
}

uint32_t SessionDisplay::CountWindows() {
    Use use(*this);
    return use.Manager().WindowCount();
}

void SessionDisplay::Close() {
    std::unique_ptr<DisplayManager> manager;
    {
        std::unique_lock lock(mutex);
        // Set before the wait so that the count can only fall. It is never cleared, so a later
        // Setup is refused as well.
        closing = true;
        idle.wait(lock, [this] { return uses == 0; });
        manager = std::move(display_manager);
    }
    // Runs without the mutex, as ending the render threads can take time. A second Close, such as
    // the destructor's, finds null here and does nothing.
    manager.reset();
}

StagingArea SessionDisplay::LeaseStaging() {
    // The use first: a request waiting for the buffer keeps the display in place too.
    struct Lease {
        explicit Lease(SessionDisplay& display) : use(display), staging(display.staging_mutex) {}
        // Declared before the lock so that it is destroyed after it: the buffer is unlocked before
        // the display may go.
        Use use;
        std::unique_lock<std::mutex> staging;
    };
    auto lease = std::make_shared<Lease>(*this);
    return {lease->use.Manager().Staging(), lease->use.Manager().StagingBytes(), lease};
}

void SessionDisplay::Show(const BaseImage& image, int32_t window_number) {
    WithWindow(window_number, [&](DisplayWindow& window) { Display(image, window); });
}

}  // namespace zolvo
