#include "engine/capture/CaptureInterface.h"

#include "engine/capture/PCIeDevice.h"

namespace zolvo {

// Out of line, so that each class's type information lives in one place and the run-time
// type tests on devices agree across the library.
CaptureDevice::~CaptureDevice() = default;
PCIeDevice::~PCIeDevice() = default;
CaptureInterface::~CaptureInterface() = default;

}  // namespace zolvo
