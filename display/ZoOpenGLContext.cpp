/*
 * Runs one window's render thread and holds the work its tasks do. Run makes the context current,
 * creates the GL objects through StartUp and reports the outcome to the waiting constructor, then
 * serves tasks until it is stopped. Between tasks the display state lives in GL itself, plus the
 * auto-scale flags, view rectangle, crop and triangle count kept here, and Redraw draws with
 * whatever was set last.
 */
#include "display/ZoOpenGLContext.h"

#include <GL/glew.h>

#include "core/SharedDefinitions.h"
#include "core/Win32ErrorText.h"
#include "display/BrightnessContrast.h"
#include "display/CropViewport.h"
#include "display/GlCheck.h"
#include "display/GlVersion.h"
#include "display/RenderTasks.h"
#include "display/ScanGeometry.h"
#include "display/TextureFormat.h"
#include "platform/window/GlxContext.h"
#include "platform/window/XErrors.h"

namespace zolvo {

namespace {

// The loader's entry points are process-wide: one thread fills them at a time.
std::mutex& LoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

void InitLoader() {
    std::lock_guard lock(LoaderMutex());
    glewExperimental = GL_TRUE;  // core profiles need it
    const GLenum result = glewInit();
    if (result != GLEW_OK)
        throw ZoErrorMessage(OPENGL_LOADER_INIT_FAILED, reinterpret_cast<const char*>(glewGetErrorString(result)));
    // glewInit can leave a GL error set on a core profile even when it succeeds; the next check
    // would report it as its own.
    DrainGlErrors();
}

void LoadArrayBuffer(GLuint buffer, const float* data, size_t count) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(float)), data, GL_STATIC_DRAW);
}

}  // namespace

ZoOpenGLContext::ZoOpenGLContext(const platform::window::WindowHandle* device_context,
                                 platform::window::GlxContext* gl_context, ZoLogger* session)
    : session(session),
      device_context(device_context),
      gl_context(gl_context),
      polar_positions(kPolarPositionFloats),
      polar_texcoords(kPolarTexCoordFloats) {
    // Must stay last: the new thread uses the members initialised above at once.
    StartWorkerWithHandshake();
}

// The thread is stopped here, not left to the base class, because Run uses members that are gone
// once this destructor has finished.
ZoOpenGLContext::~ZoOpenGLContext() { StopWorker(std::make_unique<ExitOpenGLThread>(), false); }

void ZoOpenGLContext::Run(std::stop_token stop) {
    GlResources resources;
    bool current = false;
    try {
        if (!gl_context->MakeCurrent(*device_context))
            throw ZoErrorMessage(OPENGL_MAKE_CURRENT_FAILED, GetWin32ErrorText(platform::window::GetLastError()));
        current = true;
        StartUp(resources);
    } catch (...) {
        ZoErrorMessage failure = StartupFailureFromCurrentException("");
        // Deleting GL objects needs a current context, so nothing is cleaned up if MakeCurrent
        // failed. The clean-up comes before the report, since the constructor can throw as soon as
        // it has the result.
        if (current) {
            resources.Delete();
            gl_context->ReleaseCurrent();
        }
        SetStartupResult(startup_promise, std::move(failure));
        return;
    }
    SetStartupResult(startup_promise, ZoErrorMessage());
    RenderTaskContext context{{*this}, resources};
    // A failing task ends that task only, whatever it throws.
    RunTaskLoop(stop, context);
    resources.Delete();
    gl_context->ReleaseCurrent();
}

void ZoOpenGLContext::StartUp(GlResources& resources) {
    // Comes first because the GL calls after it go through the entry points it loads.
    InitLoader();
    if (!VersionSupported(reinterpret_cast<const char*>(glGetString(GL_VERSION)))) throw OPENGL_VERSION_UNSUPPORTED;
    resources.Create();
    // Rows are tightly packed. With the default alignment of 4, an 8-bit A-scan of 1022 samples
    // would be read with a stride of 1024 and the picture would skew.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void ZoOpenGLContext::ReplaceUserColormap(const Colormap& map) {
    std::lock_guard lock(user_colormap_mutex);
    user_colormap = map;
}

// The display caller blocks until `done` is completed. A throw before the GL check below leaves
// that to the calling task.
void ZoOpenGLContext::UploadImage(const BaseImage& image, GlResources& resources, UploadCompletion& done) {
    const uint32_t code = image.GetDataType();
    const void* data = image.GetData();
    if (data == nullptr) throw DATA_NOT_IN_BUFFER;
    const std::optional<TextureFormat> format = TextureFormatOf(code);
    if (auto_scale_always || auto_scale_once) {
        // Cleared before the computation, so one request covers one image, even an image whose
        // type has no upload.
        auto_scale_once = false;
        // A negative dimension counts as 0 instead of wrapping to a huge size. Both factors are
        // widened before the product: 70000 x 70000 would overflow 32 bits.
        const size_t count = static_cast<size_t>(std::max(image.width, 0)) *
                             static_cast<size_t>(std::max(image.ascan_length, 0));
        const Scaling scaling = AutoScaling(data, code, count);
        SetScaling(scaling.brightness, scaling.contrast, resources);
    }
    if (format) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, resources.image_texture);
        // Set before every upload: a big-endian image must not leave it on for the next one.
        glPixelStorei(GL_UNPACK_SWAP_BYTES, format->swap_bytes ? GL_TRUE : GL_FALSE);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format->internal_format), image.ascan_length, image.width,
                     0, GL_RED, format->pixel_type, data);
    }
    // Read directly, because a failure has to go two ways: to the waiting caller through `done`,
    // and out of this task through the throw.
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) {
        // glTexImage2D has finished reading the samples when it returns, so the caller may reuse
        // its memory from here on.
        done.Complete(nullptr);
        return;
    }
    const ZoErrorMessage failure(OPENGL_CALL_FAILED, GlErrorText(error));
    done.Complete(std::make_exception_ptr(failure));
    throw failure;
}

void ZoOpenGLContext::LoadColormap(int32_t index, GlResources& resources) {
    // Declared outside the switch because `map` may point to it until the upload. The copy lets
    // the lock go before any GL call.
    Colormap user;
    const Colormap* map = &GrayColormap();
    float clear = 0.0f;
    switch (index) {
        case ColormapSepia: map = &SepiaColormap(); break;
        case ColormapGrayInverted:
            map = &GrayInvertedColormap();
            clear = 1.0f;
            break;
        case ColormapUser: {
            std::lock_guard lock(user_colormap_mutex);
            user = user_colormap;
            map = &user;
            break;
        }
        // Any other index gets the grey map chosen above.
        default: break;
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D, resources.colormap_texture);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB, 256, 0, GL_RGB, GL_UNSIGNED_BYTE, map->data());
    // The colour around a disc: white with the inverted grey map, black with the others. It shows
    // from the next glClear on.
    glClearColor(clear, clear, clear, 1.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, resources.image_texture);
    CheckGlError();
}

void ZoOpenGLContext::SetScaling(float brightness, float contrast, const GlResources& resources) {
    glUniform1f(resources.brightness_location, brightness);
    glUniform1f(resources.contrast_location, contrast);
}

void ZoOpenGLContext::SetBrightnessContrast(float brightness, float contrast, GlResources& resources) {
    const ScaleMode mode = ScaleModeOf(contrast);
    // Both flags are rewritten on each call, so a fixed setting also cancels an automatic request
    // still waiting for its image.
    auto_scale_once = mode == ScaleMode::AutoOnce;
    auto_scale_always = mode == ScaleMode::AutoAlways;
    // In the automatic modes the uniforms stay until the next image.
    if (mode != ScaleMode::Fixed) return;
    SetScaling(brightness, contrast, resources);
    CheckGlError();
}

void ZoOpenGLContext::SetInterpolation(int32_t mode, GlResources& resources) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, resources.image_texture);
    if (mode == INTERPOLATION_LINEAR || mode == INTERPOLATION_NEAREST) {
        // The filter belongs to the texture object and so outlasts later uploads. Neither choice
        // uses mipmaps, as only level 0 is uploaded.
        const GLint filter = mode == INTERPOLATION_LINEAR ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    }
    CheckGlError();
}

void ZoOpenGLContext::BuildGeometry(bool enabled, float inner_radius, float outer_radius, float depth_start,
                                    float depth_end, GlResources& resources) {
    if (enabled) {
        BuildPolarGeometry(inner_radius, outer_radius, depth_start, depth_end, polar_positions.data(),
                           polar_texcoords.data());
        LoadArrayBuffer(resources.position_buffer, polar_positions.data(), polar_positions.size());
        LoadArrayBuffer(resources.texcoord_buffer, polar_texcoords.data(), polar_texcoords.size());
        triangle_count = static_cast<uint32_t>(kPolarSegments * 2);
    } else {
        LoadArrayBuffer(resources.position_buffer, QuadVertices.data(), QuadVertices.size());
        LoadArrayBuffer(resources.texcoord_buffer, QuadTexCoords.data(), QuadTexCoords.size());
        // Must match the buffers just loaded: the rectangle has 2 triangles, 6 vertices, and a
        // count left from the disc would draw past their end.
        triangle_count = 2;
    }
    CheckGlError();
}

void ZoOpenGLContext::SetViewRect(WindowRect rect) {
    view_rect = rect;
    UpdateViewport();
}

void ZoOpenGLContext::SetCrop(CropFractions fractions) {
    crop = fractions;
    UpdateViewport();
}

// Both setters store their value first, so this combines the latest rectangle with the latest
// crop, whichever changed. The stored values stay even when this throws.
void ZoOpenGLContext::UpdateViewport() {
    const std::optional<Viewport> viewport = CropViewport(crop, view_rect.width, view_rect.height);
    // No such viewport: the previous one stays, and the task ends before its redraw.
    if (!viewport) throw ZoErrorMessage(INVALID_ARGUMENTS, "The crop leaves no part of the picture in view.");
    glViewport(viewport->x, viewport->y, viewport->width, viewport->height);
    CheckGlError();
}

void ZoOpenGLContext::DrawPicture() {
    glClear(GL_COLOR_BUFFER_BIT);
    // The count is 0 until BuildGeometry has run, so until then only the clear colour appears.
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(3 * triangle_count));
}

void ZoOpenGLContext::Redraw(GlResources&) {
    DrawPicture();
    gl_context->SwapBuffers(*device_context);
    CheckGlError();
}

// Blocks the render thread, so tasks queued behind it wait as well.
void ZoOpenGLContext::SyncWindow() {
    glFinish();
    gl_context->Sync();
}

}  // namespace zolvo
