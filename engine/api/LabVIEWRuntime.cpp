/*
 * Looks up three LabVIEW run-time entry points on demand and uses them to post user events and
 * build string handles. PostUserEvent and NewString each take a copy of the cached pointers from
 * EntryPoints, which has Resolve fill them under the mutex when they are not yet looked up.
 * ModuleToSearch decides where Resolve looks, and SetModule drops the cached result so that the
 * next use searches again.
 */
#include "engine/api/LabVIEWRuntime.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/LibraryHandle.h"
#include "platform/DynamicLibrary.h"

namespace zolvo {
namespace {

constexpr const char* kRuntimeLibrary = "lvrt.dll";

// A null module selects the symbols of the process itself; it does not mean that a load failed.
template <class Fn>
Fn* Lookup(void* module, const char* name) {
    void* entry = module ? platform::FindSymbol(module, name) : platform::FindProcessSymbol(name);
    return reinterpret_cast<Fn*>(entry);
}

}  // namespace

LabVIEWString::~LabVIEWString() {
    if (handle && dispose) dispose(handle);
}

// Only the handle has to be cleared in the source: the destructor disposes nothing without one.
LabVIEWString::LabVIEWString(LabVIEWString&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), dispose(other.dispose) {}

LabVIEWRuntime& LabVIEWRuntime::Instance() {
    static LabVIEWRuntime* runtime = new LabVIEWRuntime;  // never destroyed: see library_by_name
    return *runtime;
}

void LabVIEWRuntime::SetModule(void* module) noexcept {
    std::lock_guard lock(mutex);
    named_module = module;
    resolved = false;
    entry_points = {};
}

void* LabVIEWRuntime::ModuleToSearch() noexcept {
    if (named_module) return named_module;
    // A LabVIEW process has the run time loaded already.
    if (platform::FindProcessSymbol("PostLVUserEvent")) return nullptr;
    // SetModule leaves this pointer alone, so a later resolve reuses the loaded library. After a
    // failed load it is still null, and the next resolve tries again.
    if (!library_by_name) {
        try {
            library_by_name = new LibraryHandle(kRuntimeLibrary, UNKNOWN_ERROR, UNKNOWN_ERROR);
        } catch (...) {
            // No run time anywhere: the adapters post nothing.
            return nullptr;
        }
    }
    return library_by_name->module();
}

void LabVIEWRuntime::Resolve() noexcept {
    void* module = ModuleToSearch();
    using E = LabVIEWEntryPoints;
    entry_points.post_user_event = Lookup<E::PostLVUserEventFn>(module, "PostLVUserEvent");
    entry_points.new_handle = Lookup<E::DSNewHandleFn>(module, "DSNewHandle");
    entry_points.dispose_handle = Lookup<E::DSDisposeHandleFn>(module, "DSDisposeHandle");
    // Set even when the pointers came out null, so a failed search is not repeated on every post.
    resolved = true;
}

LabVIEWEntryPoints LabVIEWRuntime::EntryPoints() noexcept {
    std::lock_guard lock(mutex);
    if (!resolved) Resolve();
    return entry_points;
}

bool LabVIEWRuntime::PostUserEvent(uint32_t refnum, void* data) noexcept {
    const LabVIEWEntryPoints entries = EntryPoints();
    return entries.post_user_event && entries.post_user_event(refnum, data) == 0;
}

LabVIEWString LabVIEWRuntime::NewString(std::string_view text) noexcept {
    const LabVIEWEntryPoints entries = EntryPoints();
    if (!entries.new_handle) return {};
    // The length travels as an int32.
    const size_t length = std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max() - 5);
    void** handle = entries.new_handle(length + 5);
    if (!handle) return {};
    // Owns the handle from here on, so the return for a null block below disposes it too.
    LabVIEWString string(handle, entries.dispose_handle);
    if (!*handle) return {};
    auto* block = static_cast<uint8_t*>(*handle);
    std::memset(block, 0, length + 5);
    const auto stored = static_cast<int32_t>(length);
    std::memcpy(block, &stored, sizeof(stored));
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (length != 0) std::memcpy(block + sizeof(stored), text.data(), length);
    return string;
}

}  // namespace zolvo
