#pragma once
// A session's display: its DisplayManager once the first zoSetupDisplay has made one, the
// window lookup of every display export and display-mode request, and the display side of
// the image buffer's requests (DisplayPort). Lives as long as the session object; the
// session's stop closes it.
//
// Host threads call in concurrently. Each call that uses the manager holds a use of it
// (counted under `mutex`), and Close waits until no use is left before it destroys the
// manager, so no call ever finds a window destroyed under it; once closing, new uses are
// refused with DISPLAY_NOT_SETUP. Set-ups are serialised by setup_mutex; display-only
// requests take the staging buffer one at a time (staging_mutex), from conversion to upload.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "display/DisplayTypes.h"
#include "engine/buffer/DisplayPort.h"
#include "platform/window/WindowLayer.h"

namespace zolvo {

class DisplayManager;
class DisplayWindow;
class ZoLogger;

class SessionDisplay final : public DisplayPort {
public:
    explicit SessionDisplay(ZoLogger* session);
    ~SessionDisplay();
    SessionDisplay(const SessionDisplay&) = delete;
    SessionDisplay& operator=(const SessionDisplay&) = delete;

    // zoSetupDisplay: the first call creates the manager with window 1, every later one adds
    // a window. A failed first call leaves the session without a manager.
    void Setup(platform::window::WindowHandle parent, uint8_t style, WindowRect rect);
    // DISPLAY_NOT_SETUP without a manager.
    uint32_t CountWindows();

    // Runs operation(DisplayWindow&) on window `number` while the display stays in place.
    // The lookup: -10007 below 1 (also without a manager), DISPLAY_NOT_SETUP without a
    // manager, WINDOW_NOT_SETUP above the number of windows.
    template <class Operation>
    void WithWindow(int32_t number, Operation&& operation) {
        RequireWindowNumber(number);
        Use use(*this);
        operation(use.Window(number));
    }

    // The session's stop: waits for calls still using the display, then destroys the manager
    // (every render thread joined, every window destroyed). Later calls get -8013.
    void Close();

    StagingArea LeaseStaging() override;
    void Show(const BaseImage& image, int32_t window_number) override;

private:
    // One call's use of the manager.
    class Use {
    public:
        explicit Use(SessionDisplay& display);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        DisplayManager& Manager() const { return *manager; }
        DisplayWindow& Window(int32_t number) const;

    private:
        SessionDisplay& display;
        DisplayManager* manager;
    };

    static void RequireWindowNumber(int32_t number);

    ZoLogger* const session;
    std::mutex setup_mutex;
    std::mutex staging_mutex;
    std::mutex mutex;  // guards display_manager, uses and closing
    std::condition_variable idle;
    int uses = 0;
    bool closing = false;
    std::unique_ptr<DisplayManager> display_manager;
};

}  // namespace zolvo
