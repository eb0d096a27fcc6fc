/*
 * Transposes a byte picture by splitting it into whole 16 x 16 blocks and leftover edges. With
 * SSE2 the blocks are turned in registers, tile by tile, and a plain loop copies the edges;
 * without it both block limits stay 0 and the plain loop copies everything. Output rows are
 * packed, `rows` bytes apart.
 */
#include "engine/buffer/PictureTranspose.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolvo {
namespace {

void TransposeScalar(const uint8_t* src, size_t r0, size_t r1, size_t c0, size_t c1, size_t rows, size_t src_stride,
                     uint8_t* dst) {
    for (size_t c = c0; c < c1; ++c)
        for (size_t r = r0; r < r1; ++r) dst[c * rows + r] = src[r * src_stride + c];
}

#if defined(__SSE2__)
// One 16 x 16 block: four rounds of interleaving, bytes, then pairs, quads and eights of them.
void Transpose16(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride) {
    __m128i a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * src_stride));
    // b[2i] now holds columns 0-7 of rows 2i and 2i+1, b[2i+1] columns 8-15; each later round
    // doubles the rows and halves the columns per register.
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i)
        for (int h = 0; h < 2; ++h) {
            a[4 * i + 2 * h] = _mm_unpacklo_epi16(b[4 * i + h], b[4 * i + 2 + h]);
            a[4 * i + 2 * h + 1] = _mm_unpackhi_epi16(b[4 * i + h], b[4 * i + 2 + h]);
        }
    for (int i = 0; i < 2; ++i)
        for (int h = 0; h < 4; ++h) {
            b[8 * i + 2 * h] = _mm_unpacklo_epi32(a[8 * i + h], a[8 * i + 4 + h]);
            b[8 * i + 2 * h + 1] = _mm_unpackhi_epi32(a[8 * i + h], a[8 * i + 4 + h]);
        }
    // b[h] holds columns 2h and 2h+1 of rows 0-7, b[8+h] the same columns of rows 8-15: b[3] and
    // b[11] give output rows 6 and 7.
    for (int h = 0; h < 8; ++h) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * h * dst_stride), _mm_unpacklo_epi64(b[h], b[8 + h]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (2 * h + 1) * dst_stride), _mm_unpackhi_epi64(b[h], b[8 + h]));
    }
}
#endif

}  // namespace

void TransposeBytes(const uint8_t* src, size_t rows, size_t cols, size_t src_stride, uint8_t* dst) {
    size_t whole_rows = 0;
    size_t whole_cols = 0;
#if defined(__SSE2__)
    constexpr size_t kTile = 64;  // 4 KiB read and written per tile: both sides stay in L1
    whole_rows = rows & ~size_t{15};
    whole_cols = cols & ~size_t{15};
    for (size_t r0 = 0; r0 < whole_rows; r0 += kTile)
        for (size_t c0 = 0; c0 < whole_cols; c0 += kTile) {
            const size_t r1 = std::min(r0 + kTile, whole_rows);
            const size_t c1 = std::min(c0 + kTile, whole_cols);
            // Tile limits are multiples of 16, so no block overruns: 100 rows give tiles 0-63 and
            // 64-95.
            for (size_t c = c0; c < c1; c += 16)
                for (size_t r = r0; r < r1; r += 16) Transpose16(src + r * src_stride + c, src_stride, dst + c * rows + r, rows);
        }
#endif
    // The edges the blocks leave: the last columns of every row, then the last rows.
    TransposeScalar(src, 0, rows, whole_cols, cols, rows, src_stride, dst);
    // Stops at whole_cols because the call above already filled the corner.
    TransposeScalar(src, whole_rows, rows, 0, whole_cols, rows, src_stride, dst);
}

}  // namespace zolvo
