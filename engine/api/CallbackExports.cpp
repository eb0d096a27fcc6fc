// Registration of the host callbacks that run on the session's callback thread.

#include <memory>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionCall.h"
#include "engine/buffer/HostCallbacks.h"
#include "engine/buffer/ImageBuffer.h"

extern "C" {

ZO_API ZoErr zoRegisterDAQCallback(SessionHandle handle, DAQCallback callback, void* user) {
    return zolvo::GuardedSessionCall(
        handle, [&](zolvo::ZoLogger& session) { session.GetImageBuffer().daq_callback.Set(callback, user); });
}

ZO_API ZoErr zoRegisterNewImageCallback(SessionHandle handle, NewImageCallback callback, void* user) {
    return zolvo::GuardedSessionCall(
        handle, [&](zolvo::ZoLogger& session) { session.GetImageBuffer().new_image_callback.Set(callback, user); });
}

ZO_API ZoErr zoRegisterExportCallback(SessionHandle handle, ExportCallback callback, void* user) {
    return zolvo::GuardedSessionCall(
        handle, [&](zolvo::ZoLogger& session) { session.GetImageBuffer().export_callback.Set(callback, user); });
}

ZO_API ZoErr zoReportImagingState(SessionHandle handle) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::ImageBuffer& buffer = session.GetImageBuffer();
        if (!buffer.daq_callback.IsSet()) throw zolvo::ZoErrorMessage(zolvo::CALLBACK_NOT_REGISTERED, "", 0);
        // Behind the callbacks already waiting, unlike the buffer's own state events.
        buffer.PushTask(std::make_unique<zolvo::ExecuteImagingCallbackTask>(
            buffer.IsLiveCapture() ? LIVE_CAPTURE_STARTED : LIVE_CAPTURE_STOPPED));
    });
}

}  // extern "C"
