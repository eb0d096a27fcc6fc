#pragma once
// Scan waveforms: a host's ScanPattern turned into the line waveform (one line: X sweeps, Y
// stands still) and the raster waveform (the X sweep once per line while Y steps from line
// to line), X and Y interleaved. Pure functions. Their arithmetic is evaluated exactly as
// written (the unit is compiled without floating-point contraction) because hosts receive
// the values themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ZolvoImagingLib.h"

namespace zolvo {

enum ScanType : int32_t { SCAN_TRIANGLE = 0, SCAN_SINE = 1, SCAN_DUAL_SINE = 2 };

// Counts of a pattern or waveform record: even and 2 to 10,000.
bool ValidSampleCount(int32_t count);

// Interleaved X and Y values. Allocation leaves them uninitialised, so that building writes
// each value once; a waveform that cannot be allocated is MEMORY_ALLOCATION_FAILED.
class Waveform {
public:
    Waveform() = default;
    explicit Waveform(size_t count);

    double* data() { return values.get(); }
    const double* data() const { return values.get(); }
    size_t size() const { return count; }
    double& operator[](size_t i) { return values[i]; }
    double operator[](size_t i) const { return values[i]; }

private:
    std::unique_ptr<double[]> values;
    size_t count = 0;
};

struct ScanWaveformPair {
    int32_t samples_x = 0;
    int32_t samples_y = 0;
    Waveform line;    // 2 x samples_x values
    Waveform raster;  // 2 x samples_x x samples_y values
};

// n values (n >= 2) of a triangle from offset - amplitude to offset + amplitude: `ramp`
// percent of the samples rise, the rest fall, and the whole is rotated left by `rotation`
// percent of n. Percentages are clamped to 0..100.
std::vector<double> TriangleWave(uint32_t n, double amplitude, double rotation, double offset, double ramp);
// n values of offset - cos((i / n / divisor + phase / 100) x 2 pi) x amplitude, with 2 pi in
// single precision; the phase is clamped to 0..100.
std::vector<double> SineWave(uint32_t n, double amplitude, double phase, double offset, double divisor);

// The raster of an X line and Y levels into `out` (2 x |x| x |y| values), in one pass: X
// repeats, Y holds for the whole line.
void ComposeRaster(std::span<const double> x, std::span<const double> y, double* out);

// The two waveforms of a pattern and scan type. Counts out of range are INVALID_SCAN_PARAMETERS
// (bare), a type other than 0, 1 or 2 INVALID_ARGUMENTS (bare), a field that is not finite
// INVALID_SCAN_PARAMETERS with its name.
ScanWaveformPair MakeRasterWaveforms(const ScanPattern& pattern, int32_t type);

// Waveforms a host loads (LOAD_USER_WAVEFORMS), copied: bad counts or null arrays are
// INVALID_SCAN_PARAMETERS (bare), a value that is not finite INVALID_SCAN_PARAMETERS with its
// position. The arrays must hold 2 x samples_x and 2 x samples_x x samples_y values.
ScanWaveformPair CopyUserWaveforms(const ScanWaveforms& waveforms);

// Whether new waveforms may replace the ones in force on a board whose outputs are limited to
// +-safeguard volts: every value's magnitude must be within it (SCAN_VOLTAGE_LIMIT_EXCEEDED,
// bare). Values beyond it by no more than the rounding of the generators (1e-9 V) are set to
// the limit, so that what reaches the board is never outside its range.
void AcceptWithinSafeguard(ScanWaveformPair& waveforms, double safeguard);

inline constexpr double kSafeguardTolerance = 1e-9;

}  // namespace zolvo
