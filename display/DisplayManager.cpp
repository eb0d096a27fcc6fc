/*
 * Builds and tears down one session's set of display windows. Construction finds the module,
 * registers the window class, allocates the staging buffer and then opens window 1, so a failure
 * at one step unwinds the earlier ones through their destructors. Later windows are appended to
 * the list, and lookups turn a 1-based number into an element under the list's mutex.
 */
#include "display/DisplayManager.h"

#include <string>

#include "core/SharedDefinitions.h"
#include "core/Win32ErrorText.h"
#include "core/ZoErrorMessage.h"
#include "display/DisplayWindow.h"
#include "platform/DynamicLibrary.h"
#include "platform/window/XErrors.h"

namespace zolvo {

namespace pw = platform::window;

namespace {

const void* OwnModule() {
    const void* module = platform::ModuleContaining(reinterpret_cast<const void*>(&OwnModule));
    if (!module) throw ZoErrorMessage(OPENGL_MODULE_HANDLE_FAILED, GetWin32ErrorText(pw::kModuleNotFound));
    return module;
}

}  // namespace

DisplayManager::ClassRegistration::ClassRegistration() {
    if (!pw::RegisterWindowClass(std::string(DefaultWindowTitle)) && pw::GetLastError() != pw::kClassExists)
        throw ZoErrorMessage(OPENGL_WINDOW_CLASS_FAILED, GetWin32ErrorText(pw::GetLastError()));
}

DisplayManager::ClassRegistration::~ClassRegistration() {
    // Fails while another session's windows use the class; the class then stays.
    pw::UnregisterWindowClass(std::string(DefaultWindowTitle));
}

DisplayManager::DisplayManager(ZoLogger* session, pw::WindowHandle parent, uint8_t style, WindowRect rect)
    : session(session), module(OwnModule()), staging(kStagingBytes, 64) {
    // Comes last because window creation needs the registered class and the module. If it throws,
    // the members are destroyed but the body of ~DisplayManager does not run.
    AddWindow(parent, style, rect);
}

DisplayManager::~DisplayManager() {
    // In list order, before the staging buffer goes: a render thread may still read from it.
    for (auto& window : windows) window.reset();
    windows.clear();
}

void DisplayManager::AddWindow(pw::WindowHandle parent, uint8_t style, WindowRect rect) {
    // Built before the lock is taken: lookups are not held up by the native calls, and a throw
    // leaves the list as it was.
    auto window = std::make_unique<DisplayWindow>(module, parent, session, style, rect);
    std::lock_guard lock(windows_mutex);
    windows.push_back(std::move(window));
}

uint32_t DisplayManager::WindowCount() const {
    std::lock_guard lock(windows_mutex);
    return static_cast<uint32_t>(windows.size());
}

DisplayWindow* DisplayManager::Window(int32_t number) const {
    std::lock_guard lock(windows_mutex);
    // With two windows, 1 gives element 0 and 3 gives null. Zero and negative numbers must be
    // caught before the cast: 0 would pass the size test and then index below the first element.
    if (number < 1 || static_cast<size_t>(number) > windows.size()) return nullptr;
    return windows[static_cast<size_t>(number) - 1].get();
}

}  // namespace zolvo
