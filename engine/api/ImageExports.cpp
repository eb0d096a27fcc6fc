// Image exports: image information, image requests into host memory, pointers into the
// ring, display and cut planes.

#include <cstring>
#include <memory>

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"
#include "engine/api/ImageRecords.h"

namespace zolvo {
namespace {

// The request of zoDisplayImage: the image as it is, in window 1.
RequestPrefs DisplayRequest() {
    // Fields not set below stay zero, so the request carries no values left over from the stack.
    RequestPrefs prefs{};
    prefs.request_mode = REQUEST_DISPLAY_ONLY;
    prefs.window_number = 1;
    prefs.average_count = 1;
    return prefs;
}

}  // namespace
}  // namespace zolvo

extern "C" {

// The number is already 32-bit and goes to the buffer unchanged, without the clamping of the int64
// calls.
ZO_API ZoErr zoGetImageInfo(SessionHandle handle, uint32_t image_number, ImageInfo* info) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{info, "info"}});
        // The key can differ from info.image_number: a force-triggered image shows 0 there, while
        // its key is its forced_trigger_frame.
        const int64_t key = zolvo::FillImageInfo(*info, *buffer.GetImage(image_number));
        zolvo::StaleTest(buffer, key);
    });
}

// Goes through a local ImageInfo so that sizes and flags are derived exactly as in zoGetImageInfo.
// The outputs are filled before the stale test and are therefore valid with DATA_STALE too.
ZO_API ZoErr zoGetImageInfoAdv(SessionHandle handle, int64_t image_number, uint32_t* number, uint32_t* height,
                               uint32_t* width, uint32_t* data_type, uint32_t* data_bytes, uint8_t* force_triggered,
                               uint8_t* trigger_too_fast) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{number, "number"},
                               {height, "height"},
                               {width, "width"},
                               {data_type, "data_type"},
                               {data_bytes, "data_bytes"},
                               {force_triggered, "force_triggered"},
                               {trigger_too_fast, "trigger_too_fast"}});
        // The shared pointer keeps the image object alive while its fields are read below.
        const std::shared_ptr<zolvo::BaseImage> image = buffer.GetImage(zolvo::ImageNumberOf(image_number));
        ImageInfo info;
        const int64_t key = zolvo::FillImageInfo(info, *image);
        *number = image->number;  // not zeroed for a force-triggered image
        *height = info.height;
        *width = info.width;
        *data_type = info.data_type;
        *data_bytes = info.data_bytes;
        *force_triggered = info.force_triggered;
        *trigger_too_fast = info.trigger_too_fast;
        zolvo::StaleTest(buffer, key);
    });
}

// A null buffer is not refused here but passed on with its size, because RequestImage also serves
// requests without host memory, as zoDisplayImage shows. The info output describes the delivered
// image, not the one in the ring.
ZO_API ZoErr zoRequestImage(SessionHandle handle, uint32_t image_number, RequestPrefs prefs, uint32_t buffer_bytes,
                            void* buffer, ImageInfo* info) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& image_buffer) {
        zolvo::RequireOutputs({{info, "info"}});
        // The shift is checked before the buffer is asked for anything, so a bad preference fails
        // without touching host memory.
        zolvo::RequestPrefs own = zolvo::RequestFromHost(prefs);
        const std::unique_ptr<zolvo::BaseImage> delivered =
            image_buffer.RequestImage(image_number, buffer, buffer_bytes, own);
        // The info is filled first, as the argument of the recording call. If filling throws, for
        // instance on a byte count above 32 bits, the previous key stays in place.
        zolvo::RecordHandedOut(image_buffer, zolvo::FillImageInfo(*info, *delivered));
    });
}

// The int64 form of zoRequestImage, with the results spread over separate outputs. They are
// written only after RequestImage has returned, so a refused request leaves them unchanged.
ZO_API ZoErr zoRequestImageAdv(SessionHandle handle, int64_t image_number, void* buffer, PacketHeader* last_header,
                               uint32_t* height, uint32_t* width, uint32_t* data_type, uint32_t buffer_bytes,
                               RequestPrefs prefs, uint8_t* force_triggered, uint8_t* trigger_too_fast) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& image_buffer) {
        zolvo::RequireOutputs({{last_header, "last_header"},
                               {height, "height"},
                               {width, "width"},
                               {data_type, "data_type"},
                               {force_triggered, "force_triggered"},
                               {trigger_too_fast, "trigger_too_fast"}});
        zolvo::RequestPrefs own = zolvo::RequestFromHost(prefs);
        const std::unique_ptr<zolvo::BaseImage> delivered =
            image_buffer.RequestImage(zolvo::ImageNumberOf(image_number), buffer, buffer_bytes, own);
        ImageInfo info;
        zolvo::FillImageInfo(info, *delivered);
        // Copies as many bytes as the host's header record has, so the header inside ImageInfo
        // must have the same layout.
        std::memcpy(last_header, &info.last_packet_header, sizeof *last_header);
        *height = info.height;
        *width = info.width;
        *data_type = info.data_type;
        *force_triggered = info.force_triggered;
        *trigger_too_fast = info.trigger_too_fast;
        // The number, also for a force-triggered image.
        zolvo::RecordHandedOut(image_buffer, delivered->number);
    });
}

// Gives the host spans instead of filling a buffer, so it takes neither a size nor preferences.
// Both spans are emptied before the request, so a failure or an unused second span reads as empty
// and not as whatever the host had there.
ZO_API ZoErr zoRequestImagePointer(SessionHandle handle, uint32_t image_number, ImageInfo* info, ImageSpan* first,
                                   ImageSpan* second) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{info, "info"}, {first, "first"}, {second, "second"}});
        *first = ImageSpan{0, 0};
        *second = ImageSpan{0, 0};
        const std::shared_ptr<zolvo::BaseImage> image = buffer.RequestImagePointer(image_number, first, second);
        zolvo::RecordHandedOut(buffer, zolvo::FillImageInfo(*info, *image));
    });
}

// The number reported is 0 for a force-triggered image, unlike the one from zoGetImageInfoAdv.
// Displaying counts as handing out: an information call on the same image afterwards returns
// DATA_STALE.
ZO_API ZoErr zoDisplayImage(SessionHandle handle, int64_t image_number, uint32_t* number, uint32_t* height,
                            uint32_t* width) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& buffer) {
        zolvo::RequireOutputs({{number, "number"}, {height, "height"}, {width, "width"}});
        zolvo::RequestPrefs prefs = zolvo::DisplayRequest();
        // A null destination of size 0 goes with the display-only mode: no pixels are delivered to
        // the host.
        const std::unique_ptr<zolvo::BaseImage> shown =
            buffer.RequestImage(zolvo::ImageNumberOf(image_number), nullptr, 0, prefs);
        ImageInfo info;
        const int64_t key = zolvo::FillImageInfo(info, *shown);
        *number = info.image_number;
        *height = info.height;
        *width = info.width;
        zolvo::RecordHandedOut(buffer, key);
    });
}

// Index and plane are passed on without a check here. The stale key is neither tested nor
// recorded, so cutting a plane does not change what the information calls report about images.
ZO_API ZoErr zoRequestCutPlane(SessionHandle handle, int32_t index, int32_t plane, RequestPrefs prefs,
                               uint32_t buffer_bytes, void* buffer, uint32_t* data_type, uint32_t* width,
                               uint32_t* height) {
    return zolvo::ImageBufferCall(handle, [&](zolvo::ImageBuffer& image_buffer) {
        zolvo::RequireOutputs({{data_type, "data_type"}, {width, "width"}, {height, "height"}});
        zolvo::RequestPrefs own = zolvo::RequestFromHost(prefs);
        // The result owns the dimensions read below. They come from the plane itself, so they need
        // not match those of any single image.
        const std::unique_ptr<zolvo::BaseImage> result =
            image_buffer.RequestCutPlane(index, plane, own, buffer_bytes, buffer);
        *data_type = result->GetDataType();
        *width = static_cast<uint32_t>(result->width);
        *height = static_cast<uint32_t>(result->ascan_length);
    });
}

}  // extern "C"
