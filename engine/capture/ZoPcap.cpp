/*
 * Assembles the Ethernet capture from library, adapter and device.
 */
#include "engine/capture/ZoPcap.h"

namespace zolvo {

// The header's member order, not this list, makes pcap ready before adapter and device use it.
ZoPcap::ZoPcap(ImageBuffer* buffer, ZoLogger* session, PacketIntake* intake, const std::string& library_name)
    : CaptureInterface(buffer, session),
      pcap(library_name),
      adapter(FindCaptureAdapter(pcap)),
      device(pcap, adapter, session, intake) {}

ZoPcap::~ZoPcap() = default;

}  // namespace zolvo
