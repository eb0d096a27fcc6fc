/*
 * Binds the driver kit at run time and brackets use of its driver. The constructor fills the
 * function pointers that other PCIe code calls through, Check turns a failed status into an
 * exception, and KitDriverSession opens and closes the driver through the same pointers. The
 * session keeps only a reference, so the binding must outlive it.
 */
#include "engine/capture/PCIeKitApi.h"

#include "core/ZoErrorMessage.h"

namespace zolvo {

PCIeKitApi::PCIeKitApi(const std::string& library_name)
    : library(library_name, PCIE_LIBRARY_NOT_FOUND, PCIE_FUNCTION_MISSING) {
    library.Resolve(WDC_DriverOpen, "WDC_DriverOpen");
    library.Resolve(WDC_DriverClose, "WDC_DriverClose");
    library.Resolve(WDC_PciScanDevices, "WDC_PciScanDevices");
    library.Resolve(WDC_PciGetDeviceInfo, "WDC_PciGetDeviceInfo");
    library.Resolve(WDC_WriteAddr32, "WDC_WriteAddr32");
    library.Resolve(WDC_DMASyncIo, "WDC_DMASyncIo");
    library.Resolve(WDC_DMASyncCpu, "WDC_DMASyncCpu");
    library.Resolve(WDC_ReadAddr32, "WDC_ReadAddr32");
    library.Resolve(WDC_PciDeviceOpen, "WDC_PciDeviceOpen");
    library.Resolve(WDC_PciDeviceClose, "WDC_PciDeviceClose");
    library.Resolve(WDC_DMAContigBufLock, "WDC_DMAContigBufLock");
    library.Resolve(WDC_DMABufUnlock, "WDC_DMABufUnlock");
    library.Resolve(Stat2Str, "Stat2Str");
}

std::string PCIeKitApi::StatusText(WdcStatus status) const {
    const char* text = Stat2Str(status);
    // A null text becomes an empty one, since appending a null pointer to a string is undefined.
    return std::string("WinDriver: ") + (text ? text : "");
}

void PCIeKitApi::Check(WdcStatus status, ZoErr code) const {
    if (status != WDC_SUCCESS) throw ZoErrorMessage(code, StatusText(status), static_cast<int32_t>(status));
}

KitDriverSession::KitDriverSession(const PCIeKitApi& kit) : kit(kit) {
    kit.WDC_DriverClose();  // harmless when none is open
    // If the open fails the constructor throws and the destructor does not run, so no close
    // follows.
    kit.Check(kit.WDC_DriverOpen(kOpenOptions), PCIE_DRIVER_SETUP_FAILED);
}

KitDriverSession::~KitDriverSession() { kit.WDC_DriverClose(); }

}  // namespace zolvo
