#pragma once
// AqDAQ: the capture interface of an auxiliary digitizer session. It loads the digitizer's
// driver from its fixed path, resolves the driver's entry points, and owns the device whose
// worker thread makes every call into the driver and VISA. It is made and destroyed on the
// host's thread (zoSelectInterface, zoStopSession); its description, the VISA resource name
// of the instrument, is fixed before anyone else can see it.
//
// Destruction runs in reverse: the device first (its worker runs the tasks still queued,
// closes the vendor session and is joined), then VISA and the driver are released.

#include <string>

#include "auxdaq/AqDaqDevice.h"
#include "auxdaq/AqSsoctApi.h"
#include "auxdaq/VisaLibrary.h"
#include "core/LibraryHandle.h"
#include "engine/capture/CaptureInterface.h"
#include "platform/LibraryNames.h"

namespace zolvo {

class AqImageBuffer;

class AqDAQ final : public CaptureInterface {
public:
    // AUX_DAQ_LIBRARY_NOT_FOUND with the path when the driver cannot be loaded,
    // AUX_DAQ_FUNCTION_MISSING with the name of the first missing entry point, or the worker's
    // start-up failure; the driver is released again on each. The library always loads the
    // driver from platform::AuxDigitizerDriverPath() and VISA by its table name; the two
    // parameters are there for tests of the failures.
    AqDAQ(AqImageBuffer* sink, ZoLogger* session, const std::string& driver_path = platform::AuxDigitizerDriverPath(),
          const std::string& visa_library = visa::kLibraryName);

    CaptureDevice& GetDevice() override { return device; }
    const std::string& GetDescription() const override { return device.Description(); }

    // For the worker thread.
    const AqSsoctApi& Api() const { return api; }
    AqImageBuffer& Sink() const { return *sink; }
    VisaLibrary& Visa() { return visa; }

private:
    AqImageBuffer* const sink;
    LibraryHandle driver;
    AqSsoctApi api;
    VisaLibrary visa;
    AqDaqDevice device;
};

}  // namespace zolvo
