#pragma once
// A library's view of the simulated board for the stand-in's own tests: the device opened
// through the kit's entry points, its registers, locked buffers, and everything released at
// the end.

#include <gtest/gtest.h>

#include <WdcApi.h>

#include <vector>

#include "tests/support/SimulatedBoard.h"

namespace zolvo::test {

// A library's view of the board, opened through the kit.
class KitTest : public SimulatedBoardTest {
public:
    void TearDown() override { Close(); }

    WdcStatus OpenDevice() {
        if (const WdcStatus s = WDC_DriverOpen(3)) return s;
        WdcPciScanResult scan{};
        if (const WdcStatus s = WDC_PciScanDevices(wdapi::kVendorId, wdapi::kDeviceId, &scan)) return s;
        WdcPciDeviceInfo info{};
        info.slot = scan.slots[0];
        if (const WdcStatus s = WDC_PciGetDeviceInfo(&info)) return s;
        return WDC_PciDeviceOpen(&device, &info, nullptr);
    }
    void Close() {
        for (WdcDma* dma : buffers) WDC_DMABufUnlock(dma);
        buffers.clear();
        if (device) WDC_PciDeviceClose(device);
        device = nullptr;
        WDC_DriverClose();
    }
    void Write(uint32_t reg, uint32_t value) { ASSERT_EQ(WDC_WriteAddr32(device, 0, 4ull * reg, value), WDC_SUCCESS); }
    uint32_t Read(uint32_t reg) {
        uint32_t value = 0;
        EXPECT_EQ(WDC_ReadAddr32(device, 0, 4ull * reg, &value), WDC_SUCCESS);
        return value;
    }
    WdcDma* Lock() {
        void* user = nullptr;
        WdcDma* dma = nullptr;
        EXPECT_EQ(WDC_DMAContigBufLock(device, &user, 0x28, 0x80000, &dma), WDC_SUCCESS);
        buffers.push_back(dma);
        return dma;
    }
    // The ring of 80 buffers, as the library programs it.
    void ProgramRing() {
        Write(20, 80);
        Write(21, 0);
        for (int i = 0; i < 80; ++i) Write(22, static_cast<uint32_t>(Lock()->pages[0].bus_address));
    }
    const uint8_t* Buffer(size_t position) const { return static_cast<const uint8_t*>(buffers[position]->user_address); }

    WdcDevice device = nullptr;
    std::vector<WdcDma*> buffers;
};

}  // namespace zolvo::test
