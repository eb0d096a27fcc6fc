#pragma once
// The tasks of a render thread (ZoOpenGLContext). Each owns copies of its parameters, runs on
// the render thread with the thread's GL objects and ends by redrawing the window from the
// texture it holds; the exit task ends the thread after everything posted before it.

#include <memory>

#include "core/BaseImage.h"
#include "core/ZoTask.h"
#include "display/DisplayTypes.h"
#include "display/GlResources.h"
#include "display/UploadCompletion.h"

namespace zolvo {

class ZoOpenGLContext;

// What a render task runs with: the render thread's object first, then its GL objects.
struct RenderTaskContext : TaskContext {
    GlResources& resources;
};

class RenderTask : public ZoTask {
public:
    void Execute(TaskContext& context) final;

protected:
    virtual void Render(ZoOpenGLContext& gl, GlResources& resources) = 0;
};

// Uploads the image, then redraws. The image is the caller's and is read only until the
// upload completes: the caller waits for `done` and may then release it.
class RenderImage final : public RenderTask {
public:
    RenderImage(const BaseImage& image, std::shared_ptr<UploadCompletion> done);
    // A task dropped unrun still releases its caller.
    ~RenderImage() override;

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    const BaseImage* image;
    std::shared_ptr<UploadCompletion> done;
};

class ChangeColormap final : public RenderTask {
public:
    explicit ChangeColormap(int32_t index) : index(index) {}

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    int32_t index;
};

class ChangeBrightnessContrast final : public RenderTask {
public:
    ChangeBrightnessContrast(float brightness, float contrast) : brightness(brightness), contrast(contrast) {}

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    float brightness;
    float contrast;
};

class ChangeInterpolation final : public RenderTask {
public:
    explicit ChangeInterpolation(int32_t mode) : mode(mode) {}

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    int32_t mode;
};

class ChangeScanConv final : public RenderTask {
public:
    ChangeScanConv(bool enabled, float inner_radius, float outer_radius, float depth_start, float depth_end)
        : enabled(enabled),
          inner_radius(inner_radius),
          outer_radius(outer_radius),
          depth_start(depth_start),
          depth_end(depth_end) {}

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    bool enabled;
    float inner_radius;
    float outer_radius;
    float depth_start;
    float depth_end;
};

class ChangeWinDimensions final : public RenderTask {
public:
    explicit ChangeWinDimensions(WindowRect rect) : rect(rect) {}

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    WindowRect rect;
};

class ChangeCrop final : public RenderTask {
public:
    explicit ChangeCrop(CropFractions crop) : crop(crop) {}

private:
    void Render(ZoOpenGLContext& gl, GlResources& resources) override;
    CropFractions crop;
};

class ExitOpenGLThread final : public ExitThreadTask {};

}  // namespace zolvo
