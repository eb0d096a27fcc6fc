// Image export exports: a range of the session's images written into a host-given folder,
// on the caller's thread or on the buffer's background export thread.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"
#include "engine/api/SessionCall.h"
#include "engine/buffer/ExportRecords.h"
#include "engine/buffer/ImageBuffer.h"

namespace {

// Callers must have refused a null folder and null preferences already, because the path is built
// from the pointer and the records arrive as references. The session's own image writer and JPEG
// codec are lent to the buffer for the work.
int64_t ExportFrom(zolvo::ZoLogger& session, const char* folder, int32_t format, int32_t first, int32_t last,
                   const RequestPrefs& prefs, const ExportParams& params, bool background) {
    return session.GetImageBuffer().ExportImages(first, last, prefs, params, std::filesystem::path(folder), format,
                                                 background, zolvo::ExportTools{session.ImageWriter(), session.JpegCodec()});
}

}  // namespace

extern "C" {

// The background flag arrives by pointer, so it is null-checked before it is read, and any nonzero
// value selects the background thread. The number of images written is not reported.
ZO_API ZoErr zoExportImages(SessionHandle handle, const char* folder, const int32_t* run_in_background,
                            int32_t format) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireOutputs({{folder, "folder"}, {run_in_background, "run_in_background"}});
        ExportFrom(session, folder, format, 0, 0, zolvo::DefaultExportPrefs(), zolvo::DefaultExportParams(),
                   *run_in_background != 0);
    });
}

// Runs in the foreground, because the count has to be known before the call returns. A failed
// export leaves the host's count as it was.
ZO_API ZoErr zoExportImagesAdv(SessionHandle handle, const char* folder, int32_t* count, int32_t format,
                               int32_t first, int32_t last, const RequestPrefs* prefs, const ExportParams* params) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireOutputs({{folder, "folder"}, {count, "count"}, {prefs, "prefs"}, {params, "params"}});
        // The total is 64-bit and is capped for the host's field: 3000000000 images would be
        // reported as 2147483647, not as a negative number.
        const int64_t written = ExportFrom(session, folder, format, first, last, *prefs, *params, false);
        *count = static_cast<int32_t>(std::min<int64_t>(written, std::numeric_limits<int32_t>::max()));
    });
}

// Takes no count output, and the value ExportFrom returns is dropped.
ZO_API ZoErr zoExportImagesAsync(SessionHandle handle, const char* folder, int32_t format, int32_t first,
                                 int32_t last, const RequestPrefs* prefs, const ExportParams* params) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireOutputs({{folder, "folder"}, {prefs, "prefs"}, {params, "params"}});
        ExportFrom(session, folder, format, first, last, *prefs, *params, true);
    });
}

// Names no particular export: it acts on the export thread of the session's buffer.
ZO_API ZoErr zoCancelExport(SessionHandle handle) {
    return zolvo::GuardedSessionCall(handle,
                                     [&](zolvo::ZoLogger& session) { session.GetImageBuffer().StopExportThread(); });
}

}  // extern "C"
