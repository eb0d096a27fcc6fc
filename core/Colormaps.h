#pragma once
// The three built-in colour maps: 256 entries of red, green, blue, indexed by an 8-bit pixel.

#include <array>
#include <cstdint>

namespace zolvo {

using Colormap = std::array<uint8_t, 768>;

enum ColormapIndex : int32_t { ColormapSepia = 0, ColormapGray = 1, ColormapGrayInverted = 2 };

const Colormap& SepiaColormap();
const Colormap& GrayColormap();          // entries 0 and 1 black, 254 never produced
const Colormap& GrayInvertedColormap();  // 255 minus the gray ramp

}  // namespace zolvo
