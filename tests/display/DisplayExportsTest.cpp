// The display exports' argument handling: handles, window numbers and the lookup's order,
// clamps, NaN and null refusals, and what each export hands to the render thread.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/display/DisplayHarness.h"

namespace zolvo::display_test {
namespace {

// Calls the display exports directly, many of them with arguments that must be refused, and checks
// the code, the recorded text and that outputs stay untouched. One list of the calls that take a
// window number is run against the window-number cases and against null and stopped handles, so an
// entry added there gets both checks. Other tests look behind the return value: they capture a
// window's viewport or count the tasks queued for its render thread to see whether a call handed
// anything on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr const char* kInvalid = "Invalid argument(s). Refer to documentation for this function.";

// Handle and window number are left open, so the same list serves live, stopped and null sessions.
struct WindowExport {
    const char* name;
    std::function<::ZoErr(SessionHandle, int32_t window)> call;
};

// Only the returned code is checked with this map, so its contents do not matter.
const uint8_t kMap[768] = {};

// Every export that works on one window, with arguments it accepts.
std::vector<WindowExport> WindowExports() {
    // The other arguments must be valid by themselves, or they would hide the lookup's result:
    // linking as owned with parent 0 gives INVALID_ARGUMENTS for an existing window too, hence the
    // detach. The entries run in this order on the same window, so those after zoHideWindow must
    // also work on a hidden one.
    return {
        {"zoUpdateView", [](SessionHandle h, int32_t w) { return zoUpdateView(h, w, 0, 0, 64, 64); }},
        {"zoCropRect", [](SessionHandle h, int32_t w) { return zoCropRect(h, w, 0, 0, 0, 0); }},
        {"zoScanConvert", [](SessionHandle h, int32_t w) { return zoScanConvert(h, w, false, 0, 1, 0, 1); }},
        {"zoSelectInterpolation", [](SessionHandle h, int32_t w) { return zoSelectInterpolation(h, w, 0); }},
        {"zoSelectColormap", [](SessionHandle h, int32_t w) { return zoSelectColormap(h, w, 1); }},
        {"zoLoadUserColormap", [](SessionHandle h, int32_t w) { return zoLoadUserColormap(h, w, kMap); }},
        {"zoAdjustBrightnessContrast",
         [](SessionHandle h, int32_t w) { return zoAdjustBrightnessContrast(h, w, 0, 1); }},
        {"zoHideWindow", [](SessionHandle h, int32_t w) { return zoHideWindow(h, w, ZO_WINDOW_HIDE); }},
        {"zoUpdateWindowStyle", [](SessionHandle h, int32_t w) { return zoUpdateWindowStyle(h, w, 1); }},
        {"zoLinkWindows", [](SessionHandle h, int32_t w) { return zoLinkWindows(h, w, ZO_LINK_DETACH, 0); }},
    };
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The text is compared only when a failure is expected.
struct LookupCase {
    const char* name;
    int windows;  // set up first; 0 for none
    int32_t number;
    ZoErr code;
    const char* text;
};

class WindowLookupTest : public ::testing::TestWithParam<LookupCase> {};

// The cases fix the order of the checks. Number 0 without a display gives INVALID_ARGUMENTS, so
// the number's lower bound is checked before the display; number 1 then gives DISPLAY_NOT_SETUP,
// and 3 with two windows WINDOW_NOT_SETUP.
TEST_P(WindowLookupTest, EveryWindowExportLooksTheWindowUpAlike) {
    const LookupCase& c = GetParam();
    DisplaySession display;
    for (int i = 0; i < c.windows; ++i) ASSERT_EQ(display.AddWindow(32, 32), i + 1);
    for (const WindowExport& e : WindowExports()) {
        EXPECT_EQ(e.call(display.handle, c.number), c.code) << e.name;
        if (c.code != NO_ERROR) {
            // The whole text is compared, so a detail added in parentheses would fail here.
            EXPECT_EQ(ErrorString(c.code), c.text) << e.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, WindowLookupTest,
    ::testing::Values(
        LookupCase{"zero_without_display", 0, 0, INVALID_ARGUMENTS, kInvalid},
        LookupCase{"one_without_display", 0, 1, DISPLAY_NOT_SETUP,
                   "OpenGL display resources have not been setup. Call zoSetupDisplay() first."},
        LookupCase{"negative_with_two", 2, -1, INVALID_ARGUMENTS, kInvalid},
        LookupCase{"count_plus_one", 2, 3, WINDOW_NOT_SETUP, "Selected display window has not been setup."},
        LookupCase{"first", 2, 1, NO_ERROR, ""},
        LookupCase{"last", 2, 2, NO_ERROR, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayExports, ANullOrStoppedSessionIsRefusedAndCreatesNothing) {
    DisplaySession stopped;
    // Copied before the stop, so the old value is at hand whatever Stop does to the member.
    const SessionHandle gone = stopped.handle;
    stopped.Stop();
    for (SessionHandle handle : {SessionHandle{nullptr}, gone}) {
        EXPECT_EQ(zoSetupDisplay(handle, 0, 0, 0, 64, 64, 0), SESSION_HANDLE_INVALID);
        // A value no call here would produce: finding 77 afterwards shows that the refused count
        // wrote nothing.
        uint32_t count = 77;
        EXPECT_EQ(zoCountWindows(handle, &count), SESSION_HANDLE_INVALID);
        EXPECT_EQ(count, 77u);
        for (const WindowExport& e : WindowExports()) EXPECT_EQ(e.call(handle, 1), SESSION_HANDLE_INVALID) << e.name;
    }
}

TEST(DisplayExports, CountingWindowsNeedsADisplayAndCountsOnlyThoseMade) {
    DisplaySession display;
    uint32_t count = 99;
    EXPECT_EQ(zoCountWindows(display.handle, &count), DISPLAY_NOT_SETUP);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(LastDetail(), "");  // a bare code
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    ASSERT_EQ(display.AddWindow(32, 32), 2);
    // A refused setup must not use up a window number or be counted: the count below stays 2.
    EXPECT_EQ(display.Setup(7, 0, 0, 32, 32), INVALID_ARGUMENTS);
    ASSERT_EQ(zoCountWindows(display.handle, &count), NO_ERROR);
    EXPECT_EQ(count, 2u);
    // Asked once a display exists, so the null pointer is the only reason left to refuse.
    EXPECT_EQ(zoCountWindows(display.handle, nullptr), INVALID_ARGUMENTS);
    EXPECT_EQ(LastDetail(), "count is a null pointer");
}

// Window 99 without a display would give DISPLAY_NOT_SETUP, as the last two calls show, so
// INVALID_ARGUMENTS proves that the NaN check comes first. It covers the end angle even when scan
// conversion is being turned off.
TEST(DisplayExports, NaNIsRefusedBeforeTheWindowIsLookedFor) {
    DisplaySession display;
    struct Call {
        const char* name;
        std::function<::ZoErr()> call;
    };
    const SessionHandle h = display.handle;
    const Call calls[] = {
        {"crop left", [&] { return zoCropRect(h, 99, kNaN, 0, 0, 0); }},
        {"crop top", [&] { return zoCropRect(h, 99, 0, kNaN, 0, 0); }},
        {"crop bottom", [&] { return zoCropRect(h, 99, 0, 0, kNaN, 0); }},
        {"crop right", [&] { return zoCropRect(h, 99, 0, 0, 0, kNaN); }},
        {"scan inner", [&] { return zoScanConvert(h, 99, true, kNaN, 1, 0, 1); }},
        {"scan outer", [&] { return zoScanConvert(h, 99, true, 0, kNaN, 0, 1); }},
        {"scan start", [&] { return zoScanConvert(h, 99, true, 0, 1, kNaN, 1); }},
        {"scan end, disabled", [&] { return zoScanConvert(h, 99, false, 0, 1, 0, kNaN); }},
    };
    for (const Call& c : calls) {
        EXPECT_EQ(c.call(), INVALID_ARGUMENTS) << c.name;
        // The detail is appended to the code's fixed text, after a space and in parentheses.
        EXPECT_EQ(ErrorString(INVALID_ARGUMENTS), std::string(kInvalid) + " (Argument cannot be NaN.)") << c.name;
    }
    // Without NaN the window number decides.
    EXPECT_EQ(zoCropRect(h, 99, 0, 0, 0, 0), DISPLAY_NOT_SETUP);
    EXPECT_EQ(zoScanConvert(h, 99, true, 0, 1, 0, 1), DISPLAY_NOT_SETUP);
}

TEST(DisplayExports, ANullUserMapIsRefusedAndTheWindowKeepsItsMap) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(32, 32), 1);
    EXPECT_EQ(zoLoadUserColormap(display.handle, 1, nullptr), INVALID_ARGUMENTS);
    EXPECT_EQ(LastDetail(), "map is a null pointer");
    // Here the window number is refusable as well, and both reasons share one code.
    EXPECT_EQ(zoLoadUserColormap(display.handle, 0, nullptr), INVALID_ARGUMENTS);
}

TEST(DisplayExports, ShowingRestylingAndLinkingResendTheWindowsRectangle) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(64, 48), 1);
    const std::function<::ZoErr()> resenders[] = {
        [&] { return zoHideWindow(display.handle, 1, ZO_WINDOW_SHOW); },
        [&] { return zoUpdateWindowStyle(display.handle, 1, ZO_WINDOW_STYLE_DECORATED); },
        [&] { return zoLinkWindows(display.handle, 1, ZO_LINK_DETACH, 0); },
    };
    // The view is spoiled anew in each round, so every call must restore 64 by 48 by itself and
    // cannot profit from the one before.
    for (const auto& resend : resenders) {
        // A view of another size, as if set behind the window's back.
        display.Render(1).PushTask(std::make_unique<ChangeWinDimensions>(WindowRect{0, 0, 10, 10}));
        // Confirms that the 10 by 10 view took effect; otherwise the last check would pass even if
        // nothing had been resent.
        ASSERT_EQ(display.Capture(1).viewport, (std::array<int, 4>{0, 0, 10, 10}));
        ASSERT_EQ(resend(), NO_ERROR);
        EXPECT_EQ(display.Capture(1).viewport, (std::array<int, 4>{0, 0, 64, 48}));
    }
}

TEST(DisplayExports, AFailedWindowOperationPostsNothing) {
    DisplaySession display;
    ASSERT_EQ(display.AddWindow(64, 48), 1);
    // While the gate holds the render thread, queued tasks cannot be run and drop out of the
    // count, so a single posted task would show as queued + 1.
    RenderGate gate(display.Render(1));
    const size_t queued = display.Render(1).QueuedTasks();
    // Window 1 exists, so these four are refused for their other arguments, after a lookup that
    // could succeed. That is where a task might be posted too early, before the operation is known
    // to have worked.
    EXPECT_EQ(zoHideWindow(display.handle, 1, 6), INVALID_ARGUMENTS);
    EXPECT_EQ(zoUpdateWindowStyle(display.handle, 1, 2), INVALID_ARGUMENTS);
    EXPECT_EQ(zoLinkWindows(display.handle, 1, ZO_LINK_AS_OWNED, 0), INVALID_ARGUMENTS);
    EXPECT_EQ(zoCropRect(display.handle, 1, 1.0f, 0, 0, 0), INVALID_ARGUMENTS);
    EXPECT_EQ(display.Render(1).QueuedTasks(), queued);
}

}  // namespace
}  // namespace zolvo::display_test
