// Status and rate exports: the buffer's counters with the imaging status, the data rate and
// the image rate.

#include <cmath>
#include <limits>

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"

namespace zolvo {
namespace {

// ZO_STATUS_LIVE_DATA while data arrive, with the burst-record or file-load bit of the state.
uint32_t ImagingStatusOf(const ImageBuffer& buffer) {
    if (!buffer.IsLiveCapture()) return 0;
    switch (buffer.GetBufferState()) {
        case STATE_BURST_RECORD: return ZO_STATUS_LIVE_DATA | ZO_STATUS_BURST_RECORD;
        case STATE_FILE_LOAD: return ZO_STATUS_LIVE_DATA | ZO_STATUS_FILE_LOAD;
        default: return ZO_STATUS_LIVE_DATA;
    }
}

// 1,000,000 / period, rounded half away from zero. Periods are whole microseconds over 25
// images, so even the shortest (0.04 us) has a rate an int32 holds; only a rate that is not
// finite or does not fit is refused, like missing time stamps.
int32_t ImageRateOf(double period_microseconds) {
    const double rate = std::round(1'000'000.0 / period_microseconds);
    if (!std::isfinite(rate) || rate > std::numeric_limits<int32_t>::max() ||
        rate < std::numeric_limits<int32_t>::min())
        throw ZoErrorMessage(DATA_RATE_UNAVAILABLE, "Timestamp info unavailable.");
    return static_cast<int32_t>(rate);
}

// The counters only read atomics: no read lock, so status polls never wait for a resize.
template <class Body>
ZoErr StatusCall(const void* handle, Body&& body) noexcept {
    return GuardedSessionCall(handle, [&](ZoLogger& session) { body(session.GetImageBuffer()); });
}

}  // namespace
}  // namespace zolvo

extern "C" {

ZO_API ZoErr zoGetStatus(SessionHandle handle, uint32_t* imaging, uint32_t* last_packet, uint32_t* last_frame,
                         uint32_t* last_image, uint32_t* dropped_packets, uint32_t* frames_since_trigger) {
    return zolvo::StatusCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{imaging, "imaging"},
                               {last_packet, "last_packet"},
                               {last_frame, "last_frame"},
                               {last_image, "last_image"},
                               {dropped_packets, "dropped_packets"},
                               {frames_since_trigger, "frames_since_trigger"}});
        buffer.GetStatus(last_packet, last_frame, last_image, dropped_packets, frames_since_trigger);
        *imaging = zolvo::ImagingStatusOf(buffer);
    });
}

ZO_API ZoErr zoGetStatusAdv(SessionHandle handle, uint32_t* imaging, uint32_t* last_packet, uint32_t* last_frame,
                            uint32_t* last_image, uint32_t* reserved, uint32_t* dropped_packets,
                            uint32_t* frames_since_trigger, uint32_t* unrecognised_packets, uint64_t* queue_used,
                            uint64_t* queue_free) {
    return zolvo::StatusCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{imaging, "imaging"},
                               {last_packet, "last_packet"},
                               {last_frame, "last_frame"},
                               {last_image, "last_image"},
                               {reserved, "reserved"},
                               {dropped_packets, "dropped_packets"},
                               {frames_since_trigger, "frames_since_trigger"},
                               {unrecognised_packets, "unrecognised_packets"},
                               {queue_used, "queue_used"},
                               {queue_free, "queue_free"}});
        buffer.GetStatus(last_packet, last_frame, last_image, dropped_packets, frames_since_trigger);
        buffer.GetStatusAdv(reserved, unrecognised_packets, queue_used, queue_free);
        *imaging = zolvo::ImagingStatusOf(buffer);
    });
}

ZO_API ZoErr zoGetDataRate(SessionHandle handle, double* megabits_per_second) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{megabits_per_second, "megabits_per_second"}});
        *megabits_per_second = buffer.GetDataRate();
    });
}

ZO_API ZoErr zoGetImageRate(SessionHandle handle, int32_t* hertz) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{hertz, "hertz"}});
        *hertz = zolvo::ImageRateOf(buffer.ImagePeriod());
    });
}

}  // extern "C"
