// Buffer setting exports: capacity, trigger timeout, 16-to-8-bit tables, en-face range.

#include <algorithm>
#include <memory>

#include "ZolvoImagingLib.h"
#include "core/SampleKernels.h"
#include "engine/api/SessionCall.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/buffer/ZoImageBuffer.h"

namespace zolvo {
namespace {

void RefuseWhileLive(const ImageBuffer& buffer) {
    if (buffer.IsLiveCapture()) throw NOT_ALLOWED_DURING_CAPTURE;
}

}  // namespace
}  // namespace zolvo

extern "C" {

ZO_API ZoErr zoResizeBuffer(SessionHandle handle, float megabytes) {
    // No read lock here: the resize itself waits for every reader and pauses the packet thread.
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::ImageBuffer& buffer = session.GetImageBuffer();
        zolvo::RefuseWhileLive(buffer);
        buffer.ResizeBuffer(static_cast<double>(megabytes));
    });
}

ZO_API ZoErr zoSetTrigTimeout(SessionHandle handle, uint32_t frames) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // BUFFER_UNINITIALIZED, then CAPABILITY_NOT_SUPPORTED in an auxiliary session.
        zolvo::ZoImageBuffer& buffer = session.GetZoImageBuffer();
        zolvo::RefuseWhileLive(buffer);
        buffer.SetTriggerTimeout(frames);
    });
}

ZO_API ZoErr zoLoad16to8LUT(SessionHandle handle, int32_t table, const uint8_t* values) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::ImageBuffer& buffer = session.GetImageBuffer();
        if ((table != 1 && table != 2) || values == nullptr) throw zolvo::ZOception::invalid_arguments();
        // A new table, published whole: conversions running keep the one they started with.
        auto copy = std::make_shared<zolvo::LookupTable>();
        std::copy_n(values, copy->size(), copy->begin());
        buffer.lut_list.Replace(static_cast<size_t>(table - 1), std::move(copy));
    });
}

ZO_API ZoErr zoEnfaceRange(SessionHandle handle, int32_t start, int32_t end) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::ImageBuffer& buffer = session.GetImageBuffer();
        buffer.enface_start.exchange(start);
        buffer.enface_end.exchange(end);
    });
}

}  // extern "C"
