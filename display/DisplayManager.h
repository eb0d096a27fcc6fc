#pragma once
// The display of one session: its window class registration, its windows (window number n is
// element n - 1; the list only grows) and the staging buffer that display-only requests
// convert into. Created by the session's first zoSetupDisplay with window 1.
//
// Windows are added on the host thread that sets them up; lookups come from any host thread,
// so the list is guarded by windows_mutex (held only to read or append the list; the windows
// themselves never move). Destruction ends every render thread first, then releases the
// staging buffer (a queued image may still be read from it until then), then the class.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "display/DisplayTypes.h"
#include "engine/buffer/AlignedZeroBuffer.h"
#include "platform/window/WindowLayer.h"

namespace zolvo {

class DisplayWindow;
class ZoLogger;

class DisplayManager {
public:
    static constexpr size_t kStagingBytes = 40'960'000;

    // Throws OPENGL_MODULE_HANDLE_FAILED, OPENGL_WINDOW_CLASS_FAILED (no X server among the
    // causes), the allocator's failure or what creating window 1 throws; a failed
    // construction leaves nothing registered and nothing allocated.
    DisplayManager(ZoLogger* session, platform::window::WindowHandle parent, uint8_t style, WindowRect rect);
    ~DisplayManager();
    DisplayManager(const DisplayManager&) = delete;
    DisplayManager& operator=(const DisplayManager&) = delete;

    // One more window; the windows there are stay untouched when it fails.
    void AddWindow(platform::window::WindowHandle parent, uint8_t style, WindowRect rect);
    uint32_t WindowCount() const;
    // Window `number` (1-based), null above the count.
    DisplayWindow* Window(int32_t number) const;

    uint8_t* Staging() const { return staging.data(); }
    uint64_t StagingBytes() const { return staging.size(); }

private:
    // The class "OCT Image", shared by every session: one registered by another session is
    // used as it is, and unregistering fails quietly while its windows exist.
    class ClassRegistration {
    public:
        ClassRegistration();
        ~ClassRegistration();
        ClassRegistration(const ClassRegistration&) = delete;
        ClassRegistration& operator=(const ClassRegistration&) = delete;
    };

    ZoLogger* const session;
    const void* module;
    ClassRegistration window_class;
    AlignedZeroBuffer staging;
    mutable std::mutex windows_mutex;
    std::vector<std::unique_ptr<DisplayWindow>> windows;
};

}  // namespace zolvo
