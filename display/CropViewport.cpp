#include "display/CropViewport.h"

#include <cmath>
#include <limits>

namespace zolvo {

namespace {

// Truncated towards zero; none when not finite or beyond int32.
std::optional<int32_t> Truncated(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(t);
}

}  // namespace

std::optional<Viewport> CropViewport(const CropFractions& crop, int32_t width, int32_t height) {
    // In double: the fractions come from the host unbounded, and e may be tiny or negative.
    const double e = 1.0 - double{crop.left} - double{crop.right};
    const double f = 1.0 - double{crop.top} - double{crop.bottom};
    if (!(e > 0.0) || !(f > 0.0)) return std::nullopt;
    const double w = width, h = height;
    const auto x = Truncated(-double{crop.left} * w / e);
    const auto y = Truncated(-double{crop.bottom} * h / f);
    const auto vw = Truncated(w / e);
    const auto vh = Truncated(h / f);
    if (!x || !y || !vw || !vh) return std::nullopt;
    return Viewport{*x, *y, *vw, *vh};
}

}  // namespace zolvo
