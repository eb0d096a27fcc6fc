#pragma once
// The pcap library's counters as zoGetPcapStats reports them: the six-counter record of the
// Windows pcap libraries. Linux libpcap fills the first three; the rest read 0.

#include <cstdint>

namespace zolvo {

struct PcapStats {
    uint32_t received = 0;
    uint32_t dropped = 0;
    uint32_t interface_dropped = 0;
    uint32_t captured = 0;
    uint32_t sent = 0;
    uint32_t network_dropped = 0;
};
static_assert(sizeof(PcapStats) == 24);

}  // namespace zolvo
