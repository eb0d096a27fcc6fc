#pragma once
// The DMA reader's counters as zoGetDMAstats reports them.

#include "ZolvoImagingLib.h"

namespace zolvo {

using DmaStats = ::DmaStats;
static_assert(sizeof(DmaStats) == 24);

}  // namespace zolvo
