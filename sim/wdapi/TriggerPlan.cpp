#include "sim/wdapi/TriggerPlan.h"

#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

TriggerPlan::TriggerPlan(uint32_t width, uint32_t force_trigger_every, uint32_t too_fast_every)
    : width(width), force_trigger_every(force_trigger_every), too_fast_every(too_fast_every) {}

uint64_t TriggerPlan::Next(uint64_t at) {
    ++images;
    if (nominal <= at) nominal = at + width;
    while (Frame(nominal) <= Frame(at)) nominal += width;
    if (Due(too_fast_every)) {
        if (const uint64_t q = TooFast(at)) return q;
    }
    if (Due(force_trigger_every)) {
        if (const uint64_t q = Forced(at)) {
            while (Frame(nominal) <= Frame(q)) nominal += width;
            return q;
        }
    }
    const uint64_t q = nominal;
    nominal += width;
    return q;
}

// In the next frame, halfway to where this image began within its frame: 256 - s/2 A-scans
// for an image that begins at A-scan s. It must leave the schedule's next trigger a later
// frame of its own.
uint64_t TriggerPlan::TooFast(uint64_t at) const {
    const uint64_t s = at % kFrameAscans;
    const uint64_t q = (Frame(at) + 1) * kFrameAscans + s / 2;
    return s > 0 && Frame(q) < Frame(nominal) ? q : 0;
}

// 24 frames on, halfway between where this image began within its frame and the frame's end.
uint64_t TriggerPlan::Forced(uint64_t at) const {
    const uint64_t s = at % kFrameAscans;
    const uint64_t past = (kFrameAscans - s) / 2;
    return past > 0 ? at + kForcedTriggerFrames * kFrameAscans + past : 0;
}

}  // namespace zolvo::sim::wdapi
