#pragma once
// The viewport that crops the picture: it is enlarged so that the cut fractions fall outside
// the window. With e = 1 - left - right and f = 1 - top - bottom it is (-left W / e,
// -bottom H / f, W / e, H / f), each value truncated towards zero.

#include <optional>

#include "display/DisplayTypes.h"

namespace zolvo {

struct Viewport {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// None when the crop leaves nothing in view (e or f not above 0) or a value is not finite or
// does not fit an int32: there is no such viewport.
std::optional<Viewport> CropViewport(const CropFractions& crop, int32_t width, int32_t height);

}  // namespace zolvo
