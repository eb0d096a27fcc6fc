// Session exports: start, select the capture interface, status text, stop.

#include "ZolvoImagingLib.h"
#include "engine/api/SessionCall.h"
#include "engine/api/TextOutput.h"

namespace {

ZoErr StartSession(SessionHandle* handle, float capacity, zolvo::SessionKind kind) {
    if (!handle) return zolvo::INVALID_ARGUMENTS;
    *handle = nullptr;
    return zolvo::GuardedCallWithoutHandle([&] {
        auto session = std::make_shared<zolvo::ZoLogger>(static_cast<double>(capacity), kind);
        zolvo::SessionRegistry::Instance().Register(session);
        *handle = session.get();
    });
}

}  // namespace

extern "C" {

ZO_API ZoErr zoStartSession(SessionHandle* handle, float capacity) {
    return StartSession(handle, capacity, zolvo::SESSION_MAIN_DAQ);
}

ZO_API ZoErr aqStartSession(SessionHandle* handle, float capacity) {
    return StartSession(handle, capacity, zolvo::SESSION_AUX_DAQ);
}

ZO_API ZoErr zoSelectInterface(SessionHandle handle, int32_t interface_number) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) { session.SelectInterface(interface_number); });
}

ZO_API ZoErr zoGetSelectedInterface(SessionHandle handle, int32_t* interface_number) {
    if (!interface_number) return zolvo::INVALID_ARGUMENTS;
    return zolvo::GuardedSessionCall(handle,
                                     [&](zolvo::ZoLogger& session) { *interface_number = session.SelectedInterface(); });
}

ZO_API ZoErr zoGetMessage(SessionHandle handle, char* text) {
    if (!text) return zolvo::INVALID_ARGUMENTS;
    return zolvo::GuardedSessionCall(
        handle, [&](zolvo::ZoLogger& session) { zolvo::CopyTextOut(session.Message(), text, zolvo::kMessageCap); });
}

ZO_API ZoErr zoStopSession(SessionHandle handle) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // The stop joins the callback thread, which cannot join itself.
        if (session.OnCallbackThread()) {
            throw zolvo::ZOception::invalid_arguments("zoStopSession cannot be called from the session's own callback.");
        }
        // Stopping any session ends the process-wide scanner session first.
        zoScanCmd(DESTROY_SCANNER_SESSION, 0.0, nullptr, nullptr);
        zolvo::SessionRegistry::Instance().Remove(handle);
        session.Stop();
    });
}

}  // extern "C"
