#pragma once
// Test support for the display: sessions with display windows started and stopped through
// the exports, work run on a window's render thread behind the tasks posted before it, the
// picture read back there exactly as the render thread draws it (before its swap, so the
// result does not depend on the window being mapped), a gate that holds a render thread, and
// images of every sample type over memory of the test's own.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/ContiguousImage.h"
#include "core/LastError.h"
#include "display/DisplayWindow.h"
#include "display/RenderTasks.h"
#include "display/ZoOpenGLContext.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"

namespace zolvo::display_test {

inline std::string ErrorString(int32_t code) {
    char text[511];
    zoGetErrorString(code, text);
    return text;
}

inline std::string LastDetail() { return LastError().Snapshot().detail; }

using RenderBody = std::function<void(ZoOpenGLContext&, GlResources&)>;

class FunctionTask final : public ZoTask {
public:
    explicit FunctionTask(RenderBody body) : body(std::move(body)) {}
    void Execute(TaskContext& context) override {
        auto& render = static_cast<RenderTaskContext&>(context);
        body(static_cast<ZoOpenGLContext&>(render.owner), render.resources);
    }

private:
    RenderBody body;
};

// Runs `body` on the render thread once every task posted before has run, and waits for it.
inline void OnRenderThread(ZoOpenGLContext& context, RenderBody body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto run = [body = std::move(body), done](ZoOpenGLContext& gl, GlResources& resources) {
        body(gl, resources);
        done->set_value();
    };
    context.PushTask(std::make_unique<FunctionTask>(std::move(run)));
    finished.get();
}

// The picture as the render thread draws it, and the state it was drawn with.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows from the top
    std::array<int, 4> viewport{};
    float brightness = 0;
    float contrast = 0;
    // 0xRRGGBB at column x, row y from the top.
    uint32_t At(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

inline Frame Capture(ZoOpenGLContext& context, int width, int height) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    OnRenderThread(context, [&](ZoOpenGLContext& gl, GlResources& resources) {
        gl.DrawPicture();
        glFinish();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        std::vector<uint8_t> bottom_up(frame.rgb.size());
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
        const size_t row = static_cast<size_t>(width) * 3;
        for (int y = 0; y < height; ++y)
            std::copy_n(bottom_up.data() + static_cast<size_t>(height - 1 - y) * row, row,
                        frame.rgb.data() + static_cast<size_t>(y) * row);
        glGetIntegerv(GL_VIEWPORT, frame.viewport.data());
        glGetUniformfv(resources.program, resources.brightness_location, &frame.brightness);
        glGetUniformfv(resources.program, resources.contrast_location, &frame.contrast);
    });
    return frame;
}

// Holds a render thread inside a task until released (or destroyed).
class RenderGate {
public:
    explicit RenderGate(ZoOpenGLContext& context) {
        std::shared_future<void> open = opened.get_future().share();
        auto entered_signal = std::make_shared<std::promise<void>>();
        entered = entered_signal->get_future();
        context.PushTask(std::make_unique<FunctionTask>([open, entered_signal](ZoOpenGLContext&, GlResources&) {
            entered_signal->set_value();
            open.wait();
        }));
        entered.wait();
    }
    ~RenderGate() { Release(); }
    void Release() {
        if (!released) opened.set_value();
        released = true;
    }

private:
    std::promise<void> opened;
    std::future<void> entered;
    bool released = false;
};

// Samples of type T over the test's memory: `ascans` A-scans of `length` samples, sample j of
// A-scan i at [i * length + j]. Big-endian images keep their samples byte-swapped, as the
// board sends them.
template <typename T>
class TestImage {
public:
    TestImage(int32_t ascans, int32_t length, bool big_endian = false)
        : samples(static_cast<size_t>(ascans) * static_cast<size_t>(length)),
          image(samples.data(), big_endian ? 0 : 1),
          big_endian(big_endian) {
        image.width = ascans;
        image.ascan_length = length;
        image.contiguous = true;
    }
    void Set(int32_t ascan, int32_t sample, T value) {
        samples[static_cast<size_t>(ascan) * static_cast<size_t>(image.ascan_length) + static_cast<size_t>(sample)] =
            big_endian ? Swapped(value) : value;
    }
    template <class F>
    void Fill(F&& value_of) {
        for (int32_t i = 0; i < image.width; ++i)
            for (int32_t j = 0; j < image.ascan_length; ++j) Set(i, j, static_cast<T>(value_of(i, j)));
    }
    const BaseImage& Image() const { return image; }
    std::vector<T>& Samples() { return samples; }

private:
    static T Swapped(T value) {
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(value), r = 0;
        for (size_t k = 0; k < sizeof(T); ++k) r = static_cast<U>((r << 8) | ((u >> (8 * k)) & 0xFF));
        return static_cast<T>(r);
    }
    std::vector<T> samples;
    TypedContiguousImage<T> image;
    bool big_endian;
};

// Window `number` of a session's display; it stays the session's.
inline DisplayWindow& WindowOf(ZoLogger& session, int32_t number) {
    DisplayWindow* found = nullptr;
    session.Display().WithWindow(number, [&](DisplayWindow& w) { found = &w; });
    return *found;
}

// The picture of window `number`, at the window's size.
inline Frame CaptureWindow(ZoLogger& session, int32_t number) {
    DisplayWindow& window = WindowOf(session, number);
    const WindowRect rect = window.Rect();
    return Capture(window.RenderContext(), rect.width, rect.height);
}

// A session started and stopped through the exports, with display windows set up by the test.
class DisplaySession {
public:
    DisplaySession() {
        EXPECT_EQ(zoStartSession(&handle, 1.0f), NO_ERROR);
        lease = SessionRegistry::Instance().Find(handle);
    }
    ~DisplaySession() { Stop(); }
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    ::ZoErr Setup(uint8_t style, int32_t x, int32_t y, int32_t width, int32_t height, WindowHandle parent = 0) {
        return zoSetupDisplay(handle, style, x, y, width, height, parent);
    }
    // A borderless top-level window of width x height at the origin; its number.
    int32_t AddWindow(int32_t width, int32_t height) {
        EXPECT_EQ(Setup(ZO_WINDOW_STYLE_BORDERLESS, 0, 0, width, height), NO_ERROR) << LastDetail();
        uint32_t count = 0;
        EXPECT_EQ(zoCountWindows(handle, &count), NO_ERROR);
        return static_cast<int32_t>(count);
    }
    ZoLogger& Session() const { return *static_cast<ZoLogger*>(lease.get()); }
    DisplayWindow& Window(int32_t number) const { return WindowOf(Session(), number); }
    ZoOpenGLContext& Render(int32_t number) const { return Window(number).RenderContext(); }
    Frame Capture(int32_t number) const { return CaptureWindow(Session(), number); }
    // BaseImage::Display through the session's lookup.
    void Show(const BaseImage& image, int32_t number = 1) { Session().Display().Show(image, number); }
    void Stop() {
        lease.reset();
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
        handle = nullptr;
    }

    SessionHandle handle = nullptr;

private:
    std::shared_ptr<void> lease;
};

}  // namespace zolvo::display_test
