#pragma once
// Bytes allocated through this program's operator new: live now, and the most at once since
// the last ResetPeakBytes. Link AllocatedBytes.cpp into the benchmark that uses it.

#include <cstddef>

namespace zolvo::bench {

size_t LiveBytes();
size_t PeakBytes();
void ResetPeakBytes();

}  // namespace zolvo::bench
