/*
 * Splits the ring between two radii into equal wedges of two triangles and pairs each corner with
 * its depth and its fraction of the turn.
 */
#include "display/ScanGeometry.h"

#include <cmath>

namespace zolvo {

void BuildPolarGeometry(float r0, float r1, float d0, float d1, float* positions, float* texcoords) {
    constexpr float kTurn = 6.2831855f;
    const auto segments = static_cast<float>(kPolarSegments);
    for (size_t i = 0; i < kPolarSegments; ++i) {
        const float t0 = static_cast<float>(i) / segments;
        const float t1 = static_cast<float>(i + 1) / segments;
        const float a0 = t0 * kTurn, a1 = t1 * kTurn;
        // Sine feeds x and cosine feeds y: segment 0 starts straight up, and segment 250, with t0
        // = 0.25, starts at the right.
        const float s0 = sinf(a0), c0 = cosf(a0), s1 = sinf(a1), c1 = cosf(a1);
        const float p[18] = {r0 * s0, r0 * c0, 0, r1 * s0, r1 * c0, 0, r1 * s1, r1 * c1, 0,
                             r0 * s0, r0 * c0, 0, r1 * s1, r1 * c1, 0, r0 * s1, r0 * c1, 0};
        // Lists depth and turn for the same six corners in the same order as `p`; reordering one
        // array means reordering the other.
        const float t[12] = {d0, t0, d1, t0, d1, t1, d0, t0, d1, t1, d0, t1};
        for (size_t k = 0; k < 18; ++k) positions[18 * i + k] = p[k];
        for (size_t k = 0; k < 12; ++k) texcoords[12 * i + k] = t[k];
    }
}

}  // namespace zolvo
