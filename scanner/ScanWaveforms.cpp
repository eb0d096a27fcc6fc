#include "scanner/ScanWaveforms.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

// 2 pi rounded to single precision and widened: the waveforms hosts have always received.
constexpr double kTwoPi = 6.2831854820251465;

double ClampPercent(double percent) { return std::clamp(percent, 0.0, 100.0); }

// n x percent / 100, evaluated in that order, rounded half away from zero.
uint32_t PercentOf(uint32_t n, double percent) {
    return static_cast<uint32_t>(std::round(static_cast<double>(n) * percent / 100.0));
}

void RequireFinite(double value, const char* field) {
    if (!std::isfinite(value)) {
        throw ZoErrorMessage(INVALID_SCAN_PARAMETERS, std::string("scan pattern field ") + field + " is not a finite number");
    }
}

void RequireFinitePattern(const ScanPattern& p) {
    RequireFinite(p.amplitude_x, "amplitude_x");
    RequireFinite(p.amplitude_y, "amplitude_y");
    RequireFinite(p.offset_x, "offset_x");
    RequireFinite(p.offset_y, "offset_y");
    RequireFinite(p.line_offset_y, "line_offset_y");
    RequireFinite(p.phase_x, "phase_x");
    RequireFinite(p.ramp_x, "ramp_x");
}

// The counts of a record as sizes; both are checked first, so the products cannot overflow.
void RequireValidCounts(int32_t samples_x, int32_t samples_y) {
    if (!ValidSampleCount(samples_x) || !ValidSampleCount(samples_y)) throw INVALID_SCAN_PARAMETERS;
}

ScanWaveformPair AllocatePair(int32_t samples_x, int32_t samples_y) {
    const size_t sx = static_cast<size_t>(samples_x);
    const size_t sy = static_cast<size_t>(samples_y);
    ScanWaveformPair pair;
    pair.samples_x = samples_x;
    pair.samples_y = samples_y;
    pair.line = Waveform(2 * sx);
    pair.raster = Waveform(2 * sx * sy);
    return pair;
}

// Magnitudes within `limit` pass untouched; those within the tolerance above it are set to
// the limit; anything else refuses the whole waveform.
void AcceptWaveform(Waveform& waveform, double limit) {
    double* v = waveform.data();
    const size_t n = waveform.size();
    size_t outside = 0;
    for (size_t i = 0; i < n; ++i) outside += !(std::fabs(v[i]) <= limit);
    if (outside == 0) return;
    for (size_t i = 0; i < n; ++i) {
        if (!(std::fabs(v[i]) <= limit + kSafeguardTolerance)) throw SCAN_VOLTAGE_LIMIT_EXCEEDED;
    }
    for (size_t i = 0; i < n; ++i) v[i] = std::clamp(v[i], -limit, limit);
}

}  // namespace

bool ValidSampleCount(int32_t count) { return count >= 2 && count <= 10000 && count % 2 == 0; }

Waveform::Waveform(size_t count) : values(new (std::nothrow) double[count]), count(count) {
    if (!values) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED,
                             "scan waveform of " + std::to_string(count) + " values cannot be allocated");
    }
}

std::vector<double> TriangleWave(uint32_t n, double amplitude, double rotation, double offset, double ramp) {
    ramp = ClampPercent(ramp);
    rotation = ClampPercent(rotation);
    std::vector<double> values(n, offset - amplitude);
    if (n < 2) return values;
    const uint32_t rising = PercentOf(n, ramp);
    const uint32_t falling = n - rising;
    // A full rise ends on the top and a full fall on the bottom; otherwise each stops a step
    // short of the corner, so that the sequence repeats without a doubled corner.
    const double rise_step = rising ? 2.0 * amplitude / static_cast<double>(rising == n ? rising - 1 : rising) : 0.0;
    const double fall_step = falling ? 2.0 * amplitude / static_cast<double>(rising == 0 ? falling - 1 : falling) : 0.0;
    for (uint32_t i = 0; i < rising; ++i) values[i] = static_cast<double>(i) * rise_step - amplitude + offset;
    for (uint32_t j = 0; j < falling; ++j) values[rising + j] = offset - (static_cast<double>(j) * fall_step - amplitude);
    const uint32_t shift = PercentOf(n, rotation);
    if (shift > 0 && shift < n) std::rotate(values.begin(), values.begin() + shift, values.end());
    return values;
}

std::vector<double> SineWave(uint32_t n, double amplitude, double phase, double offset, double divisor) {
    phase = ClampPercent(phase);
    std::vector<double> values(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double turn = static_cast<double>(i) / static_cast<double>(n) / divisor + phase / 100.0;
        values[i] = offset - std::cos(turn * kTwoPi) * amplitude;
    }
    return values;
}

namespace {

// The raster's one pass, line after line: X repeats, Y holds for the whole line.
[[gnu::always_inline]] inline void ComposeRasterLoop(std::span<const double> x, std::span<const double> y,
                                                     double* out) {
    const size_t sx = x.size();
    const double* xs = x.data();
    for (const double level : y) {
        for (size_t i = 0; i < sx; ++i) {
            out[2 * i] = xs[i];
            out[2 * i + 1] = level;
        }
        out += 2 * sx;
    }
}

// The same loop built for AVX2: the interleaving shuffles of the 16-byte build keep it below
// the speed of memory.
[[gnu::target("avx2")]] void ComposeRasterAvx2(std::span<const double> x, std::span<const double> y, double* out) {
    ComposeRasterLoop(x, y, out);
}

void ComposeRasterBaseline(std::span<const double> x, std::span<const double> y, double* out) {
    ComposeRasterLoop(x, y, out);
}

}  // namespace

void ComposeRaster(std::span<const double> x, std::span<const double> y, double* out) {
    // Chosen on first use rather than by an ifunc, whose resolver would run before the
    // sanitizers' run-times are ready.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? ComposeRasterAvx2 : ComposeRasterBaseline)(x, y, out);
}

ScanWaveformPair MakeRasterWaveforms(const ScanPattern& pattern, int32_t type) {
    RequireValidCounts(pattern.samples_x, pattern.samples_y);
    if (type != SCAN_TRIANGLE && type != SCAN_SINE && type != SCAN_DUAL_SINE) throw INVALID_ARGUMENTS;
    RequireFinitePattern(pattern);
    const auto sx = static_cast<uint32_t>(pattern.samples_x);
    const auto sy = static_cast<uint32_t>(pattern.samples_y);
    const std::vector<double> x =
        type == SCAN_TRIANGLE ? TriangleWave(sx, pattern.amplitude_x, pattern.phase_x, pattern.offset_x, pattern.ramp_x)
                              : SineWave(sx, pattern.amplitude_x, pattern.phase_x, pattern.offset_x, 1.0);
    const std::vector<double> y = type == SCAN_DUAL_SINE
                                      ? SineWave(sy, pattern.amplitude_y, 0.0, pattern.offset_y, 2.0)
                                      : TriangleWave(sy, pattern.amplitude_y, 0.0, pattern.offset_y, 100.0);

    ScanWaveformPair pair = AllocatePair(pattern.samples_x, pattern.samples_y);
    const double line_y = pattern.line_offset_y + pattern.offset_y;
    for (uint32_t i = 0; i < sx; ++i) {
        pair.line[2 * i] = x[i];
        pair.line[2 * i + 1] = line_y;
    }
    ComposeRaster(x, y, pair.raster.data());
    return pair;
}

ScanWaveformPair CopyUserWaveforms(const ScanWaveforms& waveforms) {
    RequireValidCounts(waveforms.samples_x, waveforms.samples_y);
    if (!waveforms.line_waveform || !waveforms.raster_waveform) throw INVALID_SCAN_PARAMETERS;
    ScanWaveformPair pair = AllocatePair(waveforms.samples_x, waveforms.samples_y);
    std::copy_n(waveforms.line_waveform, pair.line.size(), pair.line.data());
    std::copy_n(waveforms.raster_waveform, pair.raster.size(), pair.raster.data());
    for (const auto& [waveform, name] : {std::pair{&pair.line, "line"}, std::pair{&pair.raster, "raster"}}) {
        const double* v = waveform->data();
        const double* bad = std::find_if(v, v + waveform->size(), [](double d) { return !std::isfinite(d); });
        if (bad != v + waveform->size()) {
            throw ZoErrorMessage(INVALID_SCAN_PARAMETERS, std::string(name) + " waveform value " +
                                                              std::to_string(bad - v) + " is not a finite number");
        }
    }
    return pair;
}

void AcceptWithinSafeguard(ScanWaveformPair& waveforms, double safeguard) {
    AcceptWaveform(waveforms.line, safeguard);
    AcceptWaveform(waveforms.raster, safeguard);
}

}  // namespace zolvo
