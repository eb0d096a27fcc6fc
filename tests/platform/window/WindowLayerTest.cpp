// The window layer on its own: X errors on its connections become its last error and never
// end the process, while other clients' errors still reach their own handler; the class
// rules; calls that return a previous value; the error texts.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Win32ErrorText.h"
#include "platform/window/WindowLayer.h"
#include "platform/window/XConnection.h"
#include "platform/window/XErrors.h"
// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace zolvo::platform::window {
namespace {

// SetUp registers this class before each fixture test and TearDown unregisters it, so every test
// has to end with it registered.
constexpr const char* kClass = "Layer Test";

int foreign_errors = 0;
// Xlib ignores the return value. What matters is that the handler returns at all, since Xlib's
// default one ends the process.
int CountForeignError(Display*, XErrorEvent*) {
    ++foreign_errors;
    return 0;
}

// Runs first: the host's handler is in place before the layer installs its own.
TEST(WindowLayerErrors, AnotherClientsErrorsStillReachItsOwnHandler) {
    // Opened directly through Xlib rather than by the layer, so an error on this connection
    // belongs to the host.
    Display* host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr) << "needs an X server (run under xvfb-run)";
    XSetErrorHandler(CountForeignError);
    InstallErrorHandlers();
    XMapWindow(host, 0x7ffffff);  // no such window
    // XMapWindow only queues its request. XSync sends it and waits for the server's reply, so the
    // handler has run by the time the count is read.
    XSync(host, False);
    EXPECT_EQ(foreign_errors, 1);
    XCloseDisplay(host);
}

class WindowLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterWindowClass(kClass)) << ErrorText(GetLastError());
        ASSERT_TRUE(ChoosePixelFormat(PixelFormatRequest{}, format)) << ErrorText(GetLastError());
    }
    void TearDown() override {
        // Windows go before their class: unregistering is refused with kClassInUse while one of
        // them exists.
        for (WindowHandle w : made) DestroyWindow(w);
        EXPECT_TRUE(UnregisterWindowClass(kClass));
    }
    // Returns 0 when creation fails and records nothing then, so TearDown destroys only windows
    // that were made. The last error is left for the test to read.
    WindowHandle Make(uint32_t style, WindowHandle parent = 0) {
        WindowCreation creation;
        creation.class_name = kClass;
        creation.title = "layer test";
        creation.style = style;
        creation.width = creation.height = 16;
        creation.parent = parent;
        creation.format = format;
        const WindowHandle w = CreateWindowEx(creation);
        if (w) made.push_back(w);
        return w;
    }

    PixelFormat format;
    std::vector<WindowHandle> made;
};

TEST_F(WindowLayerTest, AProtocolErrorIsTheLastErrorAndTheProcessLivesOn) {
    SetLastError(0);
    EXPECT_EQ(Make(kStyleChild, 0x7ffffff), 0u);  // a child of no window
    // Layer codes for X errors are an offset plus the X error code. BadWindow is 3 in Xlib, so
    // kXProtocolError + 3 is expected here.
    EXPECT_EQ(GetLastError(), kXProtocolError + BadWindow);
    EXPECT_EQ(GetWin32ErrorText(GetLastError()),
              "Win32: BadWindow (invalid Window parameter) (" + std::to_string(kXProtocolError + BadWindow) + ")");
    // The next call works and clears what it sets.
    const WindowHandle w = Make(kStylePopup);
    ASSERT_NE(w, 0u);
    // The previous extended style is 0, which is also what a failed call returns. The last error
    // read next tells the two apart.
    EXPECT_EQ(SetWindowLong(w, StyleWord::ExStyle, 0), 0u);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(WindowLayerTest, PreviousValuesComeBackAndZeroIsNoFailureByItself) {
    const WindowHandle w = Make(kStylePopup);
    ASSERT_NE(w, 0u);
    SetLastError(12345);
    EXPECT_EQ(SetWindowLong(w, StyleWord::Style, kStylePopup | kStyleCaption), kStylePopup);
    EXPECT_EQ(GetWindowLong(w, StyleWord::Style), kStylePopup | kStyleCaption);
    // A stale error is planted so that the 0 read after SetParent can only come from that call
    // clearing it.
    SetLastError(12345);
    EXPECT_EQ(SetParent(w, 0), 0u);  // it had no parent: 0, and no error
    EXPECT_EQ(GetLastError(), 0u);
    const WindowHandle owner = Make(kStylePopup);
    // SetOwner follows the same rule: 0 for the first owner since there was none, then the old
    // owner's handle when 0 removes it.
    EXPECT_EQ(SetOwner(w, owner), 0u);
    EXPECT_EQ(SetOwner(w, 0), owner);
}

TEST_F(WindowLayerTest, CallsOnWindowsThatAreNotTheLayersFailWithTheirOwnError) {
    constexpr WindowHandle kStranger = 0x1234;
    SetLastError(0);
    // A return of 0 could also be a previous style, so the error code is what shows the refusal.
    EXPECT_EQ(SetWindowLong(kStranger, StyleWord::Style, 1), 0u);
    EXPECT_EQ(GetLastError(), kNotAWindow);
    EXPECT_FALSE(MoveWindow(kStranger, 0, 0, 10, 10));
    EXPECT_FALSE(SetWindowPos(kStranger, ZOrder::Top));
    EXPECT_FALSE(DestroyWindow(kStranger));
    EXPECT_FALSE(IsWindow(kStranger));
}

TEST_F(WindowLayerTest, AClassIsRegisteredOnceAndStaysWhileItHasWindows) {
    EXPECT_FALSE(RegisterWindowClass(kClass));
    EXPECT_EQ(GetLastError(), kClassExists);
    const WindowHandle w = Make(kStylePopup);
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(UnregisterWindowClass(kClass));
    EXPECT_EQ(GetLastError(), kClassInUse);
    EXPECT_TRUE(DestroyWindow(w));
    // The only window recorded was destroyed above. Clearing the list keeps TearDown from
    // destroying it a second time.
    made.clear();
    EXPECT_TRUE(UnregisterWindowClass(kClass));
    EXPECT_FALSE(UnregisterWindowClass(kClass));
    EXPECT_EQ(GetLastError(), kClassUnknown);
    ASSERT_TRUE(RegisterWindowClass(kClass));  // for TearDown
}

TEST_F(WindowLayerTest, AFramebufferNoServerOffersIsRefused) {
    PixelFormat impossible;
    EXPECT_FALSE(ChoosePixelFormat(PixelFormatRequest{96, 16, true}, impossible));
    EXPECT_EQ(GetLastError(), kNoPixelFormat);
    WindowCreation creation;
    creation.class_name = "never registered";
    // This is the good format from SetUp, so the refusal comes from the class name and not from
    // the framebuffer.
    creation.format = format;
    EXPECT_EQ(CreateWindowEx(creation), 0u);
    EXPECT_EQ(GetLastError(), kClassUnknown);
}

TEST(WindowLayerErrors, EveryLayerErrorHasATextOfItsOwn) {
    std::set<std::string> texts;
    // Relies on the layer's codes being consecutive from kNoServer to kMakeCurrentFailed. A code
    // added after the last one needs this bound moved.
    for (uint32_t e = kNoServer; e <= kMakeCurrentFailed; ++e) {
        const std::string text = ErrorText(e);
        EXPECT_FALSE(text.empty()) << e;
        texts.insert(text);
    }
    // The set drops duplicates, so its size matches the inclusive range only if no two codes share
    // a text.
    EXPECT_EQ(texts.size(), size_t{kMakeCurrentFailed - kNoServer + 1});
    EXPECT_EQ(ErrorText(kXProtocolError + BadDrawable), "BadDrawable (invalid Pixmap or Window parameter)");
    // Xlib's core errors end far below 170, so the text falls back to the number. Offset 0 is X's
    // Success, which is no error and has no text.
    EXPECT_EQ(ErrorText(kXProtocolError + 170), "X protocol error 170");
    EXPECT_EQ(ErrorText(kXProtocolError), "");
    EXPECT_EQ(ErrorText(kMakeCurrentFailed + 1), "");
}

}  // namespace
}  // namespace zolvo::platform::window
