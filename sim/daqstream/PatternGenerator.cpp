/*
 * Computes sample values from the image, A-scan and sample numbers alone, either as a cheap
 * arithmetic ramp or as a synthetic B-scan. Hashes of the image and A-scan numbers supply the
 * per-A-scan terms, from which each sample follows directly without its predecessors. Value goes
 * through Raw for one sample, while Fill picks an integer width and writes a run through FillAs.
 * Raw and FillAs must keep the same formulas, or the two would disagree. Apart from the depth
 * profile built in the constructor, nothing is cached.
 */
#include "sim/daqstream/PatternGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/daqstream/ByteStore.h"

namespace zolvo::sim {
namespace {

// Each step can be undone (a xor with a right shift, a multiplication by an odd number), so
// different inputs give different outputs.
uint32_t Mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A number of its own for every A-scan of every image.
uint32_t AscanSeed(uint32_t image, uint32_t ascan) { return Mix(image * 0x9E3779B1u ^ Mix(ascan + 0x7F4A7C15u)); }

// For the signed types this is the largest positive value, so B-scan samples do not turn negative
// when stored.
uint32_t FullScale(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return 0xFF;
        case SampleType::U16:
            return 0xFFFF;
        case SampleType::I16:
            return 0x7FFF;
        case SampleType::U32:
            return 0xFFFFFFFF;
        case SampleType::I32:
            return 0x7FFFFFFF;
    }
    return 0xFF;
}

// Bright surface line, then layers whose brightness fades with depth.
std::vector<uint32_t> DepthProfile(uint32_t length, uint32_t full_scale) {
    std::vector<uint32_t> profile(length);
    // The bright line takes the first 1/128 of the length: 8 samples of 1024. The layer factor
    // below swings between 0.2 and 1.0 and repeats every tenth of the length.
    const double surface_line = length / 128.0;
    for (uint32_t r = 0; r < length; ++r) {
        const double layers = 0.6 + 0.4 * std::cos(2 * std::numbers::pi * r / (length / 10.0));
        const double depth = r;  // negated below: in double, never as the unsigned index
        const double level = r < surface_line ? 0.95 : 0.08 + 0.85 * std::exp(-depth / (0.3 * length)) * layers;
        profile[r] = static_cast<uint32_t>(level * full_scale);
    }
    return profile;
}

}  // namespace

// The noise floor is derived from the full_scale member, so full_scale must stay declared before
// it. For U8 that gives 255 / 25 = 10.
PatternGenerator::PatternGenerator(SamplePattern pattern, SampleType type, uint32_t ascan_length)
    : pattern(pattern),
      type(type),
      ascan_length(ascan_length),
      full_scale(FullScale(type)),
      noise_floor(full_scale / 25) {
    if (pattern == SamplePattern::BSCAN) depth_profile = DepthProfile(ascan_length, full_scale);
}

PatternGenerator::IndexTerms PatternGenerator::IndexOf(uint32_t image, uint32_t ascan) {
    const uint32_t base = AscanSeed(image, ascan);
    return {base, Mix(base ^ 0x27D4EB2Fu) | 1u};
}

// The tissue surface follows a slow curve across the B-scan and moves a little from image to
// image.
PatternGenerator::BScanTerms PatternGenerator::BScanOf(uint32_t image, uint32_t ascan) const {
    const double a = ascan;
    // The two sines move the surface by at most 0.125 of the length around 0.25, so with 1024
    // samples it lies between 128 and 384.
    const double depth = ascan_length * (0.25 + 0.1 * std::sin(2 * std::numbers::pi * a / 700) +
                                         0.025 * std::sin(2 * std::numbers::pi * a / 131 + 0.7 * image));
    return {static_cast<int32_t>(std::lround(depth)), Mix(AscanSeed(image, ascan) ^ 0x165667B1u)};
}

inline uint32_t PatternGenerator::BScanValue(BScanTerms terms, uint32_t sample) const {
    // Signed, because samples above the surface give a negative distance and get the noise floor.
    const int64_t below = static_cast<int64_t>(sample) - terms.surface;
    const uint64_t level = below < 0 ? noise_floor : depth_profile[std::min<int64_t>(below, ascan_length - 1)];
    // The top 7 hash bits make this 160 to 287, a gain of about 0.63 to 1.12 once divided by 256.
    // The gain can pass 1, hence the clamp: a U8 level of 242 times 287 gives 271, cut to 255. The
    // product needs 64 bits for the 32-bit types.
    const uint64_t speckle = 160 + (Mix(terms.seed ^ sample * 0x85EBCA77u) >> 25);
    return static_cast<uint32_t>(std::min<uint64_t>(level * speckle >> 8, full_scale));
}

uint32_t PatternGenerator::Raw(uint32_t image, uint32_t ascan, uint32_t sample) const {
    if (pattern == SamplePattern::BSCAN) return BScanValue(BScanOf(image, ascan), sample);
    const IndexTerms terms = IndexOf(image, ascan);
    return terms.base + sample * terms.step;
}

// Cuts the raw value to the width of the type and then reads its sign: raw 0x1FFFF is 65535 as U16
// and -1 as I16.
int64_t PatternGenerator::Value(uint32_t image, uint32_t ascan, uint32_t sample) const {
    const uint32_t raw = Raw(image, ascan, sample);
    switch (type) {
        case SampleType::U8:
            return static_cast<uint8_t>(raw);
        case SampleType::U16:
            return static_cast<uint16_t>(raw);
        case SampleType::I16:
            return static_cast<int16_t>(static_cast<uint16_t>(raw));
        case SampleType::U32:
            return raw;
        case SampleType::I32:
            return static_cast<int32_t>(raw);
    }
    return raw;
}

template <class U>
void PatternGenerator::FillAs(uint8_t* destination, bool swap, AscanId id, uint32_t first, uint32_t count) const {
    if (pattern == SamplePattern::BSCAN) {
        const BScanTerms terms = BScanOf(id.image, id.ascan);
        for (uint32_t j = 0; j < count; ++j)
            StoreWord(destination + j * sizeof(U), static_cast<U>(BScanValue(terms, first + j)), swap);
        return;
    }
    // Taken once per A-scan. Each sample uses its absolute index first + j, so an A-scan written
    // in several pieces comes out the same as in one. The 32-bit arithmetic wraps, as it does in
    // Raw.
    const IndexTerms terms = IndexOf(id.image, id.ascan);
    for (uint32_t j = 0; j < count; ++j)
        StoreWord(destination + j * sizeof(U), static_cast<U>(terms.base + (first + j) * terms.step), swap);
}

void PatternGenerator::Fill(uint8_t* destination, ByteOrder order, AscanId id, uint32_t first, uint32_t count) const {
    const bool swap = NeedsSwap(order);
    switch (type) {
        case SampleType::U8:
            return FillAs<uint8_t>(destination, swap, id, first, count);
        case SampleType::U16:
        // Signed types share the unsigned fill of their width, since the stored bits are the same.
        case SampleType::I16:
            return FillAs<uint16_t>(destination, swap, id, first, count);
        case SampleType::U32:
        case SampleType::I32:
            return FillAs<uint32_t>(destination, swap, id, first, count);
    }
}

}  // namespace zolvo::sim
