#pragma once
// One PCIe interface per process. The kit's driver session is the process's, and a second
// interface would close it under the first and reprogram the board's DMA ring with its own
// buffers; destroying either would then leave the board writing into freed memory. The claim
// is taken before the driver is touched and released when the interface is gone.

namespace zolvo {

class PCIeBoardClaim {
public:
    static constexpr const char* kInUseText = "PCIe DAQ already in use by another session.";

    // PCIE_DEVICE_OPEN_FAILED with kInUseText while another claim lives.
    PCIeBoardClaim();
    ~PCIeBoardClaim();
    PCIeBoardClaim(const PCIeBoardClaim&) = delete;
    PCIeBoardClaim& operator=(const PCIeBoardClaim&) = delete;
};

}  // namespace zolvo
