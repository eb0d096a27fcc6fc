/*
 * Validates render parameters; the mode check reuses the element-size lookup as its test of the
 * output type, so both accept the same codes.
 */
#include "core/BaseFrame.h"

#include "core/DataType.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {

size_t RenderElementBytes(int32_t output_type) {
    // Tested while still signed: the cast below would turn -1 into 4294967295.
    if (output_type < 0 || output_type > int32_t{DATA_I32_SUM}) throw UNKNOWN_ERROR;
    return VisitSampleType(static_cast<uint32_t>(output_type), [](auto element) { return sizeof(element); });
}

void CheckRenderMode(int32_t mode, int32_t output_type, const RequestPrefs& request) {
    RenderElementBytes(output_type);
    if (mode < RENDER_COPY || mode > RENDER_OFFSET_SHIFT) throw UNKNOWN_ERROR;
    if (mode == RENDER_OFFSET_SHIFT && (request.to8bit_shift < 0 || request.to8bit_shift > 15))
        throw ZOception::invalid_arguments("request preference to8bit_shift is invalid");
}

}  // namespace zolvo
