// The picture transpose against the plain definition, for sizes on and off its 16 x 16 blocks
// and 64 x 64 tiles, from rows wider than the picture (a crop).

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/buffer/PictureTranspose.h"

namespace zolvo {
namespace {

struct Size {
    size_t rows, cols, stride_padding;
};

TEST(PictureTranspose, EveryByteLandsWhereTheDefinitionPutsIt) {
    const Size sizes[] = {{1, 1, 0},   {1, 33, 3},  {33, 1, 0},  {16, 16, 0},   {17, 15, 5},
                          {64, 64, 0}, {65, 130, 7}, {48, 24, 16}, {1000, 7, 1}, {300, 512, 0}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.rows << " x " << s.cols << " + " << s.stride_padding);
        const size_t stride = s.cols + s.stride_padding;
        std::vector<uint8_t> src(s.rows * stride);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / 251);
        // One guard byte behind the picture: nothing is written past it.
        std::vector<uint8_t> dst(s.rows * s.cols + 1, 0xA5);
        TransposeBytes(src.data(), s.rows, s.cols, stride, dst.data());
        for (size_t c = 0; c < s.cols; ++c)
            for (size_t r = 0; r < s.rows; ++r)
                ASSERT_EQ(dst[c * s.rows + r], src[r * stride + c]) << "row " << r << " column " << c;
        EXPECT_EQ(dst.back(), 0xA5);
    }
}

}  // namespace
}  // namespace zolvo
