/*
 * Checks scan waveforms from single samples up to whole rasters. The generators TriangleWave and
 * SineWave are held against worked values; MakeRasterWaveforms is then checked to build a line and
 * a raster that match them, with x at even and y at odd indices. AcceptWithinSafeguard takes such
 * a pair afterwards and may alter it in place, so its tests build a fresh pair each time.
 * CopyUserWaveforms is the other source of a pair and takes its values from the caller's arrays.
 * Expected failures are compared as outcomes: a code, with or without a detail text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scanner/ScanWaveforms.h"
#include "tests/scanner/AddressSpaceLimit.h"
#include "tests/scanner/Outcome.h"

namespace zolvo {
namespace {

using test::Bare;
using test::OutcomeOf;
using test::WithDetail;

ScanPattern Pattern(int32_t sx, int32_t sy) {
    // The braces zero every other field, so a test sets just the fields it is about; a ramp_x left
    // at 0 gives a triangle that falls from the first sample.
    ScanPattern p{};
    p.samples_x = sx;
    p.samples_y = sy;
    return p;
}

std::vector<double> Values(const Waveform& w) { return std::vector<double>(w.data(), w.data() + w.size()); }

// Every other value of an interleaved waveform, from `first`.
std::vector<double> Channel(const Waveform& w, size_t first) {
    std::vector<double> values;
    for (size_t i = first; i < w.size(); i += 2) values.push_back(w[i]);
    return values;
}

// Rotation and ramp are percentages of the period: a rotation of 25 over 4 samples starts the wave
// one sample later in its cycle.
struct TriangleCase {
    const char* name;
    uint32_t n;
    double amplitude, rotation, offset, ramp;
    std::vector<double> expected;
};

class TriangleWorkedValues : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(TriangleWorkedValues, MatchTheFormulas) {
    const TriangleCase& c = GetParam();
    const std::vector<double> values = TriangleWave(c.n, c.amplitude, c.rotation, c.offset, c.ramp);
    ASSERT_EQ(values.size(), c.expected.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-15) << "sample " << i;
    // Corners are exact.
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), c.offset + std::fabs(c.amplitude));
}

// With n = 4 and ramp 50, two samples rise from -1 in steps of 2/2 and two fall from 1, giving -1,
// 0, 1, 0. When all samples rise or all fall, the step is 2A/(n - 1) instead, so that the last
// sample reaches the far corner. ThreeQuarters has three rising samples in steps of 2/3 and one at
// the top, which yields the same values as a full rise.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriangleWorkedValues,
    ::testing::Values(TriangleCase{"HalfRamp", 4, 1, 0, 0, 50, {-1, 0, 1, 0}},
                      TriangleCase{"HalfRampRotatedAQuarter", 4, 1, 25, 0, 50, {0, 1, 0, -1}},
                      TriangleCase{"FullRampIsASawtooth", 4, 1, 0, 0, 100, {-1, -1.0 / 3, 1.0 / 3, 1}},
                      TriangleCase{"ZeroRampFalls", 4, 1, 0, 0, 0, {1, 1.0 / 3, -1.0 / 3, -1}},
                      TriangleCase{"ThreeQuartersRoundsToAFullRise", 4, 1, 0, 0, 75, {-1, -1.0 / 3, 1.0 / 3, 1}},
                      TriangleCase{"TwoSamples", 2, 1, 0, 0, 25, {-1, 1}},
                      TriangleCase{"AmplitudeAndOffset", 6, 2, 0, 1, 50, {-1, 1.0 / 3, 5.0 / 3, 3, 5.0 / 3, 1.0 / 3}},
                      TriangleCase{"RampBelowZeroIsZero", 4, 1, 0, 0, -5, {1, 1.0 / 3, -1.0 / 3, -1}},
                      TriangleCase{"RampAboveHundredIsHundred", 4, 1, 0, 0, 150, {-1, -1.0 / 3, 1.0 / 3, 1}},
                      TriangleCase{"FullRotationIsNone", 4, 1, 100, 0, 50, {-1, 0, 1, 0}},
                      TriangleCase{"NegativeAmplitudeInverts", 4, -1, 0, 0, 50, {1, 0, -1, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(TriangleWave, TurningPointsFollowTheRampForManyCounts) {
    // Computed independently: R rising samples from offset - A in steps of 2A/R, then falling
    // from offset + A in steps of 2A/(n - R).
    for (uint32_t n : {10u, 50u, 64u, 998u, 10000u}) {
        for (double ramp : {10.0, 29.0, 50.0, 80.0}) {
            const double a = 2.5, offset = -0.5;
            // These counts and ramps keep r between 1 and n - 1, so both slopes exist and neither
            // r - 1 nor the divisions below break down; n = 10 with ramp 10 gives r = 1.
            const auto r = static_cast<uint32_t>(std::round(n * ramp / 100.0));
            const std::vector<double> v = TriangleWave(n, a, 0, offset, ramp);
            ASSERT_EQ(v.size(), n);
            EXPECT_EQ(v.front(), offset - a);
            EXPECT_EQ(v[r], offset + a) << n << " " << ramp;
            EXPECT_NEAR(v[r - 1], offset - a + (r - 1) * (2 * a / r), 1e-12);
            // The last sample stays one falling step above the bottom, because the bottom belongs
            // to the first sample of the next period.
            EXPECT_NEAR(v.back(), offset + a - (n - r - 1) * (2 * a / (n - r)), 1e-12);
        }
    }
}

TEST(TriangleWave, RisingCountIsRoundedFromNTimesRampOverHundred) {
    // 50 x 29 / 100 = 14.5 rounds to 15; 50 x 0.29 would give 14.499999999999998 and 14.
    const std::vector<double> v = TriangleWave(50, 1, 0, 0, 29);
    // Samples 0 to 14 rise and the peak follows at index 15; a rising count of 14 would put the
    // peak at index 14 already.
    EXPECT_EQ(v[15], 1.0);
    EXPECT_LT(v[14], 1.0);
}

TEST(TriangleWave, FullRiseCanOvershootTheTopByRounding) {
    // (n - 1) x (2A / (n - 1)) - A is not always A in double arithmetic: the acceptance check
    // must allow for it (see SafeguardAcceptance).
    EXPECT_GT(TriangleWave(148, 10, 0, 0, 100).back(), 10.0);
    // Here the same calculation lands exactly on the amplitude, so the overshoot depends on the
    // sample count.
    EXPECT_EQ(TriangleWave(256, 10, 0, 0, 100).back(), 10.0);
}

TEST(SineWave, WorkedValuesUseTwoPiInSinglePrecision) {
    const std::vector<double> v = SineWave(4, 1, 0, 0, 1);
    EXPECT_EQ(v[0], -1.0);
    // Single-precision 2 pi is about 1.75e-7 too large, and a quarter of that excess shows up here
    // as 4.37e-08. With a double-precision pi the value would be within 1e-16 of zero, which the
    // tolerance of 1e-14 tells apart.
    EXPECT_NEAR(v[1], 4.371139e-08, 1e-14);
    EXPECT_NEAR(v[2], 1.0, 1e-14);
    EXPECT_NEAR(v[3], -1.3113417e-07, 1e-14);
    // The last argument divides the cycle: with 2, the four samples cover half a period at steps
    // of an eighth, so the wave climbs from -1 to 0.707 and does not come down again.
    const std::vector<double> half = SineWave(4, 1, 0, 0, 2);
    const double expected[] = {-1, -0.70710677, 4.371139e-08, 0.70710683};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(half[i], expected[i], 1e-7) << i;
}

TEST(SineWave, PhaseShiftsAndIsClamped) {
    const std::vector<double> base = SineWave(4, 1, 0, 0, 1);
    const std::vector<double> quarter = SineWave(4, 1, 25, 0, 1);
    // A phase of 25 percent is one sample out of four. The loop stops at 3 because base has no
    // sample after its last one to compare with.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(quarter[i], base[i + 1], 1e-12);
    // Phases outside 0 to 100 are limited to the nearer end instead of wrapping round: -10 acts as
    // 0 and 130 as 100.
    EXPECT_EQ(SineWave(8, 2, -10, 1, 1), SineWave(8, 2, 0, 1, 1));
    EXPECT_EQ(SineWave(8, 2, 130, 1, 1), SineWave(8, 2, 100, 1, 1));
    // Offset and amplitude: offset - cos(...) x A.
    const std::vector<double> shifted = SineWave(4, 3, 0, 2, 1);
    EXPECT_EQ(shifted[0], -1.0);
    EXPECT_NEAR(shifted[2], 5.0, 1e-12);
}

struct CountCase {
    int32_t sx, sy, type;
    test::Outcome expected;
};

// Valid counts are even and lie within 2 to 10000, both ends included. The order of the checks
// shows in 4 x 3 with type 3, where both are wrong and the count's code is the one reported; 4 x 4
// with type 3 gets the type's code.
TEST(MakeRasterWaveforms, CountsAreCheckedBeforeTheType) {
    const CountCase cases[] = {
        {1, 4, 0, Bare(INVALID_SCAN_PARAMETERS)},      {3, 4, 0, Bare(INVALID_SCAN_PARAMETERS)},
        {10002, 4, 0, Bare(INVALID_SCAN_PARAMETERS)},  {0, 4, 0, Bare(INVALID_SCAN_PARAMETERS)},
        {-2, 4, 0, Bare(INVALID_SCAN_PARAMETERS)},     {4, 7, 0, Bare(INVALID_SCAN_PARAMETERS)},
        {4, 3, 3, Bare(INVALID_SCAN_PARAMETERS)},      {4, 4, 3, Bare(INVALID_ARGUMENTS)},
        {4, 4, -1, Bare(INVALID_ARGUMENTS)},           {2, 2, 0, test::kSucceeded},
        {10000, 2, 1, test::kSucceeded},               {2, 10000, 2, test::kSucceeded},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(OutcomeOf([&] { MakeRasterWaveforms(Pattern(c.sx, c.sy), c.type); }), c.expected)
            << c.sx << " x " << c.sy << " type " << c.type;
    }
}

TEST(MakeRasterWaveforms, FieldsThatAreNotFiniteAreRefusedByName) {
    ScanPattern p = Pattern(4, 4);
    p.ramp_x = NAN;
    EXPECT_EQ(OutcomeOf([&] { MakeRasterWaveforms(p, 0); }),
              WithDetail(INVALID_SCAN_PARAMETERS, "scan pattern field ramp_x is not a finite number"));
    // Starting from a new pattern removes the NaN in ramp_x, which could otherwise be the field
    // that is named.
    p = Pattern(4, 4);
    p.offset_y = INFINITY;
    EXPECT_EQ(OutcomeOf([&] { MakeRasterWaveforms(p, 2); }),
              WithDetail(INVALID_SCAN_PARAMETERS, "scan pattern field offset_y is not a finite number"));
}

class Composition : public ::testing::TestWithParam<int32_t> {};

// Runs once for each scan type, since the layout is common to them: a line of 4 x,y pairs and a
// raster of 6 rows that repeat the line's x samples while y holds one value per row.
TEST_P(Composition, LineHoldsYAndRasterStepsYOncePerLine) {
    ScanPattern p = Pattern(4, 6);
    p.amplitude_x = 1.5;
    p.amplitude_y = 2.0;
    p.offset_x = 0.25;
    p.offset_y = -1.0;
    p.line_offset_y = 0.5;
    p.phase_x = 10;
    p.ramp_x = 75;
    const ScanWaveformPair w = MakeRasterWaveforms(p, GetParam());
    ASSERT_EQ(w.line.size(), 8u);
    // 6 rows of 4 samples with 2 values each make 48.
    ASSERT_EQ(w.raster.size(), 48u);
    const std::vector<double> line_x = Channel(w.line, 0);
    for (double y : Channel(w.line, 1)) EXPECT_EQ(y, -0.5);  // offset_y + line_offset_y, whatever amplitude_y
    const std::vector<double> raster_x = Channel(w.raster, 0);
    const std::vector<double> raster_y = Channel(w.raster, 1);
    for (size_t row = 0; row < 6; ++row) {
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(raster_x[row * 4 + i], line_x[i]);
            EXPECT_EQ(raster_y[row * 4 + i], raster_y[row * 4]);
        }
        if (row > 0) {
            EXPECT_GT(raster_y[row * 4], raster_y[row * 4 - 4]);  // rising from line to line
        }
    }
    EXPECT_EQ(raster_y.front(), -3.0);  // offset_y - amplitude_y
    if (GetParam() != SCAN_DUAL_SINE) {
        EXPECT_EQ(raster_y.back(), 1.0);  // exactly offset_y + amplitude_y
    } else {
        // Row 5 of 6 has covered 5/12 of a full cycle, so y ends near 0.73 and stays below the top
        // of 1.0.
        EXPECT_NEAR(raster_y.back(), -1.0 - std::cos(5.0 / 12 * 2 * M_PI) * 2.0, 1e-6);  // half a cosine period
    }
}

INSTANTIATE_TEST_SUITE_P(ScanTypes, Composition, ::testing::Values(SCAN_TRIANGLE, SCAN_SINE, SCAN_DUAL_SINE));

TEST(MakeRasterWaveforms, TypesChooseTheGenerators) {
    ScanPattern p = Pattern(8, 4);
    p.amplitude_x = 1;
    p.amplitude_y = 1;
    p.phase_x = 25;
    p.ramp_x = 50;
    EXPECT_EQ(Channel(MakeRasterWaveforms(p, SCAN_TRIANGLE).line, 0), TriangleWave(8, 1, 25, 0, 50));
    EXPECT_EQ(Channel(MakeRasterWaveforms(p, SCAN_SINE).line, 0), SineWave(8, 1, 25, 0, 1));
    const ScanWaveformPair dual = MakeRasterWaveforms(p, SCAN_DUAL_SINE);
    // The y channel repeats each row's value 8 times, once per x sample, so index row * 8 picks
    // the first sample of a row.
    const std::vector<double> y = Channel(dual.raster, 1);
    const std::vector<double> half_cosine = SineWave(4, 1, 0, 0, 2);
    for (size_t row = 0; row < 4; ++row) EXPECT_EQ(y[row * 8], half_cosine[row]);
}

struct SafeguardCase {
    const char* name;
    double amplitude_x, offset_x;
    int32_t samples_y;
    double amplitude_y;
    test::Outcome expected;
};

class SafeguardAcceptance : public ::testing::TestWithParam<SafeguardCase> {};

TEST_P(SafeguardAcceptance, BoundsEveryMagnitude) {
    const SafeguardCase& c = GetParam();
    ScanPattern p = Pattern(4, c.samples_y);
    p.amplitude_x = c.amplitude_x;
    p.offset_x = c.offset_x;
    p.amplitude_y = c.amplitude_y;
    // A full ramp makes x run from offset - amplitude to offset + amplitude, so both extremes
    // occur even with 4 samples.
    p.ramp_x = 100;
    ScanWaveformPair w = MakeRasterWaveforms(p, SCAN_TRIANGLE);
    EXPECT_EQ(OutcomeOf([&] { AcceptWithinSafeguard(w, 10.0); }), c.expected);
    if (c.expected == test::kSucceeded) {
        for (double v : Values(w.raster)) EXPECT_LE(std::fabs(v), 10.0);
        for (double v : Values(w.line)) EXPECT_LE(std::fabs(v), 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeguardAcceptance,
    ::testing::Values(SafeguardCase{"ReachingTheLimitPasses", 10.0, 0, 4, 1, test::kSucceeded},
                      SafeguardCase{"JustAboveIsRefused", 10.000001, 0, 4, 1, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
                      SafeguardCase{"NegativeOvershootIsRefused", 9.5, -1.0, 4, 1, Bare(SCAN_VOLTAGE_LIMIT_EXCEEDED)},
                      SafeguardCase{"ReachingMinusTheLimitPasses", 9.0, -1.0, 4, 1, test::kSucceeded},
                      SafeguardCase{"RoundingOvershootIsSetToTheLimit", 1, 0, 148, 10.0, test::kSucceeded}),
    [](const auto& info) { return info.param.name; });

TEST(SafeguardAcceptance, RoundingOvershootEndsExactlyOnTheLimit) {
    ScanPattern p = Pattern(4, 148);
    p.amplitude_y = 10.0;
    ScanWaveformPair w = MakeRasterWaveforms(p, SCAN_TRIANGLE);
    // Without a real overshoot beforehand the test would prove nothing; the last value of the
    // raster is the y of its last row.
    ASSERT_GT(w.raster[w.raster.size() - 1], 10.0);
    AcceptWithinSafeguard(w, 10.0);
    EXPECT_EQ(w.raster[w.raster.size() - 1], 10.0);
    // The value at index 1 is the first row's y, already on the lower limit, and it must come
    // through unchanged.
    EXPECT_EQ(w.raster[1], -10.0);
}

TEST(CopyUserWaveforms, ChecksCountsArraysAndValues) {
    std::vector<double> line(8, 0.5), raster(32, -0.5);
    // Two values per sample: 2 x 4 for the line and 2 x 4 x 4 for the raster. The record holds
    // pointers into the vectors, so changing raster later also changes what the record describes.
    ScanWaveforms record{4, 4, line.data(), raster.data()};
    const ScanWaveformPair copied = CopyUserWaveforms(record);
    EXPECT_EQ(Values(copied.line), line);
    EXPECT_EQ(Values(copied.raster), raster);

    ScanWaveforms odd = record;
    odd.samples_y = 5;
    EXPECT_EQ(OutcomeOf([&] { CopyUserWaveforms(odd); }), Bare(INVALID_SCAN_PARAMETERS));
    ScanWaveforms no_raster = record;
    no_raster.raster_waveform = nullptr;
    EXPECT_EQ(OutcomeOf([&] { CopyUserWaveforms(no_raster); }), Bare(INVALID_SCAN_PARAMETERS));
    // The index in the message counts interleaved values, so 5 is the y of the third sample.
    raster[5] = NAN;
    EXPECT_EQ(OutcomeOf([&] { CopyUserWaveforms(record); }),
              WithDetail(INVALID_SCAN_PARAMETERS, "raster waveform value 5 is not a finite number"));
}

// In a child process: with room for what the process has and 512 MiB more, the 1.6 GB raster
// does not fit. Exits 0 when it was refused as it should be.
[[noreturn]] void BuildTheLargestRasterWithoutRoom() {
    test::LimitAddressSpace(size_t{512} << 20);
    // 10000 x 10000 samples with 2 values each are the 200000000 values named in the message; at 8
    // bytes each they take 1.6 GB.
    const test::Outcome outcome = OutcomeOf([] { MakeRasterWaveforms(Pattern(10000, 10000), SCAN_TRIANGLE); });
    const test::Outcome refused =
        WithDetail(MEMORY_ALLOCATION_FAILED, "scan waveform of 200000000 values cannot be allocated");
    // _exit ends the child at once, without exit handlers or static destructors, and its status is
    // all that the parent sees.
    _exit(outcome == refused ? 0 : 1);
}

TEST(MakeRasterWaveforms, ARasterThatCannotBeAllocatedIsRefused) {
    if (test::kSanitizedAllocator) GTEST_SKIP() << "the sanitizers' allocators do not return failures";
    // The threadsafe style runs the test program afresh for the child, and the address space limit
    // dies with that process instead of hampering later tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(BuildTheLargestRasterWithoutRoom(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zolvo
