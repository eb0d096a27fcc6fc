#pragma once
// Values the display's windows, render threads and exports share.

#include <cstdint>

namespace zolvo {

// A window rectangle as the host gives it; width and height are the client area.
struct WindowRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

enum WindowStyle : uint8_t { WINDOW_STYLE_DECORATED = 0, WINDOW_STYLE_BORDERLESS = 1 };

enum WindowShowMode : int32_t {
    WINDOW_SHOW = 0,
    WINDOW_HIDE = 1,
    WINDOW_TO_TOP = 2,
    WINDOW_TO_BOTTOM = 3,
    WINDOW_NOT_TOPMOST = 4,
    WINDOW_TOPMOST = 5,
};

enum LinkMode : int32_t { LINK_DETACH = 0, LINK_AS_CHILD = 1, LINK_AS_OWNED = 2 };

enum Interpolation : int32_t { INTERPOLATION_LINEAR = 0, INTERPOLATION_NEAREST = 1 };

// Fractions of the picture cut away at each edge.
struct CropFractions {
    float top = 0;
    float bottom = 0;
    float left = 0;
    float right = 0;
};

}  // namespace zolvo
