// The kit's C entry points. Nothing may leave them as an exception: a failure inside the
// simulation becomes WDC_ERR_FAILED.

#include <WdcApi.h>

#include "sim/wdapi/Kit.h"

namespace {

using zolvo::sim::wdapi::Kit;

// Runs one entry point's work on the single Kit and hands its status back unchanged. Since this is
// noexcept, an exception that got past the catch would end the host process, so every
// status-returning entry point goes through here.
template <class Body>
WdcStatus Guarded(Body&& body) noexcept {
    try {
        // Kit::Instance() is called inside the try because the first call may have to build the
        // kit, and a failure there must also come back as WDC_ERR_FAILED.
        return body(Kit::Instance());
    } catch (...) {
        return WDC_ERR_FAILED;
    }
}

}  // namespace

extern "C" {

WDC_API WdcStatus WDC_DriverOpen(uint32_t options) {
    // Capturing by reference is enough here and below: Guarded runs the lambda before it returns,
    // while the arguments are still alive.
    return Guarded([&](Kit& kit) { return kit.DriverOpen(options); });
}

WDC_API WdcStatus WDC_DriverClose(void) {
    return Guarded([&](Kit& kit) { return kit.DriverClose(); });
}

WDC_API WdcStatus WDC_PciScanDevices(uint32_t vendor, uint32_t device, WdcPciScanResult* result) {
    return Guarded([&](Kit& kit) { return kit.Scan(vendor, device, result); });
}

WDC_API WdcStatus WDC_PciGetDeviceInfo(WdcPciDeviceInfo* info) {
    return Guarded([&](Kit& kit) { return kit.DeviceInfo(info); });
}

// The context pointer is dropped here; DeviceOpen never receives it.
WDC_API WdcStatus WDC_PciDeviceOpen(WdcDevice* device, const WdcPciDeviceInfo* info, void* context) {
    (void)context;
    return Guarded([&](Kit& kit) { return kit.DeviceOpen(device, info); });
}

WDC_API WdcStatus WDC_PciDeviceClose(WdcDevice device) {
    return Guarded([&](Kit& kit) { return kit.DeviceClose(device); });
}

WDC_API WdcStatus WDC_WriteAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t value) {
    return Guarded([&](Kit& kit) { return kit.WriteAddr32(device, space, offset, value); });
}

WDC_API WdcStatus WDC_ReadAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t* value) {
    return Guarded([&](Kit& kit) { return kit.ReadAddr32(device, space, offset, value); });
}

WDC_API WdcStatus WDC_DMAContigBufLock(WdcDevice device, void** user_address, uint32_t options, uint32_t bytes,
                                       WdcDma** dma) {
    return Guarded([&](Kit& kit) { return kit.Lock(device, user_address, options, bytes, dma); });
}

WDC_API WdcStatus WDC_DMABufUnlock(WdcDma* dma) {
    return Guarded([&](Kit& kit) { return kit.Unlock(dma); });
}

WDC_API WdcStatus WDC_DMASyncIo(WdcDma* dma) {
    return Guarded([&](Kit& kit) { return kit.SyncIo(dma); });
}

WDC_API WdcStatus WDC_DMASyncCpu(WdcDma* dma) {
    return Guarded([&](Kit& kit) { return kit.SyncCpu(dma); });
}

// Returns text rather than a WdcStatus, so it cannot use Guarded and repeats the catch itself. The
// fallback is a string literal, which stays valid however long the caller keeps the pointer.
WDC_API const char* Stat2Str(WdcStatus status) {
    try {
        return Kit::Instance().StatusText(status);
    } catch (...) {
        return "Unknown status";
    }
}

}  // extern "C"
