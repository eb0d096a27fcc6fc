// The X server goes away under open display windows: every call returns, with a code where
// the operation could not be done, and the host lives on.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/window/XErrors.h"
#include "tests/display/DisplayHarness.h"
#include "tests/display/PrivateXServer.h"

namespace zolvo::display_test {
namespace {

// The session's X connections all go to this test's own server.
class ScopedDisplayVariable {
public:
    explicit ScopedDisplayVariable(const std::string& value) {
        if (const char* current = std::getenv("DISPLAY")) saved = current;
        setenv("DISPLAY", value.c_str(), 1);
    }
    ~ScopedDisplayVariable() {
        if (saved.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", saved.c_str(), 1);
    }

private:
    std::string saved;
};

TEST(DisplayLostServer, EveryCallReturnsAndTheHostLivesOn) {
    PrivateXServer server;
    ASSERT_FALSE(server.Name().empty()) << "Xvfb could not be started";
    ScopedDisplayVariable variable(server.Name());
    DisplaySession display;
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_DECORATED, 0, 0, 64, 64), NO_ERROR) << LastDetail();
    ASSERT_EQ(display.AddWindow(32, 32), 2);
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW), NO_ERROR);
    TestImage<uint8_t> image(4, 4);
    display.Show(image.Image());

    server.Kill();

    EXPECT_EQ(zoUpdateView(display.handle, 1, 5, 5, 80, 80), WINDOW_MOVE_FAILED);
    EXPECT_EQ(LastDetail(), "Win32: The connection to the X server was lost (" +
                                std::to_string(platform::window::kConnectionLost) + ")");
    EXPECT_EQ(zoHideWindow(display.handle, 2, ZO_WINDOW_TOPMOST), WINDOW_STYLE_CHANGE_FAILED);
    EXPECT_EQ(zoLinkWindows(display.handle, 1, ZO_LINK_DETACH, 0), WINDOW_STYLE_CHANGE_FAILED);
    EXPECT_EQ(zoSelectColormap(display.handle, 2, ZO_COLORMAP_SEPIA), NO_ERROR);
    // The render threads go on: a caller is still released once its image is uploaded.
    display.Show(image.Image(), 2);
    EXPECT_EQ(display.Setup(ZO_WINDOW_STYLE_BORDERLESS, 0, 0, 32, 32), OPENGL_PIXEL_FORMAT_FAILED);
    EXPECT_EQ(zoPeekWindowEvent(), 0);
    EXPECT_EQ(zoDispatchWindowEvent(), 0);
    uint32_t count = 0;
    ASSERT_EQ(zoCountWindows(display.handle, &count), NO_ERROR);
    EXPECT_EQ(count, 2u);
    display.Stop();

    // Later sessions find no server there, and say so.
    DisplaySession later;
    EXPECT_EQ(later.Setup(ZO_WINDOW_STYLE_BORDERLESS, 0, 0, 32, 32), OPENGL_WINDOW_CLASS_FAILED);
}

}  // namespace
}  // namespace zolvo::display_test
