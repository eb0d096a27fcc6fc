/*
 * Builds the session's parts in member order; the device comes last because its worker already
 * uses the driver, entry points and VISA while it is constructed.
 */
#include "auxdaq/AqDAQ.h"

#include "auxdaq/AqImageBuffer.h"

namespace zolvo {

AqDAQ::AqDAQ(AqImageBuffer* buffer, ZoLogger* owner, const std::string& driver_path, const std::string& visa_library)
    : CaptureInterface(buffer, owner),
      sink(buffer),
      driver(driver_path, AUX_DAQ_LIBRARY_NOT_FOUND, AUX_DAQ_FUNCTION_MISSING),
      api(AqSsoctApi::Resolve(driver)),
      visa(visa_library),
      device(this, owner) {}

}  // namespace zolvo
