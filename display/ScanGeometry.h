#pragma once
// The scan-converted picture: a disc of 1,000 segments in which A-scan k of n lies on the
// radius at angle 2 pi k / n, clockwise from straight up. Depth d0 of every A-scan lies at
// radius r0 and d1 at radius r1, in view units where the view spans -1 to 1.

#include <cstddef>

namespace zolvo {

inline constexpr size_t kPolarSegments = 1000;
inline constexpr size_t kPolarPositionFloats = kPolarSegments * 6 * 3;
inline constexpr size_t kPolarTexCoordFloats = kPolarSegments * 6 * 2;

// Writes the six vertices of every segment (two triangles): kPolarPositionFloats positions
// (x, y, z) and kPolarTexCoordFloats texture coordinates (along the A-scan, across A-scans).
void BuildPolarGeometry(float inner_radius, float outer_radius, float depth_start, float depth_end, float* positions,
                        float* texcoords);

}  // namespace zolvo
