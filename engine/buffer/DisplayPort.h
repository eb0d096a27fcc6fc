#pragma once
// What the image buffers need of their session's display: the staging buffer that
// display-only requests convert into, and showing an image in a window. The session's
// display implements it; a buffer without one refuses display requests with
// DISPLAY_NOT_SETUP.

#include <cstdint>
#include <memory>

#include "core/BaseImage.h"

namespace zolvo {

// The staging buffer for one display-only request: the area is that request's alone, and
// the display stays in place, until the last copy of `hold` goes.
struct StagingArea {
    void* data = nullptr;
    uint64_t bytes = 0;
    std::shared_ptr<void> hold;
};

class DisplayPort {
public:
    // Waits while another display-only request has the buffer; DISPLAY_NOT_SETUP without a
    // display.
    virtual StagingArea LeaseStaging() = 0;
    // Shows `image` in window `window_number` and returns once it has been uploaded: -10007
    // for a number below 1, DISPLAY_NOT_SETUP without a display, WINDOW_NOT_SETUP above the
    // number of windows, the upload's failure.
    virtual void Show(const BaseImage& image, int32_t window_number) = 0;

protected:
    ~DisplayPort() = default;
};

}  // namespace zolvo
