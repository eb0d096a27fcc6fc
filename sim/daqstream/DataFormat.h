#pragma once
// What the board sends for a given record length and format word: the sample type and the
// A-scan length. The board's own reading of its format word, independent of any receiver.

#include <cstdint>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::sim {

bool IsRecordLength(uint16_t record_length);
SampleType SampleTypeOf(uint16_t data_format);
uint32_t AscanLengthOf(uint16_t record_length, uint16_t data_format);
int BytesOf(SampleType type);

}  // namespace zolvo::sim
