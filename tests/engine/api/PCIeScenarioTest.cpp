// The simulated board's scenario chosen from outside the process: a host that cannot call the
// board's control interface (the probe, which finds the kit only by name) runs as a child
// with the scenario's variables, and what it saw is checked here.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Each test gives RunProbe the board's variables and a number of images; RunProbe starts the probe
// as a child process, reads its standard output to the end and parses the lines into a ProbeRun,
// which the test then checks. The variables are set only in the child's environment, so one test's
// scenario cannot leak into the next. The log test also reads back the file that its scenario
// names.
extern char** environ;

namespace zolvo {
namespace {

// The four numbers of one "image" line, in the order the probe prints them.
struct ProbeImage {
    uint32_t number, width, forced, too_fast;
};

// The defaults mean that nothing was learned: exit_status stays -1 if the pipe or the spawn fails,
// and dropped stays ~0u until a "dropped" line is parsed, since 0 is a real count.
struct ProbeRun {
    int exit_status = -1;
    std::vector<std::string> lines;
    std::vector<ProbeImage> images;
    uint32_t dropped = ~0u;

    // Returns what follows the key on the first line that starts with it and a space: "select 0"
    // gives "0". A bare line such as "stopped" is not found this way. Without a match the result
    // names the key, so a failed comparison shows which line was absent.
    std::string Line(const std::string& key) const {
        for (const std::string& line : lines)
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        return "<no " + key + " line>";
    }
};

// Runs the probe with the board's variables replaced by `scenario`; the rest of the
// environment is passed on.
ProbeRun RunProbe(const std::map<std::string, std::string>& scenario, uint32_t images) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ZOLVO_WDAPI_", 12) != 0) environment.emplace_back(*e);
    for (const auto& [name, value] : scenario) environment.push_back(name + "=" + value);
    // These pointers lead into the strings of environment, so that vector must be complete before
    // they are taken and unchanged until the spawn; growing it could move the characters.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string count = std::to_string(images);
    char* argv[] = {const_cast<char*>(PCIE_SCENARIO_PROBE), count.data(), nullptr};

    ProbeRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the read end, which it
    // has no use for, is closed there.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PCIE_SCENARIO_PROBE, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end before reading: read reports the end only when no
    // write end is open, so the loop below would otherwise wait forever.
    close(out[1]);
    std::string text;
    char chunk[4096];
    // Reading to the end comes before waitpid, because a child that fills the pipe blocks until
    // someone reads and would never exit.
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        run.lines.push_back(line);
        ProbeImage image{};
        // Only a line that yields all four numbers counts as an image.
        if (std::sscanf(line.c_str(), "image %u %u %u %u", &image.number, &image.width, &image.forced,
                        &image.too_fast) == 4)
            run.images.push_back(image);
        std::sscanf(line.c_str(), "dropped %u", &run.dropped);
    }
    return run;
}

TEST(PCIeScenario, WithoutABoardSelectionFails) {
    const ProbeRun run = RunProbe({{"ZOLVO_WDAPI_BOARD", "0"}}, 1);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.Line("select"),
              "-7025 PCIe DAQ device not detected. Try again after OS detects Zolvo PCIe DAQ device. (WinDriver: No "
              "matching device was found)");
    EXPECT_EQ(run.lines.back(), "stopped");
}

TEST(PCIeScenario, AScenarioThatCannotBeReadSaysWhy) {
    const ProbeRun run = RunProbe({{"ZOLVO_WDAPI_FPGA_VERSION", "abc"}}, 1);
    EXPECT_EQ(run.Line("select"),
              "-7024 PCIe driver setup failed. (WinDriver: ZOLVO_WDAPI_FPGA_VERSION=\"abc\" is not a firmware version "
              "a.b.c.d of numbers 0 to 255)");
}

TEST(PCIeScenario, OlderFirmwareSendsImagesOfTheWidthAsked) {
    const ProbeRun run =
        RunProbe({{"ZOLVO_WDAPI_FPGA_VERSION", "6.71.0.45"}, {"ZOLVO_WDAPI_IMAGE_WIDTH", "512"}}, 6);
    EXPECT_EQ(run.Line("select"), "0");
    // Compared as a prefix, since the status text may go on after this sentence.
    EXPECT_EQ(run.Line("message").rfind("Session is setup for capture from Zolvo DAQ (v6.71.0.45) on PCIe interface "
                                        "(wdapi1600.dll).",
                                        0),
              0u);
    // The probe leaves out an image whose information it cannot get, so six entries mean that all
    // six were readable.
    ASSERT_EQ(run.images.size(), 6u);
    for (const ProbeImage& image : run.images) {
        EXPECT_EQ(image.width, 512u) << image.number;
        EXPECT_EQ(image.forced + image.too_fast, 0u) << image.number;
    }
    EXPECT_EQ(run.dropped, 0u);
}

TEST(PCIeScenario, ForceTriggeredAndTooFastImagesComeWhereAsked) {
    const ProbeRun run =
        RunProbe({{"ZOLVO_WDAPI_FORCE_TRIGGER_EVERY", "3"}, {"ZOLVO_WDAPI_TOO_FAST_EVERY", "4"}}, 12);
    ASSERT_EQ(run.images.size(), 12u) << run.Line("select");
    for (const ProbeImage& image : run.images) {
        SCOPED_TRACE(image.number);
        // Of 12 images, 4, 8 and 12 are too fast and 3, 6 and 9 are forced; 12 is due for both.
        const bool too_fast = image.number % 4 == 0;  // where both are due, the too-fast one wins
        const bool forced = !too_fast && image.number % 3 == 0;
        EXPECT_EQ(image.too_fast, too_fast ? 1u : 0u);
        EXPECT_EQ(image.forced, forced ? 1u : 0u);
        if (too_fast) {
            EXPECT_LT(image.width, 256u);
        }
        if (forced) {
            EXPECT_GT(image.width, 24u * 256);
        }
    }
    EXPECT_EQ(run.dropped, 0u);
}

TEST(PCIeScenario, LostPacketsAreCountedAsDropped) {
    const ProbeRun run = RunProbe({{"ZOLVO_WDAPI_DROP_EVERY", "1000"}}, 4);
    ASSERT_EQ(run.Line("select"), "0");
    EXPECT_GT(run.dropped, 0u);
    // The default ~0u would pass the check above even if the probe had printed no "dropped" line.
    EXPECT_NE(run.dropped, ~0u);
}

TEST(PCIeScenario, TheLogFileRecordsTheSession) {
    const std::string path = ::testing::TempDir() + "pcie-scenario-log.txt";
    // A log left by an earlier run must not add to the counts below.
    std::remove(path.c_str());
    const ProbeRun run =
        RunProbe({{"ZOLVO_WDAPI_LOG", path}, {"ZOLVO_WDAPI_IMAGE_WIDTH", "640"}, {"ZOLVO_WDAPI_IMAGE_RATE", "20"}}, 1);
    ASSERT_EQ(run.Line("select"), "0");
    std::ifstream file(path);
    std::vector<std::string> lines;
    // Drops the first field of each line, up to the first space. In a line without a space, npos +
    // 1 wraps to 0 and the whole line is kept.
    for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find(' ') + 1));
    ASSERT_FALSE(lines.empty());
    // The A-scan rate follows from the two variables: 640 A-scans per image at 20 images per
    // second give 12800.
    EXPECT_EQ(lines.front(),
              "scenario: board fitted, firmware 6.72.0.0, 640 A-scans per image, 12800 A-scans/s, force-triggered "
              "every 0, too fast every 0, lost every 0");
    const auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
    EXPECT_EQ(count("WDC_DriverOpen 0x3"), 1);
    EXPECT_EQ(count("write reg 1 (imaging) := 0x1"), 1);
    EXPECT_EQ(count("write reg 1 (imaging) := 0x0"), 3)
        << "by the stop that begins live imaging, by the probe switching it off, then at the stop";
    // One unlock for each of the 80 DMA buffers in the ring.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("WDC_DMABufUnlock ", 0) == 0; }),
              80);
    // Closing the driver has to be the last entry, after the buffers are unlocked.
    EXPECT_EQ(lines.back(), "WDC_DriverClose 0x0");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("MISUSE", 0) == 0; }),
              0);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zolvo
