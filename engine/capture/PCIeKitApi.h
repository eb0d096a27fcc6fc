#pragma once
// The PCIe driver kit's entry points, resolved by name from the kit library loaded at run
// time. The kit's header is used for types only; the kit is never linked.

#include <WdcApi.h>

#include <string>

#include "core/LibraryHandle.h"

namespace zolvo {

struct PCIeKitApi {
    static constexpr const char* kLibraryName = "wdapi1600.dll";

    // Loads `library_name` and resolves the 13 entry points in a fixed order: -7020 when it
    // cannot be loaded, -7021 with the first missing name.
    explicit PCIeKitApi(const std::string& library_name);

    // "WinDriver: " and the kit's text for `status`: the detail of every kit failure.
    std::string StatusText(WdcStatus status) const;
    // The binding's one check: a non-zero `status` raises `code` with its StatusText.
    void Check(WdcStatus status, ZoErr code) const;

    LibraryHandle library;  // first: released after everything that calls through it
    decltype(&::WDC_DriverOpen) WDC_DriverOpen = nullptr;
    decltype(&::WDC_DriverClose) WDC_DriverClose = nullptr;
    decltype(&::WDC_PciScanDevices) WDC_PciScanDevices = nullptr;
    decltype(&::WDC_PciGetDeviceInfo) WDC_PciGetDeviceInfo = nullptr;
    decltype(&::WDC_WriteAddr32) WDC_WriteAddr32 = nullptr;
    decltype(&::WDC_DMASyncIo) WDC_DMASyncIo = nullptr;
    decltype(&::WDC_DMASyncCpu) WDC_DMASyncCpu = nullptr;
    decltype(&::WDC_ReadAddr32) WDC_ReadAddr32 = nullptr;
    decltype(&::WDC_PciDeviceOpen) WDC_PciDeviceOpen = nullptr;
    decltype(&::WDC_PciDeviceClose) WDC_PciDeviceClose = nullptr;
    decltype(&::WDC_DMAContigBufLock) WDC_DMAContigBufLock = nullptr;
    decltype(&::WDC_DMABufUnlock) WDC_DMABufUnlock = nullptr;
    decltype(&::Stat2Str) Stat2Str = nullptr;
};

// The kit's driver session, open for the guard's lifetime: closing one left open by someone
// else first, then opening it (-7024 with the kit's text). Its destructor closes it again.
class KitDriverSession {
public:
    static constexpr uint32_t kOpenOptions = 3;

    explicit KitDriverSession(const PCIeKitApi& kit);
    ~KitDriverSession();
    KitDriverSession(const KitDriverSession&) = delete;
    KitDriverSession& operator=(const KitDriverSession&) = delete;

private:
    const PCIeKitApi& kit;
};

}  // namespace zolvo
