// Display callers and render threads at the same time: every caller is released by its own
// image's upload, with the code of a failed one; a render thread survives what its tasks
// throw; two windows render at once; a session stops while a render task runs.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Colormaps.h"
#include "tests/display/DisplayHarness.h"
#include "tests/display/WatchedImage.h"
#include "tests/engine/buffer/ZoBufferHarness.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo::display_test {
namespace {

using testing::WaitFor;

uint32_t Gray(int value) {
    const Colormap& map = GrayColormap();
    const size_t i = static_cast<size_t>(value) * 3;
    return (uint32_t{map[i]} << 16) | (uint32_t{map[i + 1]} << 8) | map[i + 2];
}

// What a thread's Show threw: its code and detail, or 0.
ZoErrorMessage Outcome(DisplaySession& display, const BaseImage& image) {
    try {
        display.Show(image);
        return {};
    } catch (ZoErr code) {
        return ZoErrorMessage(code);
    } catch (const ZoErrorMessage& message) {
        return message;
    }
}

TEST(DisplayCallers, EachWaitsForItsOwnImageNotAnothers) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    constexpr int kCallers = 4;
    for (int round = 0; round < 10; ++round) {
        RenderGate gate(display.Render(1));
        const size_t queued = display.Render(1).QueuedTasks();
        std::atomic<int> early{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                std::vector<uint8_t> samples(16, static_cast<uint8_t>(40 * c + 20));
                WatchedImage image(samples.data(), 4, 4);
                display.Show(image);
                if (!image.read_elsewhere) ++early;  // released before its samples were uploaded
                std::fill(samples.begin(), samples.end(), 0xEE);  // reused at once, as hosts may
            });
        // Every caller's image waits behind the gate before any upload runs.
        ASSERT_TRUE(WaitFor([&] { return display.Render(1).QueuedTasks() == queued + kCallers; }));
        gate.Release();
        for (std::thread& t : callers) t.join();
        EXPECT_EQ(early.load(), 0) << "round " << round;
    }
}

TEST(DisplayCallers, AnImageThatFailsBeforeItsUploadReleasesItsCallerWithItsCode) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    std::vector<uint8_t> samples(16, 7);
    WatchedImage image(samples.data(), 4, 4);
    image.type_fails = true;
    const ZoErrorMessage failure = Outcome(display, image);
    EXPECT_EQ(failure.code, DATA_FORMAT_CHANGED);
    EXPECT_EQ(failure.detail, "the image cannot say its type");
}

TEST(DisplayCallers, AnUploadTheDriverRefusesReleasesItsCallerWithTheGlError) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    TestImage<uint8_t> shown(2, 2);
    shown.Fill([](int, int) { return 90; });
    display.Show(shown.Image());
    // Longer A-scans than any texture may be wide.
    TestImage<uint8_t> too_long(1, 1 << 20);
    const ZoErrorMessage failure = Outcome(display, too_long.Image());
    EXPECT_EQ(failure.code, OPENGL_CALL_FAILED);
    EXPECT_EQ(failure.detail, "OpenGL: 1281");  // GL_INVALID_VALUE
    // The window goes on with the picture it had.
    EXPECT_EQ(display.Capture(1).At(16, 16), Gray(90));
}

TEST(DisplayCallers, AnImageWithoutSamplesIsRefused) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    TypedContiguousImage<uint8_t> empty(nullptr, 1);
    empty.width = empty.ascan_length = 4;
    EXPECT_EQ(Outcome(display, empty).code, DATA_INCOMPLETE);
}

TEST(RenderThread, SurvivesWhateverATaskThrowsAndRunsTheNextTask) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    ZoOpenGLContext& render = display.Render(1);
    render.PushTask(std::make_unique<FunctionTask>([](ZoOpenGLContext&, GlResources&) {
        throw std::runtime_error("not a library failure");
    }));
    render.PushTask(std::make_unique<FunctionTask>([](ZoOpenGLContext&, GlResources&) { throw 42; }));
    render.PushTask(std::make_unique<FunctionTask>([](ZoOpenGLContext&, GlResources&) { throw std::bad_alloc(); }));
    TestImage<uint8_t> image(2, 2);
    image.Fill([](int, int) { return 150; });
    display.Show(image.Image());
    EXPECT_EQ(display.Capture(1).At(16, 16), Gray(150));
}

TEST(RenderThread, TwoWindowsRenderAtOnceEachItsOwnImages) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    ASSERT_EQ(display.AddWindow(48, 48), 2);
    std::latch start(2);
    std::atomic<int> wrong{0};
    auto host = [&](int32_t window, int base) {
        start.arrive_and_wait();
        for (int k = 0; k < 30; ++k) {
            TestImage<uint8_t> image(4, 4);
            const int value = base + k;
            image.Fill([&](int, int) { return value; });
            display.Show(image.Image(), window);
            const WindowRect rect = display.Window(window).Rect();
            if (display.Capture(window).At(rect.width / 2, rect.height / 2) != Gray(value)) ++wrong;
        }
    };
    std::thread first(host, 1, 10), second(host, 2, 150);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RenderThread, TasksQueuedBeforeAStopStillRunAndTheStopEndsEveryThread) {
    const size_t threads_before = test::ThreadCount();
    auto display = std::make_unique<DisplaySession>();
    ASSERT_EQ(display->AddWindow(32, 32), 1);
    std::atomic<int> ran{0};
    auto gate = std::make_unique<RenderGate>(display->Render(1));
    for (int i = 0; i < 3; ++i)
        display->Render(1).PushTask(std::make_unique<FunctionTask>([&](ZoOpenGLContext&, GlResources&) { ++ran; }));
    // A host thread waits for an upload behind the gate while the session stops.
    std::atomic<int> shown_code{1};
    std::thread caller([&] {
        TestImage<uint8_t> image(2, 2);
        shown_code = Outcome(*display, image.Image()).code;
    });
    ASSERT_TRUE(WaitFor([&] { return display->Render(1).QueuedTasks() >= 4; }));
    std::thread stopper([&] { display->Stop(); });
    gate->Release();
    caller.join();
    stopper.join();
    gate.reset();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(shown_code.load(), NO_ERROR);
    display.reset();
    // The driver's own threads may linger a moment after their context; none may stay.
    EXPECT_TRUE(WaitFor([&] { return test::ThreadCount() <= threads_before; })) << test::ThreadCount();
}

}  // namespace
}  // namespace zolvo::display_test
