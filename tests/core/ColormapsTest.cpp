/*
 * Checks colormaps of 256 entries, stored as red, green and blue bytes in a row, through the small
 * Rgb type that Entry fills. The gray maps and chosen sepia entries are compared with exact
 * values. The sepia map as a whole is checked only for its shape, so that entries missing from the
 * table still have to fit the ramp.
 */
#include "core/Colormaps.h"

#include <gtest/gtest.h>

namespace zolvo {
namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Entry i takes bytes 3i to 3i + 2. The index is not checked, so it must lie in 0..255.
Rgb Entry(const Colormap& map, int i) {
    return {map[static_cast<size_t>(i) * 3], map[static_cast<size_t>(i) * 3 + 1], map[static_cast<size_t>(i) * 3 + 2]};
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

TEST(Colormaps, GrayRampsSkip254) {
    // Index 254 gives 253 and 255 gives 255, so the step at the end is two. The inverted entries
    // are 255 minus the gray ones: 255 - 253 makes the 2 at index 254.
    struct Case {
        const Colormap& map;
        int index;
        int value;
    } cases[] = {
        {GrayColormap(), 0, 0},         {GrayColormap(), 1, 0},         {GrayColormap(), 2, 1},
        {GrayColormap(), 254, 253},     {GrayColormap(), 255, 255},     {GrayInvertedColormap(), 255, 0},
        {GrayInvertedColormap(), 254, 2}, {GrayInvertedColormap(), 0, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(Entry(c.map, c.index), (Rgb{c.value, c.value, c.value})) << c.index;
}

TEST(Colormaps, SepiaTellingEntries) {
    struct Case {
        int index;
        Rgb rgb;
    } cases[] = {
        {0, {0, 0, 0}},          {1, {5, 1, 0}},          {16, {35, 4, 0}},        {32, {62, 12, 1}},
        {64, {111, 41, 2}},      {96, {155, 76, 5}},      {128, {186, 122, 16}},   {160, {215, 160, 34}},
        {192, {239, 201, 79}},   {224, {250, 231, 158}},  {231, {252, 237, 179}},  {240, {252, 242, 200}},
        {255, {252, 252, 237}},
    };
    for (const auto& c : cases) EXPECT_EQ(Entry(SepiaColormap(), c.index), c.rgb) << c.index;
}

TEST(Colormaps, SepiaIsAWarmMonotoneRamp) {
    const auto& map = SepiaColormap();
    for (int i = 0; i < 256; ++i) {
        Rgb e = Entry(map, i);
        EXPECT_GE(e.r, e.g) << i;
        EXPECT_GE(e.g, e.b) << i;
        if (i > 0) {
            Rgb p = Entry(map, i - 1);
            EXPECT_GE(e.r, p.r) << i;
            EXPECT_GE(e.g, p.g) << i;
            EXPECT_GE(e.b, p.b) << i;
        }
        // Red reaches its top at 231 and stays there. The check after the loop makes 231 the first
        // such entry, since red may not fall along the ramp.
        if (i >= 231) {
            EXPECT_EQ(e.r, 252) << i;
        }
    }
    EXPECT_LT(Entry(map, 230).r, 252);
}

}  // namespace
}  // namespace zolvo
