// Exports of the PCIe board's DMA path.

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"
#include "engine/api/SessionCall.h"
#include "engine/capture/PCIeKitApi.h"
#include "engine/capture/ZoPCIe.h"

extern "C" {

ZO_API ZoErr zoGetDMAstats(SessionHandle handle, DmaStats* stats) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // Fetched before the pointer check, so a failure to get the board is reported ahead of a
        // null stats.
        const zolvo::ZoPCIe& pcie = session.GetZoPCIe();
        zolvo::RequireOutputs({{stats, "stats"}});
        *stats = pcie.Reader().Stats();
    });
}

// Hands out the kit's library name constant; needs no session and touches no board.
ZO_API const char* zoGetPCIeDriverVersion(void) { return zolvo::PCIeKitApi::kLibraryName; }

}  // extern "C"
