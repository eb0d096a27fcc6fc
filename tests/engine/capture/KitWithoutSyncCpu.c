/* A PCIe driver kit that lacks WDC_DMASyncCpu, for the missing-entry-point case: the library
 * resolves it although it never calls it. Every other entry point fails. */
#include <WdcApi.h>

WdcStatus WDC_DriverOpen(uint32_t options) { (void)options; return WDC_ERR_FAILED; }
/* Closing succeeds, unlike the calls around it: no state is kept here, so there is nothing to
   release. */
WdcStatus WDC_DriverClose(void) { return WDC_SUCCESS; }
/* The result is not written, so a caller has to go by the status before it looks at the scan. */
WdcStatus WDC_PciScanDevices(uint32_t vendor, uint32_t device, WdcPciScanResult* result) {
    (void)vendor; (void)device; (void)result;
    return WDC_ERR_FAILED;
}
WdcStatus WDC_PciGetDeviceInfo(WdcPciDeviceInfo* info) { (void)info; return WDC_ERR_FAILED; }
WdcStatus WDC_PciDeviceOpen(WdcDevice* device, const WdcPciDeviceInfo* info, void* context) {
    (void)device; (void)info; (void)context;
    return WDC_ERR_FAILED;
}
WdcStatus WDC_PciDeviceClose(WdcDevice device) { (void)device; return WDC_ERR_FAILED; }
WdcStatus WDC_WriteAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t value) {
    (void)device; (void)space; (void)offset; (void)value;
    return WDC_ERR_FAILED;
}
/* Leaves *value as it was, so what the caller put there before the call is what it still sees. */
WdcStatus WDC_ReadAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t* value) {
    (void)device; (void)space; (void)offset; (void)value;
    return WDC_ERR_FAILED;
}
/* No buffer is made and neither *user_address nor *dma is set, so there is nothing to unlock after
   this failure. */
WdcStatus WDC_DMAContigBufLock(WdcDevice device, void** user_address, uint32_t options, uint32_t bytes, WdcDma** dma) {
    (void)device; (void)user_address; (void)options; (void)bytes; (void)dma;
    return WDC_ERR_FAILED;
}
WdcStatus WDC_DMABufUnlock(WdcDma* dma) { (void)dma; return WDC_ERR_FAILED; }
WdcStatus WDC_DMASyncIo(WdcDma* dma) { (void)dma; return WDC_ERR_FAILED; }
/* The same text for each status, naming the missing entry point so that a message built from it
   shows which kit was loaded. It is a literal and must not be freed. */
const char* Stat2Str(WdcStatus status) { (void)status; return "stand-in without WDC_DMASyncCpu"; }
