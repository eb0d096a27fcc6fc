#pragma once
// How the samples of each data type are uploaded as the single-channel image texture: one
// texture row per A-scan, in the GL_RED pixel format, with the driver swapping the bytes of
// big-endian samples, so that nothing is copied or converted on the host's side. The texture
// delivers each sample normalised to its type's range; `full_scale` is that range, from which
// automatic brightness and contrast are computed. Codes 3, 7 and 9 (32-bit signed) have no
// upload: the texture keeps the previous image.

#include <cstdint>
#include <optional>

namespace zolvo {

struct TextureFormat {
    uint32_t internal_format;  // GL enum values
    uint32_t pixel_type;
    bool swap_bytes;
    double full_scale;
};

// None for codes 3, 7 and 9; a code above 9 throws the bare UNKNOWN_ERROR.
std::optional<TextureFormat> TextureFormatOf(uint32_t code);

}  // namespace zolvo
