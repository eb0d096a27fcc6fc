// The LabVIEW adapters of the host callbacks and of the scanner's connect callback: each
// registers, through the export of its kind, a forwarder of the library's own that posts every
// callback as a LabVIEW user event.
//
// The refnum is copied when the adapter is registered and travels as the registration's user
// data: LabVIEW passes the refnum by a pointer that is valid for the call only, so the
// forwarder never reads through it later.

#include <cstdint>

#include "ZolvoImagingLib.h"
#include "core/ZoErr.h"
#include "engine/api/LabVIEWRuntime.h"

namespace {

void* AsUserData(uint32_t refnum) { return reinterpret_cast<void*>(static_cast<uintptr_t>(refnum)); }
uint32_t RefnumOf(void* user) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)); }

// The DAQ event, or the export's image number or failure code.
void PostNumber(uint32_t number, void* user) {
    const uint32_t refnum = RefnumOf(user);
    if (refnum != 0) zolvo::LabVIEWRuntime::Instance().PostUserEvent(refnum, &number);
}

void PostNewImage(NewImageInfo info, void* user) {
    const uint32_t refnum = RefnumOf(user);
    if (refnum != 0) zolvo::LabVIEWRuntime::Instance().PostUserEvent(refnum, &info);
}

void PostFlashProgress(uint32_t progress, uint32_t total, uint32_t reserved, const char* message, void* user) {
    const uint32_t refnum = RefnumOf(user);
    if (refnum == 0) return;
    zolvo::LabVIEWRuntime& runtime = zolvo::LabVIEWRuntime::Instance();
    const zolvo::LabVIEWString text = runtime.NewString(message ? message : "");
    if (!text) return;  // no handle, no event
    LVFlashEvent event{progress, total, reserved, 0, text.Get()};
    runtime.PostUserEvent(refnum, &event);
}

// A board of the scanner came or went: an event without data.
void PostBoardChange(void* user) { zolvo::LabVIEWRuntime::Instance().PostUserEvent(RefnumOf(user), nullptr); }

// Outside the guarded call: a null refnum pointer leaves the last error as it was. Otherwise
// `registration` gets the forwarder with the refnum's value as user data, or, for a refnum of
// 0, a null callback and null user data.
template <class Callback, class Registration>
ZoErr RegisterAdapter(const uint32_t* refnum, Callback forwarder, Registration registration) {
    if (refnum == nullptr) return zolvo::INVALID_ARGUMENTS;
    const uint32_t value = *refnum;
    return registration(value == 0 ? nullptr : forwarder, AsUserData(value));
}

// The registrations of a session's callbacks.
template <class Callback>
ZoErr RegisterSessionAdapter(SessionHandle handle, const uint32_t* refnum,
                             ZoErr (*registration)(SessionHandle, Callback, void*), Callback forwarder) {
    return RegisterAdapter(refnum, forwarder,
                           [&](Callback callback, void* user) { return registration(handle, callback, user); });
}

}  // namespace

extern "C" {

ZO_API ZoErr zoRegisterDAQLabVIEWCallback(SessionHandle handle, const uint32_t* refnum) {
    return RegisterSessionAdapter<DAQCallback>(handle, refnum, &zoRegisterDAQCallback, &PostNumber);
}

ZO_API ZoErr zoRegisterExportLabVIEWCallback(SessionHandle handle, const uint32_t* refnum) {
    return RegisterSessionAdapter<ExportCallback>(handle, refnum, &zoRegisterExportCallback, &PostNumber);
}

ZO_API ZoErr zoRegisterNewImageLabVIEWCallback(SessionHandle handle, const uint32_t* refnum) {
    return RegisterSessionAdapter<NewImageCallback>(handle, refnum, &zoRegisterNewImageCallback, &PostNewImage);
}

ZO_API ZoErr zoRegisterFlashLabVIEWCallback(SessionHandle handle, const uint32_t* refnum) {
    return RegisterSessionAdapter<FlashCallback>(handle, refnum, &zoRegisterFlashCallback, &PostFlashProgress);
}

ZO_API ZoErr zoRegisterScannerLabVIEWCallback(const uint32_t* refnum) {
    return RegisterAdapter<ScannerConnectCallback>(refnum, &PostBoardChange, &zoRegisterScannerConnectCallback);
}

ZO_API void SetLVRTModule(void* module) { zolvo::LabVIEWRuntime::Instance().SetModule(module); }

}  // extern "C"
