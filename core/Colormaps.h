#pragma once
// The three built-in colour maps: 256 entries of red, green, blue, indexed by an 8-bit pixel.

#include <array>
#include <cstdint>

namespace zolvo {

using Colormap = std::array<uint8_t, 768>;

// ColormapUser is a display window's own map (loaded by the host); other values show gray.
enum ColormapIndex : int32_t { ColormapSepia = 0, ColormapGray = 1, ColormapGrayInverted = 2, ColormapUser = 3 };

const Colormap& SepiaColormap();
const Colormap& GrayColormap();          // entries 0 and 1 black, 254 never produced
const Colormap& GrayInvertedColormap();  // 255 minus the gray ramp

}  // namespace zolvo
