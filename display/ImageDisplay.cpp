/*
 * Queues an image for a window's render thread and blocks the caller until the upload has
 * succeeded or failed.
 */
#include "display/ImageDisplay.h"

#include <memory>

#include "core/ZoErr.h"
#include "display/DisplayWindow.h"
#include "display/RenderTasks.h"
#include "display/ZoOpenGLContext.h"

namespace zolvo {

void Display(const BaseImage& image, DisplayWindow& window) {
    if (image.GetData() == nullptr) throw DATA_NOT_IN_BUFFER;
    // Shared with the task, which can outlive this call because it still redraws after the wait
    // ends.
    auto uploaded = std::make_shared<UploadCompletion>();
    window.RenderContext().PushTask(std::make_unique<RenderImage>(image, uploaded));
    uploaded->Wait();
}

}  // namespace zolvo
