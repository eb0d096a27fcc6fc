#pragma once
// How an image reaches a window: every display-mode request ends here.

#include "core/BaseImage.h"

namespace zolvo {

class DisplayWindow;

// Hands `image` to the window's render thread and returns once its samples are in the
// window's texture, before the redraw: the caller may then release or overwrite the image
// and its memory. An image without data throws DATA_INCOMPLETE (or DATA_NOT_IN_BUFFER for a
// null pointer); a failed upload throws its code. Any number of threads may display to one
// window at once: each waits for its own image.
void Display(const BaseImage& image, DisplayWindow& window);

}  // namespace zolvo
