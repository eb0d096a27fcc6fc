// Display-mode requests against a bare GLX loop, measured in the same run, on images of 1,024
// A-scans of 2,048 16-bit little-endian samples (4 MiB) held in a session's ring.
//
// The library: zoRequestImage in REQUEST_DISPLAY_ONLY (nothing to convert, so the image is
// uploaded from the ring as it lies) into a hidden 1,024 x 512 display window, as fast as a
// host thread can call it; each call returns once its image is in the texture, and the redraw
// follows on the render thread. The baseline: one thread with a GLX 3.3 core context on a
// connection and a hidden window of its own, which uploads the same image's bytes as the same
// texture (R16F from unsigned 16-bit) and draws one textured quad, then swaps, in a loop.
// Both figures are uploads per second; the ratio is library / baseline. Runs alternate and
// the figures are medians with their range.
//
// Needs an X server with GLX (run under xvfb-run). Usage: display_bench [runs] [seconds per run]

#include <GL/glew.h>
#include <GL/glx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAscanSamples = 2048;
constexpr uint32_t kImageAscans = 1024;
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 512;
constexpr uint32_t kImages = 4;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A session whose buffer holds a few images of the board's stream, with one display window.
class Session {
public:
    Session() {
        if (zoStartSession(&handle, 64.0f) != 0) std::abort();
        lease = zolvo::SessionRegistry::Instance().Find(handle);
        zolvo::sim::DaqStreamConfig config;
        config.record_length = kAscanSamples;
        config.data_format = zolvo::sim::PipelineModeFormat(1);  // unsigned 16-bit, A-scan = record length
        config.sample_order = zolvo::sim::ByteOrder::LITTLE;
        config.image_width = kImageAscans;
        zolvo::sim::DaqStream stream(config);
        auto& buffer = static_cast<zolvo::ZoLogger*>(lease.get())->GetZoImageBuffer();
        for (uint32_t i = 0; i <= kImages; ++i) {
            for (const std::vector<uint8_t>& d : stream.NextImage()) {
                while (buffer.Intake().QueueUsed() > 20000) std::this_thread::yield();
                buffer.PushPacket(zolvo::PacketSource{&buffer.Intake(), 1024, true}, nullptr, d.data(), d.size());
            }
        }
        while (Newest() < kImages) std::this_thread::yield();
        if (zoSetupDisplay(handle, 1, 0, 0, kWindowWidth, kWindowHeight, 0) != 0) std::abort();
    }
    ~Session() {
        lease.reset();
        zoStopSession(handle);
    }
    uint32_t Newest() {
        uint32_t s[6] = {};
        zoGetStatus(handle, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
        return s[3];
    }
    // The image's bytes where they lie in the ring.
    const void* Samples(uint32_t number) {
        ImageInfo info{};
        ImageSpan first{}, second{};
        if (zoRequestImagePointer(handle, number, &info, &first, &second) != 0 || second.bytes != 0) std::abort();
        return reinterpret_cast<const void*>(first.address);
    }

    SessionHandle handle = nullptr;

private:
    std::shared_ptr<void> lease;
};

// Display-only requests per second for `seconds`.
double LibraryRate(Session& session, double seconds) {
    RequestPrefs prefs{};
    prefs.request_mode = ZO_REQUEST_DISPLAY_ONLY;
    prefs.window_number = 1;
    prefs.average_count = 1;
    ImageInfo info{};
    uint64_t count = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        const uint32_t image = 1 + static_cast<uint32_t>(count % kImages);
        if (zoRequestImage(session.handle, image, prefs, 0, nullptr, &info) != 0) std::abort();
        ++count;
    }
    return static_cast<double>(count) / SecondsSince(start);
}

// The bare loop: upload, one quad, swap.
class BareGlx {
public:
    BareGlx() {
        display = XOpenDisplay(nullptr);
        if (!display) std::abort();
        const int attributes[] = {GLX_X_RENDERABLE, True,          GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                                  GLX_RENDER_TYPE,  GLX_RGBA_BIT,  GLX_RED_SIZE,      8,
                                  GLX_GREEN_SIZE,   8,             GLX_BLUE_SIZE,     8,
                                  GLX_DEPTH_SIZE,   16,            GLX_DOUBLEBUFFER,  True,
                                  None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || count == 0) std::abort();
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[0]);
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(display, DefaultRootWindow(display), visual->visual, AllocNone);
        window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight, 0,
                               visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel, &wa);
        auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        const int context_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                          GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        context = create(display, configs[0], nullptr, True, context_attributes);
        XFree(visual);
        XFree(configs);
        if (!context) std::abort();
    }
    ~BareGlx() {
        glXDestroyContext(display, context);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    // On the calling thread, which keeps the context current for the loop.
    double Rate(const void* samples, double seconds) {
        glXMakeCurrent(display, window, context);
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) std::abort();
        while (glGetError() != GL_NO_ERROR) {
        }
        GLuint vao = 0, texture = 0, buffer = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        const GLuint program = Program();
        glUseProgram(program);
        const float quad[] = {-1, -1, 0, 1, -1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glViewport(0, 0, kWindowWidth, kWindowHeight);
        uint64_t count = 0;
        const auto start = Clock::now();
        while (SecondsSince(start) < seconds) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R16F, kAscanSamples, kImageAscans, 0, GL_RED, GL_UNSIGNED_SHORT, samples);
            glClear(GL_COLOR_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glXSwapBuffers(display, window);
            ++count;
        }
        glFinish();
        const double rate = static_cast<double>(count) / SecondsSince(start);
        if (glGetError() != GL_NO_ERROR) std::abort();
        glDeleteTextures(1, &texture);
        glDeleteBuffers(1, &buffer);
        glDeleteProgram(program);
        glDeleteVertexArrays(1, &vao);
        glXMakeCurrent(display, None, nullptr);
        return rate;
    }

private:
    static GLuint Program() {
        const char* vertex =
            "#version 330 core\nlayout(location = 0) in vec2 p; layout(location = 1) in vec2 t; out vec2 uv;"
            "void main() { gl_Position = vec4(p, 0, 1); uv = t; }";
        const char* fragment =
            "#version 330 core\nin vec2 uv; out vec3 color; uniform sampler2D image;"
            "void main() { color = vec3(texture(image, uv).r); }";
        const GLuint program = glCreateProgram();
        for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) std::abort();
        return program;
    }

    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
};

struct Figures {
    double median, low, high;
};

Figures Summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 1.5;
    Session session;
    BareGlx bare;
    const void* samples = session.Samples(1);
    std::vector<double> library, baseline, ratios;
    for (int r = 0; r < runs; ++r) {
        const double b = bare.Rate(samples, seconds);
        const double l = LibraryRate(session, seconds);
        baseline.push_back(b);
        library.push_back(l);
        ratios.push_back(l / b);
    }
    const Figures l = Summary(library), b = Summary(baseline), q = Summary(ratios);
    std::printf("display-only requests of %u A-scans x %u 16-bit samples into a hidden %d x %d window, %d runs of "
                "%.1f s\n",
                kImageAscans, kAscanSamples, kWindowWidth, kWindowHeight, runs, seconds);
    std::printf("  bare GLX loop (upload, one quad, swap)  %7.1f per second (%.1f - %.1f)\n", b.median, b.low, b.high);
    std::printf("  zoRequestImage, REQUEST_DISPLAY_ONLY    %7.1f per second (%.1f - %.1f)\n", l.median, l.low, l.high);
    std::printf("  ratio library / bare                    %7.2f (%.2f - %.2f; goal 0.8)\n", q.median, q.low, q.high);
    return 0;
}
