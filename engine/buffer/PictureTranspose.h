#pragma once
// Turning 8-bit pictures: the export writes A-scans as columns, while images hold them as rows.
// OpenCV's general transpose costs about a tenth of a JPEG encode of the same picture; this one
// moves 16 x 16 blocks through SIMD registers within cache-sized tiles.

#include <cstddef>
#include <cstdint>

namespace zolvo {

// dst[c * rows + r] = src[r * src_stride + c] for every r < rows, c < cols: `dst` receives
// `cols` rows of `rows` bytes. The areas must not overlap.
void TransposeBytes(const uint8_t* src, size_t rows, size_t cols, size_t src_stride, uint8_t* dst);

}  // namespace zolvo
