/*
 * Carries out display changes on the render thread. Execute unpacks the context and calls the
 * task's Render, which changes one piece of state through ZoOpenGLContext and then redraws.
 * RenderImage also has a caller waiting, so each way out of it has to complete the upload.
 */
#include "display/RenderTasks.h"

#include "core/ZoErr.h"
#include "display/ZoOpenGLContext.h"

namespace zolvo {

void RenderTask::Execute(TaskContext& context) {
    // These casts are unchecked: a render task may only be queued to a ZoOpenGLContext whose
    // thread passes a RenderTaskContext.
    auto& render = static_cast<RenderTaskContext&>(context);
    Render(static_cast<ZoOpenGLContext&>(render.owner), render.resources);
}

RenderImage::RenderImage(const BaseImage& image, std::shared_ptr<UploadCompletion> done)
    : image(&image), done(std::move(done)) {}

// Also runs after a finished Render, so Complete has to keep the first outcome it was given.
RenderImage::~RenderImage() { done->Complete(std::make_exception_ptr(OPENGL_THREAD_NOT_RESPONDING)); }

void RenderImage::Render(ZoOpenGLContext& gl, GlResources& resources) {
    try {
        gl.UploadImage(*image, resources, *done);
    } catch (...) {
        // Released with the failure, whether it came before the upload or from its check.
        done->Complete(std::current_exception());
        // Passed on so that the thread running the task sees the failure too; the redraw is
        // skipped.
        throw;
    }
    image = nullptr;  // the caller's again
    gl.Redraw(resources);
}

void ChangeColormap::Render(ZoOpenGLContext& gl, GlResources& resources) {
    gl.LoadColormap(index, resources);
    gl.Redraw(resources);
}

void ChangeBrightnessContrast::Render(ZoOpenGLContext& gl, GlResources& resources) {
    gl.SetBrightnessContrast(brightness, contrast, resources);
    gl.Redraw(resources);
}

void ChangeInterpolation::Render(ZoOpenGLContext& gl, GlResources& resources) {
    gl.SetInterpolation(mode, resources);
    gl.Redraw(resources);
}

void ChangeScanConv::Render(ZoOpenGLContext& gl, GlResources& resources) {
    gl.BuildGeometry(enabled, inner_radius, outer_radius, depth_start, depth_end, resources);
    gl.Redraw(resources);
}

void ChangeWinDimensions::Render(ZoOpenGLContext& gl, GlResources& resources) {
    gl.SetViewRect(rect);
    gl.Redraw(resources);
}

void ChangeCrop::Render(ZoOpenGLContext& gl, GlResources& resources) {
    gl.SetCrop(crop);
    gl.Redraw(resources);
}

}  // namespace zolvo
