/*
 * Maps numbered scan commands onto the controller and its active board. RunScanCommand itself
 * destroys the session, answers queries about boards and selects one; anything else needs a
 * supported active board and goes to RunDeviceCommand, which checks arguments and calls the
 * device. Commands share a single double argument, which RoundToInt32 converts where a whole
 * number is meant. Queries return their answer, the rest return 0, and failures leave as
 * exceptions.
 */
#include "scanner/ScanCommand.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/ZoErrorMessage.h"
#include "scanner/ScanWaveforms.h"
#include "scanner/ScannerSession.h"

namespace zolvo {

namespace {

// Applied per command, so a command that needs no pattern or waveforms can be called with null for
// them.
template <class Record>
Record* Required(Record* record) {
    if (!record) throw INVALID_SCAN_PARAMETERS;
    return record;
}

void RequireValues(const char* name, int64_t held, int64_t needed) {
    // Larger arrays are accepted; only a shortfall is an error.
    if (held >= needed) return;
    throw ZoErrorMessage(INVALID_SCAN_PARAMETERS, std::string(name) + " waveform array holds " + std::to_string(held) +
                                                      " values, " + std::to_string(needed) + " needed");
}

// Counts out of range are left to the load, which refuses them before it reads anything.
void RequireCapacity(const ScanWaveforms& waveforms, const WaveformCapacity& capacity) {
    if (waveforms.samples_x <= 0 || waveforms.samples_y <= 0) return;
    const int64_t line = int64_t{2} * waveforms.samples_x;  // int32 counts: no 64-bit overflow
    // 500 by 400 samples need 1000 line values and 400000 raster values.
    RequireValues("line", capacity.line_values, line);
    RequireValues("raster", capacity.raster_values, line * waveforms.samples_y);
}

// The commands that need a supported active board.
void RunDeviceCommand(ZoDAQmxDevice& device, int32_t command, double value, const ScanPattern* pattern,
                      ScanWaveforms* waveforms, const WaveformCapacity* capacity) {
    switch (command) {
        case DEPRECATED_0:
            throw COMMAND_DEPRECATED;
        case SETUP_TRIANGLE_RASTER:
            device.SetupPattern(Required(pattern), SCAN_TRIANGLE, waveforms);
            return;
        case SETUP_SINE_RASTER:
            device.SetupPattern(Required(pattern), SCAN_SINE, waveforms);
            return;
        case SETUP_DUAL_SINE_RASTER:
            device.SetupPattern(Required(pattern), SCAN_DUAL_SINE, waveforms);
            return;
        case LOAD_USER_WAVEFORMS:
            // A null capacity skips the size check; null waveforms are refused either way.
            if (capacity) RequireCapacity(*Required(waveforms), *capacity);
            device.LoadUserWaveforms(Required(waveforms));
            return;
        case START_LINE_SCAN:
            device.ConfigureAndStart(0, true);
            return;
        case START_RASTER_SCAN:
            device.ConfigureAndStart(1, true);
            return;
        case SET_STATIC_POSITION: {
            const ScanPattern position = *Required(pattern);
            device.SetStaticPosition(position.offset_x, position.offset_y);
            return;
        }
        case SETUP_BURST_RASTER:
            // The mirrors move before the scan is configured, and arming comes last, so a failure
            // in either earlier step leaves the arming undone. StartBurstRaster is left to a
            // separate command.
            device.MoveToRasterStart();
            device.ConfigureAndStart(1, false);
            device.ArmBurst();
            return;
        case START_BURST_RASTER:
            device.StartBurstRaster();
            return;
        case WAIT_UNTIL_DONE:
            device.WaitUntilDone(static_cast<double>(RoundToInt32(value)));
            return;
        case SET_CLOCK_SOURCE:
            // 0.4 rounds to 0 and selects mode 0; 0.5 and -1 both select mode 1.
            device.SetClockMode(RoundToInt32(value) != 0 ? 1 : 0);
            return;
        case SET_VOLTAGE_SAFEGUARD:
            // Checked before the mirrors are parked, which happens under the old limit.
            RequireFiniteValue(value, "voltage safeguard");
            device.SetStaticPosition(0.0, 0.0);
            device.SetVoltageSafeguard(value);
            return;
        case SET_DIGITAL_OUT:
            device.SetDigitalOut(RoundToInt32(value) != 0);
            return;
        case SET_SQUARE_WAVE_FREQ:
            device.SetSquareWaveFrequency(value);
            return;
        case SET_DC_OUT:
            device.SetDCOutput(value);
            return;
        case SET_DC_OUT_MAX:
            device.SetDCOutputMax(value);
            return;
        case SET_DC_OUT_MIN:
            device.SetDCOutputMin(value);
            return;
        default:
            throw SCAN_COMMAND_UNKNOWN;
    }
}

}  // namespace

int32_t RoundToInt32(double value) {
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double rounded = std::round(value);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    // Testing after rounding accepts 2147483647.4 and refuses 2147483647.5; casting a number out
    // of range would be undefined.
    if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) {
        throw ZOception::invalid_arguments("zoScanCmd value must be a finite number within the 32-bit integer range");
    }
    return static_cast<int32_t>(rounded);
}

uint32_t ModelNumber(const std::string& product_type) {
    // What replacing "[^0-9]*([0-9]+).*" by "$1" leaves of a product type: its first run of
    // digits, or the whole text when it has none (which then does not convert).
    const size_t first = product_type.find_first_of("0123456789");
    // "USB-6211 (OEM)" gives 6211. When the digits run to the end of the text, npos - first
    // exceeds what is left and substr stops at the end.
    const std::string digits =
        first == std::string::npos ? product_type
                                   : product_type.substr(first, product_type.find_first_not_of("0123456789", first) - first);
    const unsigned long number = std::stoul(digits, nullptr, 10);
    // unsigned long is 64 bits here: a number beyond 32 bits is as out of range as it would be there.
    if (number > std::numeric_limits<uint32_t>::max()) throw std::out_of_range("model number beyond 32 bits");
    return static_cast<uint32_t>(number);
}

int32_t RunScanCommand(int32_t command, double value, const ScanPattern* pattern, ScanWaveforms* waveforms,
                       const WaveformCapacity* capacity) {
    // Handled before the controller is acquired; a reference held here would keep it alive past
    // DestroyScanner.
    if (command == DESTROY_SCANNER_SESSION) {
        DestroyScanner();
        return 0;
    }
    // Held until return, so a session destroyed by another thread does not free the controller
    // under this command.
    const std::shared_ptr<ScannerController> controller = AcquireScanner();
    switch (command) {
        case GET_DEVICE_SERIAL:
            return static_cast<int32_t>(controller->FindDevice(static_cast<uint32_t>(RoundToInt32(value)))->SerialNumber());
        case GET_DEVICE_MODEL:
            return static_cast<int32_t>(
                ModelNumber(controller->FindDevice(static_cast<uint32_t>(RoundToInt32(value)))->ProductType()));
        case GET_DEVICE_COUNT:
            return static_cast<int32_t>(controller->DeviceCount());
        case SELECT_DEVICE:
            controller->SelectActiveDevice(RoundToInt32(value));
            return 0;
        default:
            break;
    }
    // Released before the controller: a board's destruction calls through the controller's library.
    const std::shared_ptr<ZoDAQmxDevice> device = controller->ActiveDevice();
    // The board is tested before the command number, so an unknown command without a board reports
    // DEVICE_NOT_FOUND.
    if (!device) throw DEVICE_NOT_FOUND;
    if (!device->Supported()) throw DEVICE_NOT_SUPPORTED;
    // Numbers above SETUP_DUAL_SINE_RASTER stop here, so a new device command with a higher number
    // needs this bound raised.
    if (command < 0 || command > SETUP_DUAL_SINE_RASTER) throw SCAN_COMMAND_UNKNOWN;
    RunDeviceCommand(*device, command, value, pattern, waveforms, capacity);
    return 0;
}

}  // namespace zolvo
