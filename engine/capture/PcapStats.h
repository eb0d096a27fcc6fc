#pragma once
// The pcap library's counters as zoGetPcapStats reports them: the six-counter record of the
// Windows pcap libraries. Linux libpcap fills the first three; the rest read 0.

#include "ZolvoImagingLib.h"

namespace zolvo {

using PcapStats = ::PcapStats;
static_assert(sizeof(PcapStats) == 24);

}  // namespace zolvo
