// Registration of the host callbacks: those that run on the session's callback thread, and
// the flash callback that the session's PCIe board keeps.

#include <memory>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionCall.h"
#include "engine/buffer/HostCallbacks.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/capture/CaptureInterface.h"
#include "engine/capture/PCIeDevice.h"

namespace zolvo {
namespace {

// The flash callback of the session's board. In a main-DAQ session the only PCIe device is the
// board itself; the auxiliary digitizer's device has no flash memory.
FlashCallbackSlot& BoardFlashCallback(const ZoLogger& session) {
    CaptureInterface* capture = session.GetCaptureInterface();
    if (!capture) throw ZoErrorMessage(PCIE_NOT_SETUP, "", 0);
    auto* device = dynamic_cast<PCIeDevice*>(&capture->GetDevice());
    if (!device || session.Kind() != SESSION_MAIN_DAQ) {
        throw ZOception::capability_not_supported("PCIe DAQ is not an Zolvo device.");
    }
    return device->flash_callback;
}

}  // namespace
}  // namespace zolvo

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

ZO_API ZoErr zoRegisterFlashCallback(SessionHandle handle, FlashCallback callback, void* user) {
    return zolvo::GuardedSessionCall(
        handle, [&](zolvo::ZoLogger& session) { zolvo::BoardFlashCallback(session).Set(callback, user); });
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
