#pragma once
// The binding of the LabVIEW run time, which the LabVIEW adapters of the host callbacks and of
// the scanner post their user events through. The run time is not linked: its entry points
// are looked up when an adapter first posts, in the module the host named (SetLVRTModule) or,
// without one, in the process itself and then in the run-time library loaded by name. So an
// adapter that never fires needs no run time, and without one an adapter posts nothing.
//
// Any thread may post; the entry points found are kept under a small lock and called with it
// released. Naming another module makes the next post look them up again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace zolvo {

class LibraryHandle;

// The run time's entry points, as the library calls them.
struct LabVIEWEntryPoints {
    using PostLVUserEventFn = int32_t(uint32_t refnum, void* data);
    using DSNewHandleFn = void**(size_t bytes);
    using DSDisposeHandleFn = int32_t(void** handle);

    PostLVUserEventFn* post_user_event = nullptr;
    DSNewHandleFn* new_handle = nullptr;
    DSDisposeHandleFn* dispose_handle = nullptr;  // optional: without it handles are left to LabVIEW
};

// A LabVIEW string handle made for one event: its block holds the length n as an int32, the n
// characters and a NUL. Released through the run time when it goes.
class LabVIEWString {
public:
    LabVIEWString() = default;
    LabVIEWString(void** handle, LabVIEWEntryPoints::DSDisposeHandleFn* dispose) : handle(handle), dispose(dispose) {}
    ~LabVIEWString();
    LabVIEWString(LabVIEWString&& other) noexcept;
    LabVIEWString& operator=(LabVIEWString&&) = delete;
    LabVIEWString(const LabVIEWString&) = delete;
    LabVIEWString& operator=(const LabVIEWString&) = delete;

    void** Get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    void** handle = nullptr;
    LabVIEWEntryPoints::DSDisposeHandleFn* dispose = nullptr;
};

class LabVIEWRuntime {
public:
    // The one binding of the process.
    static LabVIEWRuntime& Instance();

    // The module to look the entry points up in (a dlopen handle the host keeps loaded), or
    // null for the process and the run-time library by name.
    void SetModule(void* module) noexcept;

    // Posts `data` to the user event `refnum` (LabVIEW copies it); false when no run time
    // was found or it refused the event.
    bool PostUserEvent(uint32_t refnum, void* data) noexcept;

    // A string handle holding `text`; empty when there is no run time or it gave no handle.
    LabVIEWString NewString(std::string_view text) noexcept;

private:
    LabVIEWRuntime() = default;
    LabVIEWEntryPoints EntryPoints() noexcept;
    void Resolve() noexcept;
    void* ModuleToSearch() noexcept;

    std::mutex mutex;
    void* named_module = nullptr;  // SetLVRTModule's; not owned
    bool resolved = false;         // looked up since the module was last named
    LabVIEWEntryPoints entry_points;
    // The run-time library loaded by name; kept loaded for the life of the process, since a
    // callback thread may still be inside it when a session goes.
    LibraryHandle* library_by_name = nullptr;
};

}  // namespace zolvo
