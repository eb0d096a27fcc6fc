// Display windows as another X client sees them: created hidden with their style's hints,
// shown, stacked, restyled, moved, parented and linked as the exports say; close requests
// swallowed; a host window destroyed under a linked child; sessions side by side; no server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/Colormaps.h"
#include "platform/window/XErrors.h"
#include "tests/display/DisplayHarness.h"
#include "tests/engine/buffer/ZoBufferHarness.h"
#include "tests/support/ProcessThreads.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "tests/display/XProbe.h"

namespace zolvo::display_test {
namespace {

using testing::WaitFor;

// Bits of the Motif window manager hints: the title bit is tested in the decorations word,
// motif[2], and the close bit in the functions word, motif[1].
constexpr unsigned long kMwmDecorTitle = 8;
constexpr unsigned long kMwmFuncClose = 32;

// Tests run in parallel processes on one server: titles a test looks for are its own.
std::string Unique(const char* title) { return std::string(title) + " " + std::to_string(getpid()); }

// Gives each test an X client of its own besides a session, so that windows are judged by what the
// server reports and not by what the library believes. The probe is declared before the session
// and so outlives it: the session's windows are closed while the probe is still connected.
class DisplayWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.Connected()) << "the display tests need an X server (run under xvfb-run)"; }
    // The window must exist and the session must still run. Tests that look at a window after Stop
    // therefore fetch its id beforehand.
    Window Xid(int32_t number) const { return static_cast<Window>(display.Window(number).Handle()); }
    // From one look at the stack: other test processes add and remove windows on the same
    // server all the while.
    bool StackedOver(Window upper, Window lower) const {
        const std::vector<Window> order = x.ChildrenOf(x.Root());  // bottom to top
        const auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
        // A window missing from the snapshot makes the answer false, so a vanished window cannot
        // pass as correctly stacked. A later position in the list means higher on the screen.
        return u != order.end() && l != order.end() && u > l;
    }

    XProbe x;
    DisplaySession display;
};

// One way to create a window and what the server must then say about it. The first three members
// are the input, the others the expectation.
struct StyleCase {
    const char* name;
    uint8_t style;
    bool with_parent;
    bool child;         // an X child of the host
    bool titled;        // decorations with a title
    bool skip_taskbar;  // not an application window
};

class WindowStyleTest : public DisplayWindowTest, public ::testing::WithParamInterface<StyleCase> {};

// Runs once per row of the table below and checks the properties before the window is first shown,
// since a window manager reads them when a window is mapped.
TEST_P(WindowStyleTest, IsCreatedHiddenWithItsStylesHints) {
    const StyleCase& c = GetParam();
    const Window host = x.CreateHostWindow("Host A", 100, 80, 400, 300);
    ASSERT_EQ(display.Setup(c.style, 30, 20, 200, 120, c.with_parent ? host : 0), NO_ERROR) << LastDetail();
    const Window w = Xid(1);
    x.Sync();
    EXPECT_EQ(x.MapState(w), IsUnmapped);
    EXPECT_EQ(x.Title(w), "OCT Image");
    EXPECT_EQ(x.Class(w), std::make_pair(std::string("OCT Image"), std::string("OCT Image")));
    // A borderless window with a parent becomes a real X child; a decorated one stays under the
    // root window and is tied to the host by a hint only.
    EXPECT_EQ(x.ParentOf(w), c.child ? host : x.Root());
    const Geometry g = x.GeometryOf(w);
    // X gives positions relative to the parent window, so the child also reports 30, 20 although
    // its host sits at 100, 80.
    EXPECT_EQ(g.x, 30);
    EXPECT_EQ(g.y, 20);
    EXPECT_EQ(g.width, 200u);
    EXPECT_EQ(g.height, 120u);
    const std::vector<unsigned long> motif = x.MotifHints(w);
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ((motif[2] & kMwmDecorTitle) != 0, c.titled);
    // The close function has to be absent in the decorated styles too, where a title bar would
    // otherwise offer it.
    EXPECT_EQ(motif[1] & kMwmFuncClose, 0u);  // never closable by the user
    EXPECT_TRUE(x.HasState(w, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(x.HasState(w, "_NET_WM_STATE_SKIP_TASKBAR"), c.skip_taskbar);
    // The hint is expected only for a top-level window with a host. A child created inside its
    // host carries none, because the window tree already expresses the relation.
    EXPECT_EQ(x.TransientFor(w), !c.child && c.with_parent ? host : 0);
    // With this protocol announced, a close request arrives as a message the library can ignore;
    // without it a window manager may cut the client's connection instead.
    EXPECT_EQ(x.Longs(w, "WM_PROTOCOLS"), std::vector<unsigned long>{x.AtomOf("WM_DELETE_WINDOW")});

    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW), NO_ERROR);
    // Viewable means that the window and all its ancestors are mapped, which for the child case
    // includes the host.
    EXPECT_EQ(x.MapState(w), IsViewable);
    // The session stops before the host is destroyed, because destroying a window on the server
    // takes its children with it.
    display.Stop();
    x.Destroy(host);
}

INSTANTIATE_TEST_SUITE_P(Styles, WindowStyleTest,
                         ::testing::Values(StyleCase{"decorated", 0, false, false, true, false},
                                           StyleCase{"decorated_owned", 0, true, false, true, false},
                                           StyleCase{"borderless_popup", 1, false, false, false, true},
                                           StyleCase{"borderless_child", 1, true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayWindowTest, SetupClampsTheClientSizeTo32To4000) {
    // Each bound is hit in the same call: 10 is raised to 32 and 5000 lowered to 4000. The later
    // update applies the same limits, and its negative height also ends at 32.
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_BORDERLESS, 0, 0, 10, 5000), NO_ERROR);
    const Geometry g = x.GeometryOf(Xid(1));
    EXPECT_EQ(g.width, 32u);
    EXPECT_EQ(g.height, 4000u);
    ASSERT_EQ(zoUpdateView(display.handle, 1, 5, 6, 9000, -3), NO_ERROR);
    const Geometry moved = x.GeometryOf(Xid(1));
    EXPECT_EQ(moved.width, 4000u);
    EXPECT_EQ(moved.height, 32u);
}

TEST_F(DisplayWindowTest, AnUnknownStyleCreatesNothing) {
    EXPECT_EQ(display.Setup(2, 0, 0, 64, 64), INVALID_ARGUMENTS);
    // An empty detail shows that the call was refused on its argument alone, with no system error
    // behind it.
    EXPECT_EQ(LastDetail(), "");
    uint32_t count = 0;
    // The refused setup must not leave an empty display behind: the count reports that no display
    // was set up instead of succeeding with 0.
    EXPECT_EQ(zoCountWindows(display.handle, &count), DISPLAY_NOT_SETUP);
}

TEST_F(DisplayWindowTest, EveryShowModeButHideShowsAndAnUnknownOneChangesNothing) {
    ASSERT_EQ(display.AddWindow(64, 64), 1);
    const Window w = Xid(1);
    // The loop hides the window before each mode, so each of them has to map it by itself and
    // cannot profit from the one before.
    const int32_t showing[] = {ZO_WINDOW_SHOW, ZO_WINDOW_TO_TOP, ZO_WINDOW_TO_BOTTOM, ZO_WINDOW_NOT_TOPMOST,
                               ZO_WINDOW_TOPMOST};
    for (int32_t mode : showing) {
        ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_HIDE), NO_ERROR);
        EXPECT_EQ(x.MapState(w), IsUnmapped);
        ASSERT_EQ(zoHideWindow(display.handle, 1, mode), NO_ERROR);
        EXPECT_EQ(x.MapState(w), IsViewable) << "mode " << mode;
    }
    // With the render thread held, its queue cannot drain between the two readings, so an equal
    // count proves that the refused calls posted nothing. The gate is local to the test and opens
    // before the fixture stops the session.
    RenderGate gate(display.Render(1));
    const size_t queued = display.Render(1).QueuedTasks();
    // 6 and -1 lie on either side of the known modes, so both ends of the range check are covered.
    EXPECT_EQ(zoHideWindow(display.handle, 1, 6), INVALID_ARGUMENTS);
    EXPECT_EQ(LastDetail(), "");
    EXPECT_EQ(zoHideWindow(display.handle, 1, -1), INVALID_ARGUMENTS);
    EXPECT_EQ(display.Render(1).QueuedTasks(), queued);  // nothing posted
    EXPECT_EQ(x.MapState(w), IsViewable);
}

TEST_F(DisplayWindowTest, ToTopAndToBottomRestackAndTopmostComesAndGoes) {
    ASSERT_EQ(display.AddWindow(64, 64), 1);
    ASSERT_EQ(display.AddWindow(64, 64), 2);
    const Window first = Xid(1), second = Xid(2);
    ASSERT_TRUE(x.HasState(first, "_NET_WM_STATE_ABOVE"));  // created topmost
    // Order matters from here on: each call moves one window past the other, so an expectation
    // holds only after the calls before it.
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_TO_TOP), NO_ERROR);
    EXPECT_TRUE(StackedOver(first, second));
    ASSERT_EQ(zoHideWindow(display.handle, 2, ZO_WINDOW_TO_TOP), NO_ERROR);
    EXPECT_TRUE(StackedOver(second, first));
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_TO_BOTTOM), NO_ERROR);
    EXPECT_TRUE(StackedOver(second, first));

    // A show mode and whether the window must be marked as staying above others once it has been
    // applied.
    struct Step {
        int32_t mode;
        bool above;
    };
    // Sent to the bottom it was topmost no more.
    EXPECT_FALSE(x.HasState(first, "_NET_WM_STATE_ABOVE"));
    // The steps build on each other. Raising the window does not change the mark, so it is
    // expected to be set after TO_TOP only because TOPMOST came just before; TO_BOTTOM and
    // NOT_TOPMOST clear it.
    for (Step step : {Step{ZO_WINDOW_TO_BOTTOM, false}, Step{ZO_WINDOW_TOPMOST, true}, Step{ZO_WINDOW_TO_TOP, true},
                      Step{ZO_WINDOW_NOT_TOPMOST, false}, Step{ZO_WINDOW_TOPMOST, true}}) {
        ASSERT_EQ(zoHideWindow(display.handle, 1, step.mode), NO_ERROR);
        EXPECT_EQ(x.HasState(first, "_NET_WM_STATE_ABOVE"), step.above) << "mode " << step.mode;
    }
}

TEST_F(DisplayWindowTest, ADecoratedWindowKeepsItsPlaceWhenResizedABorderlessOneMoves) {
    // Both windows start from the same rectangle and get the same update, so any difference
    // afterwards comes from the style alone.
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_DECORATED, 40, 50, 100, 80), NO_ERROR);
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_BORDERLESS, 40, 50, 100, 80), NO_ERROR);
    ASSERT_EQ(zoUpdateView(display.handle, 1, 300, 310, 120, 90), NO_ERROR);
    ASSERT_EQ(zoUpdateView(display.handle, 2, 300, 310, 120, 90), NO_ERROR);
    const Geometry decorated = x.GeometryOf(Xid(1)), borderless = x.GeometryOf(Xid(2));
    // The decorated window took the new size of 120 x 90 but stayed at 40, 50.
    EXPECT_EQ(std::make_pair(decorated.x, decorated.y), std::make_pair(40, 50));
    EXPECT_EQ(std::make_pair(decorated.width, decorated.height), std::make_pair(120u, 90u));
    EXPECT_EQ(std::make_pair(borderless.x, borderless.y), std::make_pair(300, 310));
    EXPECT_EQ(std::make_pair(borderless.width, borderless.height), std::make_pair(120u, 90u));
    // The new rectangle is kept either way, and the render thread's view follows it.
    EXPECT_EQ(display.Window(1).Rect(), (WindowRect{300, 310, 120, 90}));
    // The viewport is read on the render thread behind the resize, so it shows that the new size
    // reached the GL state and not just the stored rectangle.
    EXPECT_EQ(display.Capture(1).viewport, (std::array<int, 4>{0, 0, 120, 90}));
}

TEST_F(DisplayWindowTest, RestylingChangesTheFrameHintsAndKeepsTheClientSize) {
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_BORDERLESS, 10, 10, 150, 100), NO_ERROR);
    const Window w = Xid(1);
    // The hints are saved first so that applying the current style again can be compared word for
    // word.
    const std::vector<unsigned long> borderless = x.MotifHints(w);
    ASSERT_EQ(zoUpdateWindowStyle(display.handle, 1, ZO_WINDOW_STYLE_BORDERLESS), NO_ERROR);
    EXPECT_EQ(x.MotifHints(w), borderless);  // the style it has already: nothing changes

    ASSERT_EQ(zoUpdateWindowStyle(display.handle, 1, ZO_WINDOW_STYLE_DECORATED), NO_ERROR);
    EXPECT_NE(x.MotifHints(w)[2] & kMwmDecorTitle, 0u);
    EXPECT_FALSE(x.HasState(w, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(x.HasState(w, "_NET_WM_STATE_ABOVE"));  // topmost stays
    // The size given to the library is that of the client area, so adding a frame must not eat
    // into it.
    EXPECT_EQ(x.GeometryOf(w).width, 150u);
    EXPECT_EQ(x.GeometryOf(w).height, 100u);
    // Decorated now: a new rectangle only resizes.
    ASSERT_EQ(zoUpdateView(display.handle, 1, 200, 200, 150, 60), NO_ERROR);
    // The update asked for x = 200, yet the window stays at 10, which shows that the new style
    // governs later moves as well.
    EXPECT_EQ(x.GeometryOf(w).x, 10);

    ASSERT_EQ(zoUpdateWindowStyle(display.handle, 1, ZO_WINDOW_STYLE_BORDERLESS), NO_ERROR);
    // The whole decorations word is zero after going back, so no border or button is left over,
    // not just no title.
    EXPECT_EQ(x.MotifHints(w)[2], 0u);
    EXPECT_TRUE(x.HasState(w, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(zoUpdateWindowStyle(display.handle, 1, 7), INVALID_ARGUMENTS);
}

// A link request, the code and detail it must give, and the relation to the host the server must
// report afterwards.
struct LinkCase {
    const char* name;
    int32_t mode;
    bool with_parent;
    ZoErr code;
    const char* detail;
    bool child;  // an X child of the host afterwards
    bool owned;  // WM_TRANSIENT_FOR the host afterwards
};

class LinkTest : public DisplayWindowTest, public ::testing::WithParamInterface<LinkCase> {};

// Starts each case from a shown window owned by the host. A refused request must leave that state
// alone, which is why the failing rows expect no child but still an owned window.
TEST_P(LinkTest, LinksAsTheModeSays) {
    const LinkCase& c = GetParam();
    const Window host = x.CreateHostWindow("Host B", 200, 200, 300, 300);
    // Owned by the host to begin with, so that every mode has something to change.
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_DECORATED, 5, 6, 64, 64, host), NO_ERROR);
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW), NO_ERROR);
    const Window w = Xid(1);
    EXPECT_EQ(zoLinkWindows(display.handle, 1, c.mode, c.with_parent ? host : 0), c.code);
    if (c.code != NO_ERROR) {
        // The detail is compared only on failure, since a successful call has nothing to explain.
        EXPECT_EQ(LastDetail(), c.detail);
    }
    EXPECT_EQ(x.ParentOf(w), c.child ? host : x.Root());
    // Linking as a child leaves the hint naming the host too, unlike a window that was created as
    // a child.
    EXPECT_EQ(x.TransientFor(w), c.owned ? host : 0);
    EXPECT_EQ(x.MapState(w), IsViewable);  // a shown window stays shown
    display.Stop();
    x.Destroy(host);
}

// The two rows without a parent must be refused with a reason. The unknown mode passes a valid
// host, so only the mode itself can be at fault there, and its detail stays empty.
INSTANTIATE_TEST_SUITE_P(
    Modes, LinkTest,
    ::testing::Values(LinkCase{"detach", ZO_LINK_DETACH, false, NO_ERROR, "", false, false},
                      LinkCase{"as_child", ZO_LINK_AS_CHILD, true, NO_ERROR, "", true, true},
                      LinkCase{"as_owned", ZO_LINK_AS_OWNED, true, NO_ERROR, "", false, true},
                      LinkCase{"as_child_without_parent", ZO_LINK_AS_CHILD, false, INVALID_ARGUMENTS,
                               "The window handle must not be NULL.", false, true},
                      LinkCase{"as_owned_without_parent", ZO_LINK_AS_OWNED, false, INVALID_ARGUMENTS,
                               "The window handle must not be NULL.", false, true},
                      LinkCase{"unknown_mode", 3, true, INVALID_ARGUMENTS, "", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayWindowTest, AChildThenDetachedIsTopLevelAgain) {
    const Window host = x.CreateHostWindow("Host C", 0, 0, 300, 300);
    ASSERT_EQ(display.AddWindow(64, 64), 1);
    ASSERT_EQ(zoLinkWindows(display.handle, 1, ZO_LINK_AS_CHILD, host), NO_ERROR);
    EXPECT_EQ(x.ParentOf(Xid(1)), host);
    // Moved while it is a child: 17 is measured from the host's corner, and the update works on a
    // linked window as on a free one.
    ASSERT_EQ(zoUpdateView(display.handle, 1, 17, 19, 64, 64), NO_ERROR);
    EXPECT_EQ(x.GeometryOf(Xid(1)).x, 17);  // relative to the host
    ASSERT_EQ(zoLinkWindows(display.handle, 1, ZO_LINK_DETACH, 0), NO_ERROR);
    EXPECT_EQ(x.ParentOf(Xid(1)), x.Root());
    // The id is not null, so it passes the argument check and fails only at the server, which
    // knows no such window. That gives the style code with the X error as detail, where a null
    // parent gives INVALID_ARGUMENTS.
    EXPECT_EQ(zoLinkWindows(display.handle, 1, ZO_LINK_AS_CHILD, 0x7ffffff), WINDOW_STYLE_CHANGE_FAILED);
    EXPECT_EQ(LastDetail(), "Win32: BadWindow (invalid Window parameter) (" +
                                std::to_string(platform::kWindowErrorBase + BadWindow) + ")");
    display.Stop();
    x.Destroy(host);
}

TEST_F(DisplayWindowTest, AHostWindowDestroyedUnderALinkedChildGivesACodeNeverACrash) {
    // Counted while the fixture's session already runs but before it has a window. The final check
    // is therefore an upper bound: stopping the session may also end threads that are included
    // here.
    const size_t threads_before = test::ThreadCount();
    const Window host = x.CreateHostWindow("Host D", 0, 0, 300, 300);
    // A borderless window with a host is an X child, which is what makes it disappear together
    // with the host below.
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_BORDERLESS, 10, 10, 64, 64, host), NO_ERROR);
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW), NO_ERROR);
    x.Destroy(host);  // and with it, on the server, the display window

    EXPECT_EQ(zoUpdateView(display.handle, 1, 20, 20, 80, 80), WINDOW_MOVE_FAILED);
    EXPECT_EQ(LastDetail(), "Win32: BadWindow (invalid Window parameter) (" +
                                std::to_string(platform::kWindowErrorBase + BadWindow) + ")");
    // A move the server refused must not be stored, otherwise the library would report a rectangle
    // the window never had.
    EXPECT_EQ(display.Window(1).Rect(), (WindowRect{10, 10, 64, 64}));
    EXPECT_EQ(zoLinkWindows(display.handle, 1, ZO_LINK_DETACH, 0), WINDOW_STYLE_CHANGE_FAILED);
    EXPECT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_TOPMOST), WINDOW_STYLE_CHANGE_FAILED);
    // The render thread draws on into a window that is gone, and still releases callers.
    TestImage<uint8_t> image(2, 2);
    // Show and the Capture below return only once the render thread has done its part, so a thread
    // stuck on the dead window would hang the test here.
    display.Show(image.Image());
    EXPECT_EQ(zoSelectColormap(display.handle, 1, ZO_COLORMAP_SEPIA), NO_ERROR);
    display.Capture(1);
    display.Stop();
    // The driver's own threads may linger a moment after their context; none may stay.
    EXPECT_TRUE(WaitFor([&] { return test::ThreadCount() <= threads_before; })) << test::ThreadCount();
}

TEST_F(DisplayWindowTest, ACloseRequestIsTakenAndSwallowed) {
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_DECORATED, 0, 0, 64, 64), NO_ERROR);
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW), NO_ERROR);
    // Showing the window produces events of its own. They are drained first, so that the next
    // event found is the close request.
    while (zoDispatchWindowEvent()) {
    }
    EXPECT_EQ(zoPeekWindowEvent(), 0);
    x.SendCloseRequest(Xid(1));
    // The request is sent over the probe's connection and reaches the library's at some later
    // moment, so it has to be waited for.
    ASSERT_TRUE(WaitFor([] { return zoPeekWindowEvent() == 1; }));
    // Dispatch returns 1 when it took an event and 0 when there was none; the single request must
    // account for exactly one.
    EXPECT_EQ(zoDispatchWindowEvent(), 1);
    EXPECT_EQ(zoPeekWindowEvent(), 0);
    EXPECT_EQ(zoDispatchWindowEvent(), 0);
    // Taking the request must neither hide the window nor remove it from the session.
    EXPECT_EQ(x.MapState(Xid(1)), IsViewable);
    uint32_t count = 0;
    ASSERT_EQ(zoCountWindows(display.handle, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
}

TEST_F(DisplayWindowTest, AShownWindowShowsWhatTheRenderThreadDrew) {
    // A corner of the screen no other test's windows cover.
    ASSERT_EQ(display.Setup(ZO_WINDOW_STYLE_BORDERLESS, 1100, 900, 64, 64), NO_ERROR);
    ASSERT_EQ(zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW), NO_ERROR);
    ASSERT_EQ(zoSelectInterpolation(display.handle, 1, ZO_INTERPOLATION_NEAREST), NO_ERROR);
    // Two A-scans of one sample split the 64-pixel width at 32: pixel 10 falls in the left half
    // with value 30, pixel 54 in the right half with value 220.
    TestImage<uint8_t> image(2, 1);
    image.Fill([](int i, int) { return i == 0 ? 30 : 220; });
    display.Show(image.Image());
    // The swap after the upload, seen on the server by this client.
    OnRenderThread(display.Render(1), [](ZoOpenGLContext& gl, GlResources&) { gl.SyncWindow(); });
    const Colormap& gray = GrayColormap();
    // Read through the server instead of by Capture, so the buffer swap is tested too. That needs
    // the window mapped and not covered.
    EXPECT_EQ(x.PixelAt(Xid(1), 10, 32), uint32_t{gray[30 * 3]} * 0x010101u);
    EXPECT_EQ(x.PixelAt(Xid(1), 54, 32), uint32_t{gray[220 * 3]} * 0x010101u);
}

TEST_F(DisplayWindowTest, AHostFindsItsWindowByItsExactTitle) {
    const std::string title = Unique("Host E");
    // Before any display exists, and once one does.
    const Window host = x.CreateHostWindow(title.c_str(), 0, 0, 50, 50);
    // The title lookup has to work without a display, because a host needs the handle before it
    // can pass it to the setup.
    EXPECT_EQ(zoGetParentWindowHandle(title.c_str()), host);
    ASSERT_EQ(display.AddWindow(64, 64), 1);
    EXPECT_EQ(zoGetParentWindowHandle(title.c_str()), host);
    // Nothing found leaves the last failure as it was.
    EXPECT_EQ(zoHideWindow(display.handle, 1, 9), INVALID_ARGUMENTS);
    // A known failure is provoked first, so that a lookup which cleared or replaced the stored
    // message would be noticed.
    const ZoErrorMessage before = LastError().Snapshot();
    std::string lower = title;
    // Only the case of one letter differs, and the next lookup is one character short: neither a
    // caseless nor a prefix match may succeed.
    lower[0] = 'h';
    EXPECT_EQ(zoGetParentWindowHandle(lower.c_str()), 0u);
    EXPECT_EQ(zoGetParentWindowHandle(title.substr(0, title.size() - 1).c_str()), 0u);
    EXPECT_EQ(zoGetParentWindowHandle(nullptr), 0u);
    EXPECT_EQ(LastError().Snapshot(), before);
    x.Destroy(host);
    // The window is searched for anew on each call, so a destroyed host is no longer found.
    EXPECT_EQ(zoGetParentWindowHandle(title.c_str()), 0u);
}

TEST_F(DisplayWindowTest, StoppingOneSessionLeavesTheOthersWindowsDrawing) {
    DisplaySession other;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    ASSERT_EQ(other.AddWindow(32, 32), 1);
    // Both ids are taken now, because the first session's window can no longer be asked for its
    // handle once it has stopped.
    const Window mine = Xid(1), theirs = static_cast<Window>(other.Window(1).Handle());
    display.Stop();
    const std::vector<Window> top = x.ChildrenOf(x.Root());
    // The windows are top-level, so being gone from the root's children means that they were
    // destroyed, not just hidden.
    EXPECT_EQ(std::count(top.begin(), top.end(), mine), 0);
    EXPECT_EQ(std::count(top.begin(), top.end(), theirs), 1);
    ASSERT_EQ(zoSelectInterpolation(other.handle, 1, ZO_INTERPOLATION_NEAREST), NO_ERROR);
    TestImage<uint8_t> image(1, 1);
    // One sample fills the whole window, so the centre pixel is enough to tell that the remaining
    // session still uploads and draws.
    image.Fill([](int, int) { return 111; });
    other.Show(image.Image());
    EXPECT_EQ(other.Capture(1).At(16, 16), uint32_t{GrayColormap()[111 * 3]} * 0x010101u);
    // A session set up after the first stopped shares the class as well.
    DisplaySession third;
    ASSERT_EQ(third.AddWindow(32, 32), 1);
    third.Stop();
    other.Stop();
    const std::vector<Window> left = x.ChildrenOf(x.Root());
    EXPECT_EQ(std::count(left.begin(), left.end(), theirs), 0);
}

// The GL driver swaps Xlib's process-wide error handler around its shared-memory attach on
// the first swap at a new size, and libXext frees a connection's records as it closes: windows
// resized and drawn on their own threads while others close must leave errors reported and
// the process whole.
TEST_F(DisplayWindowTest, ErrorsStayReportedWhileOtherWindowsResizeDrawAndClose) {
    DisplaySession drawing;
    constexpr int kWindows = 3;
    // Window numbers count up from 1 within a session, so the drawing session owns 1 to 3 and the
    // fixture's session has its own window 1.
    for (int n = 1; n <= kWindows; ++n) ASSERT_EQ(drawing.AddWindow(32, 32), n);
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    std::atomic<bool> done{false};
    std::thread drawer([&] {
        TestImage<uint8_t> image(4, 4);
        for (int round = 0; round < 60; ++round) {
            for (int n = 1; n <= kWindows; ++n) {
                // The requested sizes run through 24, 32, 40 and 48, shifted by one step per
                // window: in round 0 the three ask for 32, 40 and 48. A request for 24 is raised
                // to 32, so the size changes in three rounds out of four.
                const int32_t size = 24 + 8 * ((round + n) % 4);
                EXPECT_EQ(zoUpdateView(drawing.handle, n, 0, 0, size, size), NO_ERROR);
                drawing.Show(image.Image(), n);
            }
        }
        done = true;
    });
    int checks = 0, unreported = 0;
    // While the other thread draws, this loop keeps provoking an X error that must come back as a
    // code, and opens and closes a session in each turn.
    while (!done) {
        // The parent id names no window, so any other result means that the error was lost or
        // credited to another call.
        if (zoLinkWindows(display.handle, 1, ZO_LINK_AS_CHILD, 0x7ffffff) != WINDOW_STYLE_CHANGE_FAILED) ++unreported;
        DisplaySession passing;  // its window's connections close again at once
        // The requested 16 x 16 is raised to the smallest size of 32 x 32; the window exists only
        // until the end of this turn.
        passing.AddWindow(16, 16);
        ++checks;
    }
    // Joined before the locals go out of scope, since the thread uses the drawing session and the
    // flag by reference.
    drawer.join();
    EXPECT_EQ(unreported, 0) << "of " << checks;
}

// Does not use the fixture, whose SetUp insists on a reachable X server.
TEST(DisplayWithoutServer, SetupFailsWithTheClassCodeAndTheReason) {
    const char* saved = std::getenv("DISPLAY");
    // Copied before the variable is removed, because the pointer from getenv may no longer be
    // valid afterwards.
    const std::string display_name = saved ? saved : "";
    unsetenv("DISPLAY");
    {
        // The session lives in an inner block, so it has stopped before DISPLAY is restored and
        // never sees a server.
        DisplaySession display;
        EXPECT_EQ(display.Setup(ZO_WINDOW_STYLE_DECORATED, 0, 0, 64, 64), OPENGL_WINDOW_CLASS_FAILED);
        // The error text joins the fixed message of the code with the detail of the last failure
        // in parentheses, and the detail ends with the platform's own code.
        EXPECT_EQ(ErrorString(OPENGL_WINDOW_CLASS_FAILED),
                  "OpenGL resources setup failed. (Win32: Cannot open a connection to the X server (is DISPLAY "
                  "set?) (" + std::to_string(platform::window::kNoServer) + "))");
        uint32_t count = 0;
        EXPECT_EQ(zoCountWindows(display.handle, &count), DISPLAY_NOT_SETUP);
        // Lookups and event calls have no error code to return, so without a server they simply
        // find nothing.
        EXPECT_EQ(zoGetParentWindowHandle("OCT Image"), 0u);
        EXPECT_EQ(zoPeekWindowEvent(), 0);
    }
    // Restored only if it was set before, so tests that follow in this process find the
    // environment as it was.
    if (saved) setenv("DISPLAY", display_name.c_str(), 1);
}

}  // namespace
}  // namespace zolvo::display_test
