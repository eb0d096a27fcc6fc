// Scanner exports: the command function, its LabVIEW form and the connect-callback
// registration. They take no session; they address the process-wide scanner controller.

#include <algorithm>
#include <cstring>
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

// A LabVIEW array of doubles: a handle to a block holding the element count as an int32 and
// the values 8 bytes in. A missing handle or block is an empty array.
struct LabVIEWArray {
    double* values = nullptr;
    int64_t count = 0;
};

LabVIEWArray ArrayOf(void** handle) {
    if (handle == nullptr || *handle == nullptr) return {};
    auto* block = static_cast<unsigned char*>(*handle);
    int32_t count = 0;
    std::memcpy(&count, block, sizeof(count));
    return {reinterpret_cast<double*>(block + 8), std::max(count, 0)};
}

int32_t RunLabVIEWScanCommand(int32_t command, double value, const ScanPattern* pattern,
                              const LVScanWaveforms* waveforms) {
    ScanPattern pattern_copy{};
    if (pattern) pattern_copy = *pattern;
    if (!waveforms) return zolvo::RunScanCommand(command, value, pattern ? &pattern_copy : nullptr, nullptr);
    const LabVIEWArray line = ArrayOf(waveforms->line_waveform);
    const LabVIEWArray raster = ArrayOf(waveforms->raster_waveform);
    // The pattern commands put their views here; LabVIEW does not see them.
    ScanWaveforms built{waveforms->samples_x, waveforms->samples_y, line.values, raster.values};
    const zolvo::WaveformCapacity capacity{line.count, raster.count};
    return zolvo::RunScanCommand(command, value, pattern ? &pattern_copy : nullptr, &built, &capacity);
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

ZO_API int32_t zoScanCmd_LVwrapper(int32_t command, double value, ScanPattern* pattern, LVScanWaveforms* waveforms) {
    try {
        return RunLabVIEWScanCommand(command, value, pattern, waveforms);
    } catch (...) {
        return RecordScanCommandFailure();
    }
}

ZO_API ZoErr zoRegisterScannerConnectCallback(ScannerConnectCallback callback, void* user_data) {
    return zolvo::GuardedCallWithoutHandle(
        [&] { zolvo::AcquireScanner()->SetConnectCallback(callback, user_data); });
}

}  // extern "C"
