#pragma once
// Brightness and contrast of the display: the shader maps a sample s, normalised by the
// texture, to the colour-map index clamp(s x contrast + brightness, 0, 1). A contrast that
// rounds to 0 asks for both to be computed from the next image, one that rounds to -1 from
// every image; any other contrast is used as given.

#include <cstddef>
#include <cstdint>

namespace zolvo {

enum class ScaleMode { Fixed, AutoOnce, AutoAlways };

// By the contrast rounded to the nearest integer, halves away from zero.
ScaleMode ScaleModeOf(float contrast);

struct Scaling {
    float brightness = 0.0f;
    float contrast = 1.0f;
};

// Spreads the samples' minimum to maximum over the colour map: range = max - min + 1,
// brightness = -min / range, contrast = full scale / range, with `count` samples at `data`
// read as values of `code` (big-endian codes byte-swapped, signed codes signed). Codes
// without an upload, and no samples, give brightness 0 and contrast 1.
Scaling AutoScaling(const void* data, uint32_t code, size_t count);

}  // namespace zolvo
