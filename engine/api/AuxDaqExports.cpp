// Exports of the auxiliary digitizer.

#include "ZolvoImagingLib.h"
#include "engine/api/SessionCall.h"
#include "engine/capture/PCIeDevice.h"

extern "C" {

// The values go to the session's PCIe device as given. Capturing by reference works because the
// body runs on the host's thread, within this call.
ZO_API ZoErr aqSetImageWidth(SessionHandle handle, int32_t image_option, int32_t ascans_per_image,
                             int32_t ascan_config, int32_t ascan_length) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        session.GetPCIeDevice().SetImageWidth(image_option, ascans_per_image, ascan_config, ascan_length);
    });
}

}  // extern "C"
