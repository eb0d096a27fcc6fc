#pragma once
// The scanner commands of zoScanCmd, run on the process-wide controller and its active board.
// Failures are thrown; the export records them.

#include <cstdint>
#include <string>

#include "ZolvoImagingLib.h"

namespace zolvo {

// 0, the result of GET_DEVICE_SERIAL, GET_DEVICE_COUNT and GET_DEVICE_MODEL, or a throw.
int32_t RunScanCommand(int32_t command, double value, const ScanPattern* pattern, ScanWaveforms* waveforms);

// `value` rounded half away from zero; INVALID_ARGUMENTS when it is not finite or does not fit.
int32_t RoundToInt32(double value);

// The first run of digits of a product type ("USB-6211 (OEM)" gives 6211). A text without
// a digit throws std::invalid_argument, digits beyond 32 bits std::out_of_range.
uint32_t ModelNumber(const std::string& product_type);

}  // namespace zolvo
