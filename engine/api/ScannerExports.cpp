// Scanner exports: the command function and the connect-callback registration. They take no
// session; they address the process-wide scanner controller.

#include <exception>

#include "ZolvoImagingLib.h"
#include "engine/api/GuardedCall.h"
#include "scanner/ScanCommand.h"
#include "scanner/ScannerSession.h"

namespace {

// The guarded call's arms, except that a standard exception leaves LastError as it was.
int32_t RecordScanCommandFailure() noexcept {
    try {
        throw;
    } catch (const std::exception&) {
        return zolvo::UNKNOWN_ERROR;
    } catch (...) {
        return zolvo::RecordCurrentException();
    }
}

}  // namespace

extern "C" {

ZO_API int32_t zoScanCmd(int32_t command, double value, ScanPattern* pattern, ScanWaveforms* waveforms) {
    try {
        return zolvo::RunScanCommand(command, value, pattern, waveforms);
    } catch (...) {
        return RecordScanCommandFailure();
    }
}

ZO_API ZoErr zoRegisterScannerConnectCallback(ScannerConnectCallback callback, void* user_data) {
    return zolvo::GuardedCallWithoutHandle(
        [&] { zolvo::AcquireScanner()->SetConnectCallback(callback, user_data); });
}

}  // extern "C"
