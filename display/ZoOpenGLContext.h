#pragma once
// The render thread of one display window. It is given the window (its drawable) and the
// window's GLX context, makes the context current on its own thread, creates every OpenGL
// object there and from then on makes every OpenGL call of the window; other threads only
// post tasks (RenderTasks.h), which run one at a time in posting order.
//
// An image is drawn as a single-channel texture (one row per A-scan) whose samples go through
// brightness and contrast into an index into a 256-entry colour-map texture; the picture is
// the plain rectangle or, with scan conversion, a disc. Cropping enlarges the viewport. The
// display state (texture, colour map, scaling, filter, geometry, viewport) stays until a task
// changes it; nothing is redrawn without a task.
//
// Locks: the user colour map is written by host threads and read by ChangeColormap, under its
// own mutex; everything else is the render thread's alone. A display caller waits for its own
// image's upload through the UploadCompletion of its RenderImage task. Whatever a task
// throws, of any kind, ends that task only.

#include <mutex>
#include <stop_token>
#include <vector>

#include "core/BaseImage.h"
#include "core/BkgndThreadWithTaskQueue.h"
#include "core/Colormaps.h"
#include "display/DisplayTypes.h"
#include "display/GlResources.h"
#include "display/UploadCompletion.h"
#include "platform/window/WindowLayer.h"

namespace zolvo {

class ZoLogger;

namespace platform::window {
class GlxContext;
}

class ZoOpenGLContext final : public BkgndThreadWithTaskQueue {
public:
    // Starts the render thread and waits for its set-up; throws what the set-up reported
    // (OPENGL_MAKE_CURRENT_FAILED, OPENGL_LOADER_INIT_FAILED, OPENGL_VERSION_UNSUPPORTED,
    // OPENGL_SHADER_FAILED, OPENGL_CALL_FAILED). Both pointers are the window's and must
    // outlive this object.
    ZoOpenGLContext(const platform::window::WindowHandle* device_context, platform::window::GlxContext* gl_context,
                    ZoLogger* session);
    // Every task posted before still runs; then the thread ends and is joined.
    ~ZoOpenGLContext() override;

    // ---- Host threads ----

    // The map of colour map 3; shown at the next ChangeColormap with index 3.
    void ReplaceUserColormap(const Colormap& map);

    // ---- The render thread (tasks) ----

    // Uploads the image as its data type says (codes 3, 7 and 9 leave the texture as it was),
    // computing brightness and contrast first in an automatic mode, and completes `done` once
    // the samples are in the texture; a GL error then throws OPENGL_CALL_FAILED.
    void UploadImage(const BaseImage& image, GlResources& resources, UploadCompletion& done);
    void LoadColormap(int32_t index, GlResources& resources);
    void SetBrightnessContrast(float brightness, float contrast, GlResources& resources);
    // 0 linear, 1 nearest; other values change nothing.
    void SetInterpolation(int32_t mode, GlResources& resources);
    void BuildGeometry(bool enabled, float inner_radius, float outer_radius, float depth_start, float depth_end,
                       GlResources& resources);
    void SetViewRect(WindowRect rect);
    void SetCrop(CropFractions crop);
    // Clears and draws the picture, then swaps.
    void Redraw(GlResources& resources);
    // What Redraw draws, without the swap: the back buffer then holds the picture.
    void DrawPicture();
    // Until the server has shown every swap so far.
    void SyncWindow();

private:
    void Run(std::stop_token stop) override;
    void StartUp(GlResources& resources);
    // Sets the viewport for view_rect and the crop; a crop with no viewport throws.
    void UpdateViewport();
    void SetScaling(float brightness, float contrast, const GlResources& resources);

    ZoLogger* const session;  // not used for drawing
    const platform::window::WindowHandle* const device_context;
    platform::window::GlxContext* const gl_context;
    uint32_t triangle_count = 0;
    WindowRect view_rect{0, 0, 512, 512};
    CropFractions crop;
    bool auto_scale_once = false;
    bool auto_scale_always = false;
    std::vector<float> polar_positions;
    std::vector<float> polar_texcoords;
    std::mutex user_colormap_mutex;
    Colormap user_colormap{};
};

}  // namespace zolvo
