#pragma once
// What the board sends: the DAQ's packet stream with 42 bytes of network framing in front of
// every packet (the same frame the Ethernet DAQ puts on the wire), image triggers placed by
// the TriggerPlan, and every n-th packet lost when asked. A new stream (another pipeline mode)
// carries on the packet, frame and image counters of the one before. One thread at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/daqstream/DaqStream.h"
#include "sim/wdapi/TriggerPlan.h"
#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

// The field FPGA register 61 holds in pipeline mode 1..8.
uint16_t PipelineField(int mode);
// The format word of the packets for what FPGA register 61 holds, or `current` when its field
// is none of the eight.
uint16_t FormatForPipeline(uint16_t fpga_register, uint16_t current);

class BoardStream {
public:
    // A stream in `data_format`, carrying on from `before` when given.
    BoardStream(const BoardConfig& config, uint16_t data_format, const BoardStream* before = nullptr);

    // Writes the next datagram into `slot` (at least 1,092 bytes) and returns its length.
    size_t Next(std::span<uint8_t> slot);

    const DaqStreamConfig& Config() const { return config; }
    uint16_t DataFormat() const { return config.data_format; }
    double PacketsPerAscan() const;
    uint64_t Sent() const { return sent; }
    uint64_t Dropped() const { return dropped; }

private:
    static DaqStreamConfig MakeConfig(const BoardConfig& board, uint16_t data_format, const BoardStream* before);
    void FollowTriggers();

    DaqStreamConfig config;
    DaqStream stream;
    std::optional<TriggerPlan> plan;
    uint64_t last_frame = ~uint64_t{0};
    uint32_t drop_every;
    uint64_t generated = 0;
    uint64_t sent = 0;
    uint64_t dropped = 0;
    std::array<uint8_t, wire::kMaxFrameBytes> lost{};
};

}  // namespace zolvo::sim::wdapi
