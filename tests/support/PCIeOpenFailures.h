#pragma once
// The ways taking the simulated PCIe board can fail, each with the code and detail the
// library reports: a driver call failing at each step, a board that is not there or whose
// indirect port never answers, DMA buffers that cannot be locked or lie out of reach.

#include <functional>
#include <string>
#include <vector>

#include "core/ZoErr.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo::test {

struct PCIeOpenFailure {
    const char* title;
    wdapi::CallFault fault;  // none when nth is 0
    std::function<void(wdapi::BoardConfig&)> board;
    ZoErr code;
    std::string detail;
};

inline std::vector<PCIeOpenFailure> PCIeOpenFailures() {
    using wdapi::Call;
    return {
        {"driver open", Failing(Call::DRIVER_OPEN), {}, PCIE_DRIVER_SETUP_FAILED, "WinDriver: The operation failed"},
        {"scan", Failing(Call::PCI_SCAN), {}, PCIE_DEVICE_NOT_DETECTED, "WinDriver: The operation failed"},
        {"no board", Failing(Call::PCI_SCAN, 0), [](auto& b) { b.present = false; }, PCIE_DEVICE_NOT_DETECTED,
         "WinDriver: No matching device was found"},
        {"a scan that finds no board and succeeds", Failing(Call::PCI_SCAN, 0),
         [](auto& b) { b.present = false, b.empty_scan_fails = false; }, PCIE_DEVICE_NOT_DETECTED, ""},
        {"device information", Failing(Call::PCI_DEVICE_INFO), {}, PCIE_DEVICE_INFO_UNAVAILABLE,
         "WinDriver: The operation failed"},
        {"device open", Failing(Call::PCI_DEVICE_OPEN, 1, WDC_ERR_BUSY), {}, PCIE_DEVICE_OPEN_FAILED,
         "WinDriver: The device is already open"},
        {"first register write", Failing(Call::WRITE_ADDR32), {}, PCIE_REGISTER_WRITE_FAILED, "WinDriver: The operation failed"},
        {"indirect data read", Failing(Call::READ_ADDR32, 1, WDC_ERR_FAILED, 25), {}, PCIE_REGISTER_READ_FAILED,
         "WinDriver: The operation failed"},
        {"indirect port stuck", Failing(Call::PCI_SCAN, 0), [](auto& b) { b.busy_reads = wdapi::kBusyForever; },
         PCIE_REGISTER_READ_FAILED, "PCIe DAQ not responding."},
        {"first lock", Failing(Call::DMA_LOCK, 1, WDC_ERR_NO_RESOURCES), {}, DMA_BUFFER_LOCK_FAILED,
         "WinDriver: Insufficient resources"},
        {"37th lock", Failing(Call::DMA_LOCK, 37, WDC_ERR_NO_RESOURCES), {}, DMA_BUFFER_LOCK_FAILED,
         "WinDriver: Insufficient resources"},
        {"80th lock", Failing(Call::DMA_LOCK, 80, WDC_ERR_NO_RESOURCES), {}, DMA_BUFFER_LOCK_FAILED,
         "WinDriver: Insufficient resources"},
        {"37th buffer above 4 GiB", Failing(Call::DMA_LOCK, 0), [](auto& b) { b.buffers_below_4gib = 36; },
         DMA_BUFFER_LOCK_FAILED, "DMA buffer at bus address 0x109200000 lies above 4 GiB."},
        {"ring reset", Failing(Call::WRITE_ADDR32, 1, WDC_ERR_FAILED, 21), {}, PCIE_REGISTER_WRITE_FAILED,
         "WinDriver: The operation failed"},
        {"50th ring address", Failing(Call::WRITE_ADDR32, 50, WDC_ERR_FAILED, 22), {}, PCIE_REGISTER_WRITE_FAILED,
         "WinDriver: The operation failed"},
        {"slot layout", Failing(Call::WRITE_ADDR32, 1, WDC_ERR_FAILED, 2), {}, PCIE_REGISTER_WRITE_FAILED,
         "WinDriver: The operation failed"},
    };
}

// The board as the case wants it, with its fault armed.
inline void PrepareBoard(const PCIeOpenFailure& c) {
    wdapi::BoardConfig board = ManualBoard();
    if (c.board) c.board(board);
    wdapi::Reset(board);
    if (c.fault.nth != 0) wdapi::InjectFault(c.fault);
}

}  // namespace zolvo::test
