/*
 * Defines the known boards as sets of terminal names and voltage ranges, and picks the class for a
 * detected product. MakeDAQmxDevice compares the product type with one model after another and
 * falls back to the unsupported class. A supported board's constructor builds the shared device
 * first, then its capabilities, and sets the supported flag only when all of them have succeeded.
 */
#include "scanner/DAQmxBoards.h"

#include <string_view>

namespace zolvo {

namespace {

// Appended to the device name: Dev1 gives the counter Dev1/ctr0.
constexpr const char* kCounter0 = "/ctr0";
constexpr const char* kDigitalLine = "/port1/line2";

bool IsModel(const std::string& product, std::string_view model) {
    // USB-6211 and USB-6211 (OEM) both match model USB-6211; a longer name such as USB-62110 does
    // not.
    return product == model || product == std::string(model) + " (OEM)";
}

}  // namespace

// ZoDAQmxDevice is a virtual base, so the board class must construct it itself; the capabilities'
// constructors rely on its device name and API.
ZoDAQmx6211::ZoDAQmx6211(const ScannerController& controller, const DeviceInfo& info)
    : ZoDAQmxDevice(controller, info), Zo2ChWaveformCapability("/PFI0", "/PFI5"),
      ZoSquarewaveOutCapability(kCounter0), ZoDigitalOutCapability(kDigitalLine) {
    supported = true;
}

ZoDAQmx6343::ZoDAQmx6343(const ScannerController& controller, const DeviceInfo& info)
    : ZoDAQmxDevice(controller, info), Zo2ChWaveformCapability("/PFI8", "/PFI13"),
      ZoSquarewaveOutCapability(kCounter0), ZoDigitalOutCapability(kDigitalLine),
      ZoDCAnalogOutCapability("/ao2", -10.0, 10.0) {
    supported = true;
}

ZoDAQmx6001::ZoDAQmx6001(const ScannerController& controller, const DeviceInfo& info)
    : ZoDAQmxDevice(controller, info), ZoDigitalOutCapability(kDigitalLine),
      ZoDCAnalogOutCapability("/ao0", -10.0, 10.0) {
    supported = true;
}

ZoDAQmx6008::ZoDAQmx6008(const ScannerController& controller, const DeviceInfo& info)
    : ZoDAQmxDevice(controller, info), ZoDigitalOutCapability(kDigitalLine), ZoDCAnalogOutCapability("/ao0", 0.0, 5.0) {
    supported = true;
}

ZoDAQmxUnsupportedDevice::ZoDAQmxUnsupportedDevice(const ScannerController& controller, const DeviceInfo& info)
    : ZoDAQmxDevice(controller, info) {}

std::shared_ptr<ZoDAQmxDevice> MakeDAQmxDevice(const ScannerController& controller, const DeviceInfo& info) {
    const std::string& product = info.product_type;
    if (IsModel(product, "USB-6211")) return std::make_shared<ZoDAQmx6211>(controller, info);
    if (IsModel(product, "USB-6343")) return std::make_shared<ZoDAQmx6343>(controller, info);
    if (IsModel(product, "USB-6001")) return std::make_shared<ZoDAQmx6001>(controller, info);
    if (IsModel(product, "USB-6008")) return std::make_shared<ZoDAQmx6008>(controller, info);
    return std::make_shared<ZoDAQmxUnsupportedDevice>(controller, info);
}

}  // namespace zolvo
