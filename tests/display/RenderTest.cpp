// What the render thread draws, read back from its framebuffer and compared with colours
// computed here from the colour maps: orientation, colour maps, brightness and contrast,
// interpolation, sample types and byte orders.

#include <gtest/gtest.h>

#include <cmath>

#include "core/Colormaps.h"
#include "display/ImageDisplay.h"
#include "tests/display/DisplayHarness.h"

namespace zolvo::display_test {
namespace {

uint32_t Entry(const Colormap& map, int index) {
    const size_t i = static_cast<size_t>(index) * 3;
    return (uint32_t{map[i]} << 16) | (uint32_t{map[i + 1]} << 8) | map[i + 2];
}

// Entry k = (k, 255 - k, 7k mod 256): no two neighbours alike, so any misplaced cell shows.
Colormap TellingMap() {
    Colormap map{};
    for (int k = 0; k < 256; ++k) {
        map[static_cast<size_t>(k) * 3] = static_cast<uint8_t>(k);
        map[static_cast<size_t>(k) * 3 + 1] = static_cast<uint8_t>(255 - k);
        map[static_cast<size_t>(k) * 3 + 2] = static_cast<uint8_t>((7 * k) % 256);
    }
    return map;
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(display.AddWindow(kSide, kSide), 1);
        ASSERT_EQ(zoSelectInterpolation(display.handle, 1, ZO_INTERPOLATION_NEAREST), NO_ERROR);
    }
    // The centre of the cell of A-scan `ascan` and sample `sample` in an image of `ascans` x
    // `length` filling the window.
    uint32_t Cell(const Frame& frame, int ascan, int sample, int ascans, int length) const {
        const int cw = kSide / ascans, ch = kSide / length;
        return frame.At(ascan * cw + cw / 2, sample * ch + ch / 2);
    }
    void UseTellingMap() {
        const Colormap map = TellingMap();
        ASSERT_EQ(zoLoadUserColormap(display.handle, 1, map.data()), NO_ERROR);
        ASSERT_EQ(zoSelectColormap(display.handle, 1, ZO_COLORMAP_USER), NO_ERROR);
    }

    static constexpr int kSide = 64;
    DisplaySession display;
};

TEST_F(RenderTest, AScansRunLeftToRightAndDepthTopToBottom) {
    UseTellingMap();
    TestImage<uint8_t> image(8, 8);
    image.Fill([](int i, int j) { return 16 * i + 2 * j + 1; });
    display.Show(image.Image());
    const Frame frame = display.Capture(1);
    const Colormap map = TellingMap();
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(Cell(frame, i, j, 8, 8), Entry(map, 16 * i + 2 * j + 1)) << "A-scan " << i << " sample " << j;
}

}  // namespace
}  // namespace zolvo::display_test
