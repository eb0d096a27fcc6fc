// Display exports: set up, place, style, show and link display windows, and set how each
// shows its images. Each looks the window up, does the window operation, if any, and posts
// the render task; none waits for the render thread.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "ZolvoImagingLib.h"
#include "core/Colormaps.h"
#include "display/CropViewport.h"
#include "display/DisplayWindow.h"
#include "display/RenderTasks.h"
#include "display/ZoOpenGLContext.h"
#include "engine/api/BufferCall.h"
#include "engine/api/SessionCall.h"

namespace zolvo {
namespace {

constexpr int32_t kMinSide = 32;
constexpr int32_t kMaxSide = 4000;

// Limits the sides but not the position, which may be negative: a request for 10 x 5000 becomes 32
// x 4000 at the same x and y.
WindowRect ClampedRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    return {x, y, std::clamp(width, kMinSide, kMaxSide), std::clamp(height, kMinSide, kMaxSide)};
}

// Refuses NaN only; infinities pass and are left to the caller's later checks.
void RequireNumbers(std::initializer_list<float> values) {
    for (float v : values)
        if (std::isnan(v)) throw ZOception::invalid_arguments("Argument cannot be NaN.");
}

// NaN compares false and would come back unchanged, so RequireNumbers has to run before this.
float NotNegative(float v) { return v < 0.0f ? 0.0f : v; }

platform::window::WindowHandle Native(WindowHandle handle) {
    return static_cast<platform::window::WindowHandle>(handle);
}

// body(DisplayWindow&) on window `number` of the session of `handle`.
template <class Body>
ZoErr WindowCall(SessionHandle handle, int32_t number, Body&& body) noexcept {
    // The function is noexcept, so an exception that got past GuardedSessionCall would end the
    // process; body therefore runs inside it, where it may throw.
    return GuardedSessionCall(handle, [&](ZoLogger& session) { session.Display().WithWindow(number, body); });
}

// Task is named by the caller while Args are deduced, so the values reach Task's constructor in
// exactly the types they are passed in. The task is built only once the window has been found.
template <class Task, class... Args>
ZoErr PostToWindow(SessionHandle handle, int32_t number, Args... args) noexcept {
    return WindowCall(handle, number,
                      [&](DisplayWindow& window) { window.RenderContext().PushTask(std::make_unique<Task>(args...)); });
}

}  // namespace
}  // namespace zolvo

extern "C" {

ZO_API ZoErr zoSetupDisplay(SessionHandle handle, uint8_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent) {
    // Takes no window number, so it goes to the session's Display directly instead of through
    // WindowCall.
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        session.Display().Setup(zolvo::Native(parent), style, zolvo::ClampedRect(x, y, width, height));
    });
}

ZO_API ZoErr zoCountWindows(SessionHandle handle, uint32_t* count) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // Has to come before the write through count below.
        zolvo::RequireOutputs({{count, "count"}});
        *count = session.Display().CountWindows();
    });
}

ZO_API ZoErr zoUpdateView(SessionHandle handle, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height) {
    // One clamped rectangle serves both the native window and the render task, so the two cannot
    // disagree about the size when the request was out of range.
    const zolvo::WindowRect rect = zolvo::ClampedRect(x, y, width, height);
    return zolvo::WindowCall(handle, window, [&](zolvo::DisplayWindow& w) {
        // The window is moved first: if that throws, no new dimensions are posted.
        w.MoveResize(rect);
        w.RenderContext().PushTask(std::make_unique<zolvo::ChangeWinDimensions>(rect));
    });
}

ZO_API ZoErr zoCropRect(SessionHandle handle, int32_t window, float left, float top, float bottom, float right) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireNumbers({left, top, bottom, right});
        // CropFractions is filled by position as top, bottom, left, right, which is not the order
        // of this function's parameters. A negative fraction counts as no cut on that side, so the
        // crop can only enlarge the picture, never shrink it.
        const zolvo::CropFractions crop{zolvo::NotNegative(top), zolvo::NotNegative(bottom), zolvo::NotNegative(left),
                                        zolvo::NotNegative(right)};
        // The viewport grows with the window, so one that fits an int32 at the largest side also
        // fits at every smaller one. With left and right both 0.25, half the width stays in view
        // and the trial gives x = -2000 and width 8000; with both at 0.5 nothing is left and the
        // call is refused.
        session.Display().WithWindow(window, [&](zolvo::DisplayWindow& w) {
            // A crop no viewport can show, in a window of any size, is refused here rather
            // than failing unseen on the render thread.
            if (!zolvo::CropViewport(crop, zolvo::kMaxSide, zolvo::kMaxSide))
                throw zolvo::ZOception::invalid_arguments("The crop leaves no part of the picture in view.");
            w.RenderContext().PushTask(std::make_unique<zolvo::ChangeCrop>(crop));
        });
    });
}

ZO_API ZoErr zoScanConvert(SessionHandle handle, int32_t window, bool enable, float inner_radius, float outer_radius,
                           float depth_start, float depth_end) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // The four numbers are checked even when enable is false, so a call that switches the
        // conversion off must still pass real numbers.
        zolvo::RequireNumbers({inner_radius, outer_radius, depth_start, depth_end});
        session.Display().WithWindow(window, [&](zolvo::DisplayWindow& w) {
            w.RenderContext().PushTask(
                std::make_unique<zolvo::ChangeScanConv>(enable, inner_radius, outer_radius, depth_start, depth_end));
        });
    });
}

ZO_API ZoErr zoSelectInterpolation(SessionHandle handle, int32_t window, uint8_t mode) {
    // Widened here because PostToWindow deduces its argument types; the task would otherwise be
    // handed a uint8_t.
    return zolvo::PostToWindow<zolvo::ChangeInterpolation>(handle, window, int32_t{mode});
}

ZO_API ZoErr zoSelectColormap(SessionHandle handle, int32_t window, int32_t index) {
    return zolvo::PostToWindow<zolvo::ChangeColormap>(handle, window, index);
}

ZO_API ZoErr zoLoadUserColormap(SessionHandle handle, int32_t window, const uint8_t* map) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        zolvo::RequireOutputs({{map, "map"}});
        zolvo::Colormap copy;
        // Reads copy.size() bytes whatever the caller supplied, so map must hold at least a whole
        // Colormap. The render context is then given this copy, not the caller's pointer.
        std::memcpy(copy.data(), map, copy.size());
        session.Display().WithWindow(window,
                                     [&](zolvo::DisplayWindow& w) { w.RenderContext().ReplaceUserColormap(copy); });
    });
}

ZO_API ZoErr zoAdjustBrightnessContrast(SessionHandle handle, int32_t window, float brightness, float contrast) {
    // Contrast goes on unrounded and unlimited, since values near 0 and -1 are requests for
    // automatic scaling and not factors: -0.8 asks for scaling from every image, 1.0 is used as it
    // is.
    return zolvo::PostToWindow<zolvo::ChangeBrightnessContrast>(handle, window, brightness, contrast);
}

ZO_API ZoErr zoHideWindow(SessionHandle handle, int32_t window, int32_t mode) {
    return zolvo::WindowCall(handle, window, [&](zolvo::DisplayWindow& w) {
        // The mode is passed on unchecked, and the dimensions are posted only if SetShowMode
        // returns without throwing.
        w.SetShowMode(mode);
        w.PostWinDimensions();
    });
}

ZO_API ZoErr zoUpdateWindowStyle(SessionHandle handle, int32_t window, uint8_t style) {
    return zolvo::WindowCall(handle, window, [&](zolvo::DisplayWindow& w) {
        // The style change precedes the post, which takes no rectangle from here; in the other
        // order it could not reflect what the new style does to the window.
        w.SetStyle(style);
        w.PostWinDimensions();
    });
}

ZO_API ZoErr zoLinkWindows(SessionHandle handle, int32_t window, int32_t mode, WindowHandle parent) {
    return zolvo::WindowCall(handle, window, [&](zolvo::DisplayWindow& w) {
        // Dimensions are posted after linking for the same reason, whichever mode was asked for.
        w.Link(mode, zolvo::Native(parent));
        w.PostWinDimensions();
    });
}

}  // extern "C"
