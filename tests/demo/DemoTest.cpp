// The demo as a user runs it, against the simulated board picked through the environment:
// what it prints on each pass, how it ends on a key, a signal or a failure, and what the
// board was told.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/demo/DemoProcess.h"

namespace zolvo::demo_test {
namespace {

namespace fs = std::filesystem;

const std::string kWelcome = "Welcome to the ZolvoImagingLib Example Console Application (ANSI C version).";
const std::string kStale = "zoGetImageInfo() returned -9997 Warning: this data was returned in the last request.";
const std::string kNoImageYet =
    "zoGetImageInfo() returned -9999 Requested data not in buffer. (No images captured during this session.)";
const std::string kImagingOff = "Imaging is off. Turn on laser emission and set DAQ to Imaging On mode.";
const std::string kQuitting = "Quitting...";
const std::string kNoBoard =
    "Error -7025: PCIe DAQ device not detected. Try again after OS detects Zolvo PCIe DAQ device. (WinDriver: No "
    "matching device was found)";

constexpr int32_t kFrameAscans = 256;
constexpr int32_t kForcedAfterFrames = 24;

std::string SessionText(const std::string& firmware) {
    return "Session is setup for capture from Zolvo DAQ (v" + firmware + ") on PCIe interface (wdapi1600.dll).";
}

std::string LogPath(const std::string& name) {
    const std::string path = ::testing::TempDir() + "demo-board-" + name + ".log";
    fs::remove(path);
    return path;
}

// The board's log without its time stamps.
std::vector<std::string> BoardLog(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

const std::string kImagingOn = "write reg 1 (imaging) := 0x1";
const std::string kImagingStop = "write reg 1 (imaging) := 0x0";

// The board was put into pipeline mode 7, switched to live imaging once, switched off after
// that, and closed; nothing it could not survive happened.
void ExpectLiveImagingOnThenOff(const std::string& log_path) {
    const std::vector<std::string> log = BoardLog(log_path);
    const auto on = std::find(log.begin(), log.end(), kImagingOn);
    ASSERT_NE(on, log.end()) << "live imaging never switched on";
    EXPECT_EQ(std::count(log.begin(), log.end(), kImagingOn), 1);
    EXPECT_NE(std::find(on, log.end(), kImagingStop), log.end()) << "live imaging never switched off";
    // The pipeline field of FPGA register 61 (bits 0 and 9-13 are not part of it).
    std::optional<unsigned> field;
    for (auto line = log.begin(); line != on; ++line) {
        unsigned value = 0;
        if (std::sscanf(line->c_str(), "fpga write 61 := 0x%x", &value) == 1) field = value & ~0x3E01u;
    }
    EXPECT_EQ(field, 0x0002u) << "pipeline mode 7 is field 0x0002";
    EXPECT_EQ(log.back(), "WDC_DriverClose 0x0");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("MISUSE", 0) == 0; }),
              0);
}

// The closing lines, exit status 0, nothing of the session left behind, and the window
// events pumped once per pass.
void ExpectSessionReleased(const Transcript& out, int status) {
    EXPECT_EQ(status, 0);
    ASSERT_GE(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[out.lines.size() - 2], kQuitting);
    EXPECT_EQ(out.lines.back(), "");
    ASSERT_TRUE(out.stopped) << "zoStopSession was not called";
    EXPECT_EQ(out.stopped->threads, 1u) << "threads left after the stop";
    EXPECT_FALSE(out.stopped->window) << "the window outlived the session";
    EXPECT_EQ(out.peeks, static_cast<unsigned long>(out.passes));
}

// The normal end: live imaging, switched off before "Quitting...".
void ExpectNormalEnd(const Transcript& out, int status) {
    ExpectSessionReleased(out, status);
    if (::testing::Test::HasFatalFailure()) return;
    const size_t session_text = 2, quitting = out.lines.size() - 2;
    EXPECT_EQ(out.imaging, (std::vector<ImagingCall>{{-1, 0, session_text}, {0, 0, quitting}}));
}

// Every line between the session text and the end belongs to a pass, one line at most per
// pass, and says what the step of the loop that printed it may say there.
void ExpectPassLines(const Transcript& out, int32_t image_width) {
    int64_t last_pass = -1;
    bool images_seen = false;
    int64_t last_number = 0;
    auto image = out.images.begin();
    for (size_t i = 2; i + 2 < out.lines.size(); ++i) {
        const std::string& line = out.lines[i];
        const int64_t pass = out.pass_of[i];
        SCOPED_TRACE("pass " + std::to_string(pass) + ": " + line);
        EXPECT_GT(pass, last_pass) << "a second line in one pass, or a line before the first";
        last_pass = pass;
        if (image != out.images.end() && image->first == i) {
            const ImageLine& shown = (image++)->second;
            images_seen = true;
            EXPECT_EQ(pass % 25, 0);
            EXPECT_EQ(shown.dropped, 0);
            if (shown.forced) {
                EXPECT_EQ(shown.number, 0);
                EXPECT_GT(shown.width, kForcedAfterFrames * kFrameAscans);
            } else if (shown.too_fast) {
                EXPECT_GT(shown.width, 0);
                EXPECT_LT(shown.width, kFrameAscans);
            } else {
                EXPECT_GE(shown.width, kFrameAscans);
                EXPECT_LE(shown.width, image_width);
            }
            if (!shown.forced) {
                EXPECT_GT(shown.number, last_number);
                last_number = shown.number;
            }
        } else if (line == kImagingOff) {
            EXPECT_EQ(pass % 50, 0);
        } else if (line == kStale) {
            images_seen = true;
        } else if (line == kNoImageYet) {
            EXPECT_FALSE(images_seen) << "no image in the buffer after one was shown";
        } else {
            ADD_FAILURE() << "not a line of the loop";
        }
    }
}

struct LiveCase {
    const char* name;
    std::map<std::string, std::string> scenario;
    std::string firmware;
    int32_t image_width;
    std::function<bool(const Transcript&)> enough;
    bool mostly_stale;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveImaging : public ::testing::TestWithParam<LiveCase> {};

// Images of one kind after another, until enough has been seen; then the key.
TEST_P(LiveImaging, ShowsTheNewestImageEvery25PassesUntilAKey) {
    const LiveCase& c = GetParam();
    Launch launch;
    launch.scenario = c.scenario;
    const std::string log = LogPath(c.name);
    launch.scenario["ZOLVO_WDAPI_LOG"] = log;
    DemoProcess demo(launch);
    ASSERT_TRUE(demo.Started());
    EXPECT_TRUE(demo.ReadUntil(c.enough)) << "not enough seen before the time limit";
    demo.PressKey();
    const int status = demo.Finish();
    const Transcript& out = demo.Output();

    ASSERT_GE(out.lines.size(), 4u);
    EXPECT_EQ(out.lines[0], kWelcome);
    EXPECT_EQ(out.lines[1], SessionText(c.firmware));
    ASSERT_TRUE(out.displayed);
    EXPECT_TRUE(out.displayed->window) << "the window is not on the server while the session runs";
    EXPECT_GT(out.displayed->threads, 1u);
    ExpectPassLines(out, c.image_width);
    if (c.mostly_stale) {
        // After the first image most passes find no newer one.
        const auto first = std::find(out.lines.begin(), out.lines.end(), kStale) - out.lines.begin();
        ASSERT_LT(static_cast<size_t>(first), out.lines.size());
        EXPECT_GT(2 * out.Count(kStale), static_cast<size_t>(out.passes - out.pass_of[first]));
    }
    ExpectNormalEnd(out, status);
    ExpectLiveImagingOnThenOff(log);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, LiveImaging,
    ::testing::Values(
        // Four images a second: most passes find the image of the last request again.
        LiveCase{"SlowImages",
                 {{"ZOLVO_WDAPI_FPGA_VERSION", "6.73.1.2"},
                  {"ZOLVO_WDAPI_IMAGE_WIDTH", "4096"},
                  {"ZOLVO_WDAPI_ASCAN_RATE", "16384"}},
                 "6.73.1.2",
                 4096,
                 [](const Transcript& out) { return out.Count(kStale) >= 20; },
                 true},
        // Older firmware (the ring-index protocol), every trigger forced that can be: each such
        // image lasts about as long as a pass.
        LiveCase{"ForceTriggered",
                 {{"ZOLVO_WDAPI_FPGA_VERSION", "6.71.0.45"},
                  {"ZOLVO_WDAPI_IMAGE_WIDTH", "4096"},
                  {"ZOLVO_WDAPI_FORCE_TRIGGER_EVERY", "1"},
                  {"ZOLVO_WDAPI_ASCAN_RATE", "150000"}},
                 "6.71.0.45",
                 4096,
                 [](const Transcript& out) { return out.images.size() >= 2 && out.Forced() >= 1; },
                 false},
        // Every trigger too fast that can be: images shorter than a frame.
        LiveCase{"TooFast",
                 {{"ZOLVO_WDAPI_IMAGE_WIDTH", "4096"},
                  {"ZOLVO_WDAPI_TOO_FAST_EVERY", "1"},
                  {"ZOLVO_WDAPI_ASCAN_RATE", "60000"}},
                 "6.72.0.0",
                 4096,
                 [](const Transcript& out) { return out.images.size() >= 2 && out.TooFast() >= 1; },
                 false}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// A key already waiting: imaging is switched on and straight off again, with no pass at all.
TEST(Demo, AKeyWaitingBeforeTheFirstPassEndsItAtOnce) {
    for (const Input input : {Input::KEY_WAITING, Input::DEV_NULL}) {
        SCOPED_TRACE(input == Input::KEY_WAITING ? "a byte waiting" : "end of file");
        Launch launch;
        const std::string log = LogPath("key-waiting");
        launch.scenario = {{"ZOLVO_WDAPI_LOG", log}};
        launch.input = input;
        DemoProcess demo(launch);
        ASSERT_TRUE(demo.Started());
        const int status = demo.Finish();
        const Transcript& out = demo.Output();
        EXPECT_EQ(out.lines, (std::vector<std::string>{kWelcome, SessionText("6.72.0.0"), kQuitting, ""}));
        EXPECT_EQ(out.passes, 0);
        ExpectNormalEnd(out, status);
        ExpectLiveImagingOnThenOff(log);
    }
}

// The demo and the library alone in a folder of their own, without the driver kit beside them.
std::string CopyWithoutDriverKit() {
    const fs::path root = fs::path(::testing::TempDir()) / ("demo-without-kit-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::copy_file(DEMO_PROGRAM, root / "bin" / "ZolvoImagingDemo");
    fs::copy_file(DEMO_LIBRARY, root / "lib" / fs::path(DEMO_LIBRARY).filename());
    return root.string();
}

// Without the board, its driver kit or an X server: the error exit, which needs no key.
TEST(Demo, WithoutBoardKitOrDisplayItTakesTheErrorExit) {
    const std::string isolated = CopyWithoutDriverKit();
    const struct Case {
        const char* name;
        std::function<void(Launch&)> arrange;
        std::vector<std::string> before_error;
        std::string error;  // the line in full, or its beginning when it ends in "("
    } cases[] = {
        {"no board", [](Launch& l) { l.scenario["ZOLVO_WDAPI_BOARD"] = "0"; }, {kWelcome}, kNoBoard},
        {"no driver kit on the loader path",
         [&](Launch& l) {
             l.program = isolated + "/bin/ZolvoImagingDemo";
             l.loader_path = isolated + "/lib";
         },
         {kWelcome},
         "Error -7020: Cannot find PCIe library; please install PCIe DAQ drivers. (libwdapi1600.so)"},
        {"no X server", [](Launch& l) { l.display = false; }, {kWelcome, SessionText("6.72.0.0")},
         "Error -8001: OpenGL resources setup failed. ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        const std::string log = LogPath("error-exit");
        launch.scenario["ZOLVO_WDAPI_LOG"] = log;
        c.arrange(launch);
        DemoProcess demo(launch);
        ASSERT_TRUE(demo.Started());
        const int status = demo.Finish();
        const Transcript& out = demo.Output();
        std::vector<std::string> expected = c.before_error;
        const size_t error_line = expected.size();
        expected.insert(expected.end(), {c.error, kQuitting, ""});
        ASSERT_EQ(out.lines.size(), expected.size()) << ::testing::PrintToString(out.lines);
        if (c.error.back() == '(') {
            EXPECT_EQ(out.lines[error_line].rfind(c.error, 0), 0u) << out.lines[error_line];
            expected[error_line] = out.lines[error_line];
        }
        EXPECT_EQ(out.lines, expected);
        EXPECT_EQ(out.passes, 0);
        ExpectSessionReleased(out, status);
        EXPECT_TRUE(out.imaging.empty());
        const std::vector<std::string> board = BoardLog(log);
        EXPECT_EQ(std::count(board.begin(), board.end(), kImagingOn), 0);
    }
    fs::remove_all(isolated);
}

// A board that sends nothing (the laser off): only the imaging-off line, every 50th pass.
TEST(Demo, ABoardThatSendsNothingGivesTheImagingOffLineEvery50Passes) {
    Launch launch;
    launch.scenario = {{"ZOLVO_WDAPI_ASCAN_RATE", "0"}};
    DemoProcess demo(launch);
    ASSERT_TRUE(demo.Started());
    EXPECT_TRUE(demo.ReadUntil([](const Transcript& out) { return out.Count(kImagingOff) >= 3; }));
    demo.PressKey();
    const int status = demo.Finish();
    const Transcript& out = demo.Output();
    ASSERT_GE(out.lines.size(), 7u);
    EXPECT_EQ(out.lines[1], SessionText("6.72.0.0"));
    for (size_t i = 2; i + 2 < out.lines.size(); ++i) {
        EXPECT_EQ(out.lines[i], kImagingOff);
        EXPECT_EQ(out.pass_of[i], 50 * static_cast<int64_t>(i - 2));
    }
    ExpectNormalEnd(out, status);
}

// SIGINT and SIGTERM end it as a key does: imaging off, the session stopped, status 0.
TEST(Demo, InterruptAndTerminateEndItTheNormalWay) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        Launch launch;
        const std::string log = LogPath("signal");
        launch.scenario = {{"ZOLVO_WDAPI_ASCAN_RATE", "0"}, {"ZOLVO_WDAPI_LOG", log}};
        DemoProcess demo(launch);
        ASSERT_TRUE(demo.Started());
        ASSERT_TRUE(demo.ReadUntil([](const Transcript& out) { return out.passes >= 1; }));
        demo.Signal(signal);
        const int status = demo.Finish();
        ExpectNormalEnd(demo.Output(), status);
        ExpectLiveImagingOnThenOff(log);
    }
}

// On a terminal one key press, without Enter, ends it; the terminal is as it was afterwards
// and the key does not reach whatever reads the terminal next.
TEST(Demo, OnATerminalOneKeyWithoutEnterEndsItAndTheTerminalIsRestored) {
    Launch launch;
    launch.scenario = {{"ZOLVO_WDAPI_ASCAN_RATE", "0"}};
    launch.input = Input::TERMINAL;
    DemoProcess demo(launch);
    ASSERT_TRUE(demo.Started());
    ASSERT_TRUE(demo.ReadUntil([](const Transcript& out) { return out.passes >= 1; }));
    termios running{};
    ASSERT_EQ(tcgetattr(demo.Terminal(), &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u) << "still line by line, or echoing";
    EXPECT_EQ(running.c_cc[VMIN], 0);
    EXPECT_EQ(running.c_cc[VTIME], 0);

    demo.PressKey();
    const int status = demo.Finish();
    ExpectNormalEnd(demo.Output(), status);
    termios after{};
    ASSERT_EQ(tcgetattr(demo.Terminal(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    int unread = -1;
    ASSERT_EQ(ioctl(demo.Terminal(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0);
}

}  // namespace
}  // namespace zolvo::demo_test
