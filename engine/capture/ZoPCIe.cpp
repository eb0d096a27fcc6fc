/*
 * Assembles the PCIe capture interface from members that each acquire one resource.
 */
#include "engine/capture/ZoPCIe.h"

namespace zolvo {

// The claim is not listed but is still constructed in member order, after the kit and before the
// driver session.
ZoPCIe::ZoPCIe(ImageBuffer* buffer, ZoLogger* session, PacketIntake* intake, const std::string& library_name)
    : CaptureInterface(buffer, session),
      kit(library_name),
      driver(kit),
      device(kit, session),
      pool(kit, device.Handle()),
      reader(device, pool, intake) {}

ZoPCIe::~ZoPCIe() { device.StopImagingQuietly(); }

}  // namespace zolvo
