// Session exports: start, select the capture interface, status text, stop.

#include "ZolvoImagingLib.h"
#include "engine/api/SessionCall.h"
#include "engine/api/TextOutput.h"
#include "engine/buffer/ImageBuffer.h"

namespace {

ZoErr StartSession(SessionHandle* handle, float capacity, zolvo::SessionKind kind) {
    if (!handle) return zolvo::INVALID_ARGUMENTS;
    *handle = nullptr;
    return zolvo::GuardedCallWithoutHandle([&] {
        auto session = std::make_shared<zolvo::ZoLogger>(static_cast<double>(capacity), kind);
        zolvo::SessionRegistry& registry = zolvo::SessionRegistry::Instance();
        // Never the session's address: a later session may get that address, never the handle.
        SessionHandle const given = registry.NewHandle();
        session->GetImageBuffer().SetSessionHandle(given);  // before any image can be announced
        registry.Register(given, session);
        *handle = given;
    });
}

void StopSession(SessionHandle handle) {
    // From inside a call on the session (a host's flash callback) the stop would wait for that
    // call, its own.
    zolvo::RefuseInsideCall(handle);
    zolvo::SessionRegistry::Lease call = zolvo::LeaseSession(handle);
    // The stop joins the callback thread, which cannot join itself.
    if (static_cast<zolvo::ZoLogger*>(call.get())->OnCallbackThread()) {
        throw zolvo::ZOception::invalid_arguments("zoStopSession cannot be called from the session's own callback.");
    }
    // Stopping any session ends the process-wide scanner session first.
    zoScanCmd(DESTROY_SCANNER_SESSION, 0.0, nullptr, nullptr);
    // From here on every call with the handle is refused; the calls in flight end before
    // anything is released. A stop that began first leaves nothing to do.
    const std::shared_ptr<void> session = zolvo::SessionRegistry::Instance().Retire(call);
    if (!session) throw zolvo::ZOception::session_handle_invalid();
    static_cast<zolvo::ZoLogger*>(session.get())->Stop();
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
    // Alone on the session: the interface and the status text it replaces are in use by other calls.
    return zolvo::ExclusiveSessionCall(handle,
                                       [&](zolvo::ZoLogger& session) { session.SelectInterface(interface_number); });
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
    return zolvo::GuardedCallWithoutHandle([&] { StopSession(handle); });
}

}  // extern "C"
