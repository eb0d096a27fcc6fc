/*
 * Runs one GLX context on a connection it owns. Create opens the connection, looks up the
 * framebuffer config by id, makes the context and hands both to the object; MakeCurrent then binds
 * a window, SwapBuffers presents to it and ReleaseCurrent unbinds. GLX failures can arrive as X
 * errors as well as return values, so Create and MakeCurrent sync the connection before judging
 * the outcome.
 */
#include "platform/window/GlxContext.h"

#include <GL/glx.h>
#include <GL/glxext.h>

#include "platform/window/XConnection.h"
#include "platform/window/XErrors.h"

namespace zolvo::platform::window {

namespace {

GLXFBConfig ConfigById(Display* display, int screen, uint64_t id) {
    const int attributes[] = {GLX_FBCONFIG_ID, static_cast<int>(id), None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    GLXFBConfig config = configs && count > 0 ? configs[0] : nullptr;
    // XFree releases only the array; the config handle taken from it stays valid.
    if (configs) XFree(configs);
    return config;
}

GLXContext CreateCoreContext(Display* display, GLXFBConfig config) {
    auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (create) {
        const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                  GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        if (GLXContext context = create(display, config, nullptr, True, attributes)) return context;
    }
    // Reached when the entry point is null or the 3.3 core request fails; this call names no
    // version or profile.
    return glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
}

}  // namespace

std::unique_ptr<GlxContext> GlxContext::Create(const PixelFormat& format) {
    std::unique_ptr<XConnection> connection = XConnection::Open();
    if (!connection) return nullptr;
    Display* display = connection->Handle();
    GLXFBConfig config = ConfigById(display, connection->Screen(), format.fbconfig_id);
    if (!config) {
        SetLastError(kNoPixelFormat);
        return nullptr;
    }
    GLXContext context = CreateCoreContext(display, config);
    // A refused attribute set arrives as an X error; it must not outlive this call.
    const uint32_t error = connection->Sync();
    // The context decides success, not the error: a refused 3.3 request can leave an error behind
    // although the fallback then succeeded.
    if (!context) {
        SetLastError(error != 0 ? error : kNoGlContext);
        return nullptr;
    }
    return std::unique_ptr<GlxContext>(new GlxContext(std::move(connection), context));
}

GlxContext::GlxContext(std::unique_ptr<XConnection> connection, void* context)
    : connection(std::move(connection)), context(context) {}

GlxContext::~GlxContext() {
    // The context is destroyed first because the call needs the connection, a member released only
    // after this body ends.
    glXDestroyContext(connection->Handle(), static_cast<GLXContext>(context));
    connection->Discard();
}

bool GlxContext::MakeCurrent(WindowHandle window) {
    const bool made = glXMakeCurrent(connection->Handle(), static_cast<GLXDrawable>(window),
                                     static_cast<GLXContext>(context)) == True;
    const uint32_t error = connection->Sync();
    if (!made || error != 0) {
        // The bind returned True but an X error came with it, so it is undone before reporting
        // failure.
        if (made) glXMakeCurrent(connection->Handle(), None, nullptr);
        SetLastError(error != 0 ? error : kMakeCurrentFailed);
        return false;
    }
    return true;
}

void GlxContext::ReleaseCurrent() { glXMakeCurrent(connection->Handle(), None, nullptr); }

void GlxContext::SwapBuffers(WindowHandle window) {
    // A window its host destroyed raises an error here, recorded and dropped: the next task
    // still runs, and the window's owner finds out from its own calls.
    glXSwapBuffers(connection->Handle(), static_cast<GLXDrawable>(window));
}

void GlxContext::Sync() { connection->Discard(); }

}  // namespace zolvo::platform::window
