/*
 * Builds each colour table on first request and returns a reference to that same constant object
 * from then on. The tables are function-local statics, whose initialisation C++ guards, so first
 * calls from several threads are fine.
 */
#include "core/Colormaps.h"

#include <cstddef>

namespace zolvo {

namespace {

// Shifts the middle entries down by one: 2 gives 1 and 254 gives 253, while 255 stays 255.
uint8_t GrayRamp(int i) { return static_cast<uint8_t>(i == 0 ? 0 : i == 255 ? 255 : i - 1); }

Colormap MakeGray(bool inverted) {
    Colormap map{};
    for (int i = 0; i < 256; ++i) {
        uint8_t g = inverted ? static_cast<uint8_t>(255 - GrayRamp(i)) : GrayRamp(i);
        for (int c = 0; c < 3; ++c) map[static_cast<size_t>(i) * 3 + c] = g;
    }
    return map;
}

struct SepiaKnot {
    int index;
    int rgb[3];
};

// Black through brown and orange to cream; entries between knots are interpolated and
// rounded down, which keeps every channel non-decreasing and red >= green >= blue.
constexpr SepiaKnot kSepiaKnots[] = {
    {0, {0, 0, 0}},        {1, {5, 1, 0}},         {16, {35, 4, 0}},       {32, {62, 12, 1}},
    {64, {111, 41, 2}},    {96, {155, 76, 5}},     {128, {186, 122, 16}},  {160, {215, 160, 34}},
    {192, {239, 201, 79}}, {224, {250, 231, 158}}, {231, {252, 237, 179}}, {240, {252, 242, 200}},
    {255, {252, 252, 237}},
};

Colormap MakeSepia() {
    Colormap map{};
    for (size_t k = 0; k + 1 < std::size(kSepiaKnots); ++k) {
        const auto& a = kSepiaKnots[k];
        const auto& b = kSepiaKnots[k + 1];
        // Both ends are included, so an inner knot is written twice with the same colour and entry
        // 255 is reached.
        for (int i = a.index; i <= b.index; ++i) {
            for (int c = 0; c < 3; ++c) {
                // Multiplying before dividing keeps the fraction: red at entry 8 is 5 + 30 * 7 /
                // 15 = 19, whereas 7 / 15 alone would be 0.
                int value = a.rgb[c] + (b.rgb[c] - a.rgb[c]) * (i - a.index) / (b.index - a.index);
                map[static_cast<size_t>(i) * 3 + c] = static_cast<uint8_t>(value);
            }
        }
    }
    return map;
}

}  // namespace

const Colormap& SepiaColormap() {
    static const Colormap map = MakeSepia();
    return map;
}

const Colormap& GrayColormap() {
    static const Colormap map = MakeGray(false);
    return map;
}

const Colormap& GrayInvertedColormap() {
    static const Colormap map = MakeGray(true);
    return map;
}

}  // namespace zolvo
