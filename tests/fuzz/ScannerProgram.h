#pragma once
// The input of the scanner-commands fuzz target (ScannerCommandsFuzzer.cpp), which the seed
// writer also writes: a byte choosing the board, then calls. A call is its CallStep, then the
// ScanPattern when its flags say so, then its WaveformsStep when they say so; records byte
// for byte as they lie (little-endian, no padding). A program cut short ends there.

#include <cstdint>

#include "ZolvoImagingLib.h"

namespace zolvo::fuzz::scanner {

// CallStep.flags
inline constexpr uint8_t kWithPattern = 1, kWithWaveforms = 2, kLabVIEW = 4;

#pragma pack(push, 1)

struct CallStep {
    int32_t command;
    double value;
    uint8_t flags;
};

// The host's waveform arrays: their counts, and for LabVIEW's form how many values each array
// holds beyond (or, negative, short of) what the counts ask; every value is `fill` times a
// small saw tooth.
struct WaveformsStep {
    int32_t samples_x;
    int32_t samples_y;
    int16_t line_slack;
    int16_t raster_slack;
    double fill;
};

#pragma pack(pop)

}  // namespace zolvo::fuzz::scanner
