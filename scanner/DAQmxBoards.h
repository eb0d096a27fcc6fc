#pragma once
// The board models: each is its capabilities over one shared ZoDAQmxDevice, built in the
// order listed. Every board found is reset first, whatever its model.
//
//   product type (exact, also " (OEM)")  capabilities                 clock / trigger   DC output
//   USB-6211                              galvo, square wave, digital  /PFI0 / /PFI5     none
//   USB-6343                              galvo, square wave, digital, /PFI8 / /PFI13    /ao2, -10..10 V
//                                         DC
//   USB-6001                              digital, DC                                    /ao0, -10..10 V
//   USB-6008                              digital, DC                                    /ao0, 0..5 V
//   any other                             none (not supported)

#include <memory>

#include "scanner/OutputCapabilities.h"
#include "scanner/Zo2ChWaveformCapability.h"

namespace zolvo {

class ZoDAQmx6211 final : public Zo2ChWaveformCapability, public ZoSquarewaveOutCapability, public ZoDigitalOutCapability {
public:
    ZoDAQmx6211(const ScannerController& controller, const DeviceInfo& info);
};

class ZoDAQmx6343 final : public Zo2ChWaveformCapability,
                          public ZoSquarewaveOutCapability,
                          public ZoDigitalOutCapability,
                          public ZoDCAnalogOutCapability {
public:
    ZoDAQmx6343(const ScannerController& controller, const DeviceInfo& info);
};

class ZoDAQmx6001 final : public ZoDigitalOutCapability, public ZoDCAnalogOutCapability {
public:
    ZoDAQmx6001(const ScannerController& controller, const DeviceInfo& info);
};

class ZoDAQmx6008 final : public ZoDigitalOutCapability, public ZoDCAnalogOutCapability {
public:
    ZoDAQmx6008(const ScannerController& controller, const DeviceInfo& info);
};

// Listed but driven by nothing: every device command refuses it.
class ZoDAQmxUnsupportedDevice final : public ZoDAQmxDevice {
public:
    ZoDAQmxUnsupportedDevice(const ScannerController& controller, const DeviceInfo& info);
};

// The board class of `info.product_type`, built (and so reset and configured) now.
std::shared_ptr<ZoDAQmxDevice> MakeDAQmxDevice(const ScannerController& controller, const DeviceInfo& info);

}  // namespace zolvo
