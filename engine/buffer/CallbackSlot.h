#pragma once
// One registered host callback: the function and the user data the host gave with it.
//
// The pair is stored and read as a unit under the slot's own small lock, so a host that
// re-registers while callbacks flow never sees its new function called with the old user
// data (or the old function with the new data). Callers copy the pair out and call it with
// the lock released: a callback may re-register itself.

#include <cstdint>
#include <mutex>

#include "ZolvoImagingLib.h"

namespace zolvo {

template <class Fn>
class CallbackSlot {
public:
    struct Registration {
        Fn function = nullptr;
        void* user = nullptr;
    };

    // A null function unregisters (and drops the user data with it).
    void Set(Fn fn, void* user) {
        std::lock_guard lock(mutex);
        registration = {fn, fn != nullptr ? user : nullptr};
    }
    Registration Get() const {
        std::lock_guard lock(mutex);
        return registration;
    }
    bool IsSet() const { return Get().function != nullptr; }

private:
    mutable std::mutex mutex;
    Registration registration;
};

// The flash callback of the PCIe board. It runs on the thread of the flash export that
// reports, inside that export.
class FlashCallbackSlot : public CallbackSlot<FlashCallback> {
public:
    // Calls the registered callback, if any, with `reserved` 0; a null message is passed as "".
    void Report(uint32_t progress, uint32_t total, const char* message) const {
        const Registration callback = Get();
        if (callback.function != nullptr) callback.function(progress, total, 0, message ? message : "", callback.user);
    }
};

}  // namespace zolvo
