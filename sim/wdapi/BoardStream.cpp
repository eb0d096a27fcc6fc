/*
 * Makes the packets one slot at a time: Next discards the packets due to be lost, writes the
 * following one and, after each, lets FollowTriggers set the distance to the next image trigger.
 */
#include "sim/wdapi/BoardStream.h"

#include "sim/wdapi/BoardRegisterMap.h"

namespace zolvo::sim::wdapi {

namespace {

// Indexed by mode minus 1. Every entry lies within kPipelineFieldMask, which the masked comparison
// below relies on.
constexpr std::array<uint16_t, 8> kPipelineFields = {0xC1FC, 0x80FE, 0x007E, 0x003E, 0x001C, 0x000C, 0x0002, 0x0000};

}  // namespace

// Mode 0 becomes a huge index, so at() throws for it just as for 9.
uint16_t PipelineField(int mode) { return kPipelineFields.at(static_cast<size_t>(mode - 1)); }

// Bits outside the mask are ignored: 0x0003 is compared as 0x0002 and selects mode 7.
uint16_t FormatForPipeline(uint16_t fpga_register, uint16_t current) {
    for (size_t m = 0; m < kPipelineFields.size(); ++m)
        if ((fpga_register & kPipelineFieldMask) == kPipelineFields[m]) return PipelineModeFormat(static_cast<int>(m + 1));
    return current;
}

DaqStreamConfig BoardStream::MakeConfig(const BoardConfig& board, uint16_t data_format, const BoardStream* before) {
    DaqStreamConfig c;
    c.record_length = board.record_length;
    c.data_format = data_format;
    c.network_framing = true;
    c.pattern = board.pattern;
    c.image_width = board.image_width;
    c.first_boundary = board.first_trigger;
    // Frame and image numbers restart one past the current frame and its last A-scan's image, so
    // neither is reused.
    if (before) {
        const FrameInfo& frame = before->stream.CurrentFrame();
        c.first_packet_number = before->stream.NextPacketNumber();
        c.first_frame_number = frame.frame_number + 1;
        c.first_image_number = frame.Ascan(wire::kAscansPerFrame - 1).image + 1;
    }
    return c;
}

BoardStream::BoardStream(const BoardConfig& board, uint16_t data_format, const BoardStream* before)
    : config(MakeConfig(board, data_format, before)), stream(config), drop_every(board.drop_every) {
    if (board.image_width != 0) plan.emplace(board.image_width, board.force_trigger_every, board.too_fast_every);
}

double BoardStream::PacketsPerAscan() const {
    return static_cast<double>(stream.PacketsPerFrame()) / wire::kAscansPerFrame;
}

size_t BoardStream::Next(std::span<uint8_t> slot) {
    // Every n-th packet the board makes is lost (n is at least 2, so one of two goes out).
    while (drop_every != 0 && (generated + 1) % drop_every == 0) {
        ++generated;
        // A lost packet is still generated, so its packet number is used up and its triggers are
        // followed. With drop_every at 4, packets 1 to 3 go out and the 4th is lost.
        stream.Next(lost);
        FollowTriggers();
        ++dropped;
    }
    ++generated;
    const size_t length = stream.Next(slot);
    FollowTriggers();
    ++sent;
    return length;
}

// A frame that reports a trigger has just begun: the plan places the next one.
void BoardStream::FollowTriggers() {
    const FrameInfo& frame = stream.CurrentFrame();
    // A frame can span several packets but is handled once. The all-ones start value keeps frame 0
    // from being skipped.
    if (frame.index == last_frame) return;
    last_frame = frame.index;
    if (plan && frame.boundary) {
        const uint64_t at = frame.index * wire::kAscansPerFrame + frame.boundary_ascan;
        // The width is the distance between triggers: one at A-scan 1,000 with the next planned at
        // 1,500 gives 500.
        stream.SetImageWidth(static_cast<uint32_t>(plan->Next(at) - at));
    }
}

}  // namespace zolvo::sim::wdapi
