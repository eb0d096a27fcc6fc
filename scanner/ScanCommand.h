#pragma once
// The scanner commands of zoScanCmd, run on the process-wide controller and its active board.
// Failures are thrown; the export records them.

#include <cstdint>
#include <string>

#include "ZolvoImagingLib.h"

namespace zolvo {

// How many values the host's waveform arrays hold, for hosts whose arrays carry their length
// (LabVIEW's do; a C host's do not, and are taken to hold what the counts ask for).
struct WaveformCapacity {
    int64_t line_values = 0;
    int64_t raster_values = 0;
};

// 0, the result of GET_DEVICE_SERIAL, GET_DEVICE_COUNT and GET_DEVICE_MODEL, or a throw. With a
// `capacity`, LOAD_USER_WAVEFORMS refuses arrays shorter than the counts ask for before reading them.
int32_t RunScanCommand(int32_t command, double value, const ScanPattern* pattern, ScanWaveforms* waveforms,
                       const WaveformCapacity* capacity = nullptr);

// `value` rounded half away from zero; INVALID_ARGUMENTS when it is not finite or does not fit.
int32_t RoundToInt32(double value);

// The first run of digits of a product type ("USB-6211 (OEM)" gives 6211). A text without
// a digit throws std::invalid_argument, digits beyond 32 bits std::out_of_range.
uint32_t ModelNumber(const std::string& product_type);

}  // namespace zolvo
