// Exports of the capture interfaces.

#include "ZolvoImagingLib.h"
#include "engine/api/SessionCall.h"
#include "engine/capture/ZoPcap.h"

extern "C" {

ZO_API ZoErr zoGetPcapStats(SessionHandle handle, PcapStats* stats) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        auto* pcap = dynamic_cast<zolvo::ZoPcap*>(session.GetCaptureInterface());
        if (!pcap) return;  // no interface, or not the Ethernet one: nothing to report
        auto* device = dynamic_cast<zolvo::ZoPcapDevice*>(&pcap->GetDevice());
        if (!device) return;
        if (!stats) throw zolvo::ZOception::invalid_arguments("stats");
        *stats = device->ReadStats();
    });
}

}  // extern "C"
