#pragma once
// What an image export is given: the host's picture record, the format numbers, and the
// session's writers an export may use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "ZolvoImagingLib.h"

namespace zolvo {

class OpenCvImageWriter;
class TurboJpegCodec;

// The host's record itself: one type for the library and its hosts.
using ExportParams = ::ExportParams;
static_assert(std::is_standard_layout_v<ExportParams> && std::is_trivially_copyable_v<ExportParams>);
static_assert(sizeof(ExportParams) == 40 && alignof(ExportParams) == 8);

enum ExportFormat : int32_t {
    EXPORT_RAW = ZO_EXPORT_RAW,
    EXPORT_JPEG = ZO_EXPORT_JPEG,
    EXPORT_BMP = ZO_EXPORT_BMP,
    EXPORT_PNG = ZO_EXPORT_PNG,
    EXPORT_RAW_VOLUME = ZO_EXPORT_RAW_VOLUME,
};

// colormap values; 1 and every value not listed leave pictures gray.
enum ExportColormap : int32_t {
    EXPORT_COLORMAP_SEPIA = ZO_EXPORT_COLORMAP_SEPIA,
    EXPORT_COLORMAP_GRAY = ZO_EXPORT_COLORMAP_GRAY,
    EXPORT_COLORMAP_GRAY_INVERTED = ZO_EXPORT_COLORMAP_GRAY_INVERTED,
    EXPORT_COLORMAP_OPENCV = ZO_EXPORT_COLORMAP_OPENCV,
};

// The records zoExportImages uses: each image in its own sample type, gray, at its own size.
constexpr RequestPrefs DefaultExportPrefs() {
    RequestPrefs prefs{};
    prefs.average_count = 1;
    return prefs;
}
constexpr ExportParams DefaultExportParams() {
    ExportParams params{};
    params.contrast = 1.0;
    params.colormap = EXPORT_COLORMAP_GRAY;
    return params;
}

// The session's writers. Either may be missing: JPEG and BMP then fall back to the codec, PNG
// and the video need the OpenCV writer. A background export keeps both alive while it runs.
struct ExportTools {
    std::shared_ptr<const OpenCvImageWriter> writer;
    std::shared_ptr<TurboJpegCodec> codec;
};

}  // namespace zolvo
