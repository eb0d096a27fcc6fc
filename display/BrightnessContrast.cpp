/*
 * Tells fixed from automatic scaling, and computes the automatic one from an image's extremes. The
 * type code picks the element type to read and, through the texture format, the byte swap and full
 * scale. Unusable input gets the default Scaling before any sample is read.
 */
#include "display/BrightnessContrast.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/DataType.h"
#include "display/TextureFormat.h"

namespace zolvo {

namespace {

template <typename T>
T ByteSwapped(T value) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(value);
    U swapped = 0;
    for (size_t i = 0; i < sizeof(T); ++i) swapped = static_cast<U>((swapped << 8) | ((u >> (8 * i)) & 0xFF));
    return static_cast<T>(swapped);
}

// Needs a count of at least 1, which AutoScaling ensures, because the first sample is read
// unconditionally.
template <typename T>
Scaling Spread(const void* data, size_t count, bool swap, double full_scale) {
    const auto* samples = static_cast<const T*>(data);
    int64_t minimum = 0, maximum = 0;
    if (swap) {
        // The extremes of the stored bytes are not those of the values: every sample is swapped.
        minimum = maximum = ByteSwapped(samples[0]);
        for (size_t i = 1; i < count; ++i) {
            const int64_t v = ByteSwapped(samples[i]);
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
    } else {
        const auto [low, high] = std::minmax_element(samples, samples + count);
        minimum = *low;
        maximum = *high;
    }
    // The + 1 keeps a flat image from dividing by zero; samples from 50 to 177 give a range of 128
    // and a brightness of about -0.39.
    const auto range = static_cast<float>(maximum - minimum + 1);
    return {static_cast<float>(-minimum) / range, static_cast<float>(full_scale) / range};
}

}  // namespace

ScaleMode ScaleModeOf(float contrast) {
    // Beyond ±1.5 the rounded value is neither 0 nor -1; NaN is no automatic mode either.
    if (!(std::fabs(contrast) < 1.5f)) return ScaleMode::Fixed;
    // Only 1, 0 and -1 can arrive here: 0.4 gives AutoOnce, -0.5 gives AutoAlways, and 0.5 rounds
    // to 1 and stays Fixed.
    switch (std::lround(contrast)) {
        case 0: return ScaleMode::AutoOnce;
        case -1: return ScaleMode::AutoAlways;
        default: return ScaleMode::Fixed;
    }
}

Scaling AutoScaling(const void* data, uint32_t code, size_t count) {
    const std::optional<TextureFormat> format = TextureFormatOf(code);
    if (!format || count == 0 || data == nullptr) return {};
    return VisitSampleType(code, [&](auto sample) {
        return Spread<decltype(sample)>(data, count, format->swap_bytes, format->full_scale);
    });
}

}  // namespace zolvo
