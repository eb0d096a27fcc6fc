#pragma once
// Where the board's image triggers fall. Triggers come every `width` A-scans (the nominal
// schedule); the board reports at most one per frame of 256 A-scans. Two kinds of odd image
// can be asked for:
// - too fast: an extra trigger inside an image, early in the next frame, so the image it
//   closes is shorter than a frame; the nominal schedule goes on unchanged;
// - force-triggered: the trigger does not come, and the board forces one once 24 frames have
//   passed without (in the 24th frame after the image began, so the image is longer than
//   24 frames but the host never sees 24 frames without a trigger); the schedule resumes
//   with its next trigger after that.
// An odd image that cannot be placed where the image begins (a too-fast one at A-scan 0 of a
// frame, say) is sent as a normal one. Positions count A-scans from the start of the stream.

#include <cstdint>

namespace zolvo::sim::wdapi {

class TriggerPlan {
public:
    static constexpr uint64_t kFrameAscans = 256;

    // `width` > 0; an `every` of 0 asks for none of that kind.
    TriggerPlan(uint32_t width, uint32_t force_trigger_every, uint32_t too_fast_every);

    // The trigger after the one at `at`; every call begins the next image (the first is 1).
    uint64_t Next(uint64_t at);

private:
    static uint64_t Frame(uint64_t position) { return position / kFrameAscans; }
    bool Due(uint32_t every) const { return every != 0 && images % every == 0; }
    uint64_t TooFast(uint64_t at) const;
    uint64_t Forced(uint64_t at) const;

    uint32_t width;
    uint32_t force_trigger_every;
    uint32_t too_fast_every;
    uint64_t images = 0;
    uint64_t nominal = 0;  // the next trigger of the schedule
};

}  // namespace zolvo::sim::wdapi
