// The control interface: each function forwards to the kit.

#include "sim/wdapi/Kit.h"
#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

// The functions here hold no state of their own and reach the simulator through Kit::Instance();
// CallName is the exception and needs no kit.
ZOLVO_WDAPI_CONTROL void Reset(const BoardConfig& config) { Kit::Instance().Reset(config); }
ZOLVO_WDAPI_CONTROL BoardConfig Config() { return Kit::Instance().Config(); }
ZOLVO_WDAPI_CONTROL DaqStreamConfig StreamConfig() { return Kit::Instance().StreamConfig(); }

// The null argument stands where CompleteBuffer passes its writer, so this variant takes no slot
// contents from the caller.
ZOLVO_WDAPI_CONTROL void CompleteBuffers(uint32_t count, bool together) {
    Kit::Instance().CompleteBuffers(count, together, nullptr);
}
// The kit gets the address of the caller's writer, which may be a temporary that ends with the
// call, so the pointer must not be kept.
ZOLVO_WDAPI_CONTROL void CompleteBuffer(const SlotWriter& writer) { Kit::Instance().CompleteBuffers(1, false, &writer); }
ZOLVO_WDAPI_CONTROL void AdvanceCounter(uint32_t count) { Kit::Instance().AdvanceCounter(count); }
ZOLVO_WDAPI_CONTROL void SetCompletedCounter(uint32_t value) { Kit::Instance().SetCompletedCounter(value); }
// The value holds for later reads until it is replaced, and an empty optional lifts it.
// OverrideNextRead serves a single read and wins over this one while it is pending.
ZOLVO_WDAPI_CONTROL void OverrideRead(uint32_t reg, std::optional<uint32_t> value) {
    Kit::Instance().OverrideRead(reg, value);
}
ZOLVO_WDAPI_CONTROL void OverrideNextRead(uint32_t reg, uint32_t value) {
    Kit::Instance().OverrideNextRead(reg, value);
}
ZOLVO_WDAPI_CONTROL void SetIndirectBusy(uint32_t reads) { Kit::Instance().SetIndirectBusy(reads); }

// Board and FPGA registers are numbered separately: board register 1 switches imaging, while FPGA
// register 1 holds the upper half of the firmware version.
ZOLVO_WDAPI_CONTROL uint32_t BoardRegister(uint32_t reg) { return Kit::Instance().BoardRegister(reg); }
ZOLVO_WDAPI_CONTROL void SetBoardRegister(uint32_t reg, uint32_t value) { Kit::Instance().SetBoardRegister(reg, value); }
ZOLVO_WDAPI_CONTROL uint16_t FpgaRegister(uint16_t reg) { return Kit::Instance().FpgaRegister(reg); }
ZOLVO_WDAPI_CONTROL void SetFpgaRegister(uint16_t reg, uint16_t value) { Kit::Instance().SetFpgaRegister(reg, value); }
ZOLVO_WDAPI_CONTROL std::vector<uint16_t> FpgaWrites(uint16_t reg) { return Kit::Instance().FpgaWrites(reg); }

// The lambdas given to WithFlash borrow the parameters by reference, so they have to run before it
// returns.
ZOLVO_WDAPI_CONTROL std::vector<uint16_t> FlashWords(uint32_t first, uint32_t count) {
    return Kit::Instance().WithFlash([&](FlashChip& flash) { return flash.Contents(first, count); });
}
ZOLVO_WDAPI_CONTROL void SetFlashWords(uint32_t first, const std::vector<uint16_t>& words) {
    Kit::Instance().WithFlash([&](FlashChip& flash) { flash.SetContents(first, words); });
}
// The move empties this function's own copy of the list, so the lambda is good for one run; a
// second would script an empty list.
ZOLVO_WDAPI_CONTROL void ScriptFlashStatus(std::vector<uint16_t> words, bool hold_last) {
    Kit::Instance().WithFlash([&](FlashChip& flash) { flash.ScriptStatus(std::move(words), hold_last); });
}
ZOLVO_WDAPI_CONTROL void StickFlashBits(uint32_t address, uint16_t mask, uint16_t value) {
    Kit::Instance().WithFlash([&](FlashChip& flash) { flash.StickBits(address, mask, value); });
}
// The lambda's deduced return type is not a reference, so the counters are copied out and later
// flash activity does not alter the result.
ZOLVO_WDAPI_CONTROL FlashCounters FlashCounts() {
    return Kit::Instance().WithFlash([](FlashChip& flash) { return flash.Counters(); });
}

// Without a default case, compiler warnings can point out a new enumerator that has no name yet. A
// value outside the enumeration gives "?", so the result is never null, and as a literal it needs
// no freeing.
ZOLVO_WDAPI_CONTROL const char* CallName(Call call) {
    switch (call) {
        case Call::DRIVER_OPEN:
            return "WDC_DriverOpen";
        case Call::DRIVER_CLOSE:
            return "WDC_DriverClose";
        case Call::PCI_SCAN:
            return "WDC_PciScanDevices";
        case Call::PCI_DEVICE_INFO:
            return "WDC_PciGetDeviceInfo";
        case Call::PCI_DEVICE_OPEN:
            return "WDC_PciDeviceOpen";
        case Call::PCI_DEVICE_CLOSE:
            return "WDC_PciDeviceClose";
        case Call::WRITE_ADDR32:
            return "WDC_WriteAddr32";
        case Call::READ_ADDR32:
            return "WDC_ReadAddr32";
        case Call::DMA_LOCK:
            return "WDC_DMAContigBufLock";
        case Call::DMA_UNLOCK:
            // WinDriver locks contiguous and scatter-gather buffers with different calls but
            // unlocks both with this one, hence no Contig in the name.
            return "WDC_DMABufUnlock";
        case Call::DMA_SYNC_IO:
            return "WDC_DMASyncIo";
        case Call::DMA_SYNC_CPU:
            return "WDC_DMASyncCpu";
    }
    return "?";
}
ZOLVO_WDAPI_CONTROL void InjectFault(const CallFault& fault) { Kit::Instance().InjectFault(fault); }

// Returned by value, so a list taken before ClearEvents keeps its entries.
ZOLVO_WDAPI_CONTROL std::vector<Event> Events() { return Kit::Instance().Log().Events(); }
ZOLVO_WDAPI_CONTROL uint64_t EventCount() { return Kit::Instance().Log().Count(); }
ZOLVO_WDAPI_CONTROL void ClearEvents() { Kit::Instance().Log().Clear(); }
ZOLVO_WDAPI_CONTROL std::vector<std::string> Misuses() { return Kit::Instance().Log().Misuses(); }
ZOLVO_WDAPI_CONTROL KitCounters Counters() { return Kit::Instance().Counters(); }
// Reads of the polled registers are counted instead of logged, so look for them here and not in
// Events.
ZOLVO_WDAPI_CONTROL uint64_t RegisterReads(uint32_t reg) { return Kit::Instance().RegisterReads(reg); }
ZOLVO_WDAPI_CONTROL std::vector<LockedBuffer> LockedBuffers() { return Kit::Instance().LockedBuffers(); }
ZOLVO_WDAPI_CONTROL std::vector<uint32_t> RingAddresses() { return Kit::Instance().RingAddresses(); }

}  // namespace zolvo::sim::wdapi
