#pragma once
// The PCIe capture interface: binds the driver kit, opens its driver session and the board,
// initialises the board, locks the DMA buffers and starts the DMA reader, all in the
// constructor; there is no separate start. Created and destroyed by the session on the host's
// thread. A failure at any step undoes the steps before it and propagates.
//
// Taking it down stops imaging first, so that the board writes nothing more into the buffers,
// then (in reverse member order) stops and joins the reader, unlocks the buffers, closes the
// board and the driver session, releases the claim on the board and frees the kit.

#include <string>

#include "engine/capture/CaptureInterface.h"
#include "engine/capture/DmaBuffer.h"
#include "engine/capture/DmaReader.h"
#include "engine/capture/PCIeBoardClaim.h"
#include "engine/capture/PCIeKitApi.h"
#include "engine/capture/ZoPCIeDevice.h"

namespace zolvo {

class PacketIntake;

class ZoPCIe final : public CaptureInterface {
public:
    // Packets go to `intake`, which must outlive the interface. `library_name` lets tests load
    // a kit by absolute path; the library always asks for "wdapi1600.dll".
    ZoPCIe(ImageBuffer* buffer, ZoLogger* session, PacketIntake* intake,
           const std::string& library_name = PCIeKitApi::kLibraryName);
    ~ZoPCIe() override;

    CaptureDevice& GetDevice() override { return device; }
    // Empty: the board is the only source.
    const std::string& GetDescription() const override { return description; }

    ZoPCIeDevice& Device() { return device; }
    const DmaReader& Reader() const { return reader; }

private:
    PCIeKitApi kit;
    PCIeBoardClaim claim;
    KitDriverSession driver;
    ZoPCIeDevice device;
    DmaBufferPool pool;
    DmaReader reader;
    const std::string description;
};

}  // namespace zolvo
