#pragma once
// The demo run as a child process, as a user runs it: the board's scenario in its environment,
// its input a pipe the test writes the key into (or /dev/null, or a terminal), its output read
// line by line as it comes. With the pass probe preloaded (DemoPassProbe.c) the transcript
// also knows which pass printed each line and what the stop left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/display/PrivateXServer.h"

namespace zolvo::demo_test {

using std::chrono::seconds;

inline constexpr char kPassMarker[] = "@pass";

struct ImageLine {
    int32_t number = 0, width = 0, dropped = 0;
    bool forced = false, too_fast = false;
};

// What the probe saw after zoSetupDisplay or zoStopSession.
struct ProcessState {
    unsigned threads = 0;
    bool window = false;
};

struct ImagingCall {
    int mode = 0, code = 0;
    size_t lines_before = 0;  // the demo's lines printed before the call
    bool operator==(const ImagingCall&) const = default;
};

struct Transcript {
    std::vector<std::string> lines;  // the demo's own lines
    std::vector<int64_t> pass_of;    // for each line: the pass that printed it, -1 before the first
    int64_t passes = 0;
    std::optional<ProcessState> displayed, stopped;
    std::optional<unsigned long> peeks;
    std::vector<ImagingCall> imaging;
    // The image lines, with the index of each in `lines`.
    std::vector<std::pair<size_t, ImageLine>> images;

    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l == line;
        return n;
    }
    size_t Forced() const { return CountImages([](const ImageLine& i) { return i.forced; }); }
    size_t TooFast() const { return CountImages([](const ImageLine& i) { return i.too_fast; }); }

    void Add(const std::string& line) {
        if (line == kPassMarker) {
            ++passes;
            return;
        }
        ProcessState state;
        int window = 0;
        if (std::sscanf(line.c_str(), "@display %u %d", &state.threads, &window) == 2) {
            state.window = window != 0;
            displayed = state;
            return;
        }
        if (std::sscanf(line.c_str(), "@stopped %u %d", &state.threads, &window) == 2) {
            state.window = window != 0;
            stopped = state;
            return;
        }
        ImagingCall call{0, 0, lines.size()};
        if (std::sscanf(line.c_str(), "@imaging %d %d", &call.mode, &call.code) == 2) {
            imaging.push_back(call);
            return;
        }
        unsigned long n = 0;
        if (std::sscanf(line.c_str(), "@peeks %lu", &n) == 1) {
            peeks = n;
            return;
        }
        if (const std::optional<ImageLine> image = ParseImageLine(line)) images.emplace_back(lines.size(), *image);
        lines.push_back(line);
        pass_of.push_back(passes - 1);
    }

private:
    static std::optional<ImageLine> ParseImageLine(const std::string& line) {
        constexpr std::string_view kForced = " *** TRIGGER TOO SLOW, FORCE TRIGGERED ***";
        constexpr std::string_view kTooFast = " *** TRIGGER TOO FAST ***";
        ImageLine image;
        int end = 0;
        if (std::sscanf(line.c_str(), "Image number: %d, Width: %d, Dropped Packets: %d%n", &image.number, &image.width,
                        &image.dropped, &end) != 3)
            return std::nullopt;
        std::string_view rest = std::string_view(line).substr(static_cast<size_t>(end));
        if ((image.forced = rest.starts_with(kForced))) rest.remove_prefix(kForced.size());
        if ((image.too_fast = rest.starts_with(kTooFast))) rest.remove_prefix(kTooFast.size());
        if (!rest.empty()) return std::nullopt;
        return image;
    }

    template <class Predicate>
    size_t CountImages(Predicate&& p) const {
        size_t n = 0;
        for (const auto& [index, image] : images) n += p(image);
        return n;
    }
};

enum class Input {
    PIPE,         // a pipe the test holds open: the key is a byte written to it
    KEY_WAITING,  // the same, with the byte written before the demo starts
    DEV_NULL,     // end of file at once
    TERMINAL,     // a pseudo-terminal; the key is a byte written to its master side
};

struct Launch {
    std::map<std::string, std::string> scenario;  // replaces every ZOLVO_WDAPI_ variable
    Input input = Input::PIPE;
    bool display = true;                          // an X server of its own, else no DISPLAY
    std::optional<std::string> loader_path;       // replaces LD_LIBRARY_PATH
    std::string program = DEMO_PROGRAM;
};

class DemoProcess {
public:
    explicit DemoProcess(const Launch& launch) {
        // A server of its own: the window it finds by its title after the stop is its own.
        if (launch.display) {
            server = std::make_unique<display_test::PrivateXServer>();
            if (server->Name().empty()) return;
        }
        if (!OpenInput(launch.input)) return;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        output = out[0];
        std::vector<std::string> environment = Environment(launch, server ? server->Name() : "");
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(launch.program.c_str()), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (launch.input == Input::DEV_NULL)
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, child_input, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid, launch.program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
    }

    ~DemoProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {output, key_end, child_input})
            if (fd >= 0) close(fd);
    }
    DemoProcess(const DemoProcess&) = delete;
    DemoProcess& operator=(const DemoProcess&) = delete;

    bool Started() const { return pid > 0; }

    // Reads the demo's output until `done` holds for what has come (true), or the output ends
    // or `limit` passes (false).
    bool ReadUntil(const std::function<bool(const Transcript&)>& done, seconds limit = seconds(45)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(transcript)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    void PressKey() {
        const char key = 'k';
        if (write(key_end, &key, 1) != 1) ADD_FAILURE() << "the key could not be written";
    }

    void Signal(int signal) { kill(pid, signal); }

    // Reads the output to its end and waits for the demo: its exit status, or minus the signal
    // that ended it (-SIGKILL when it had not ended within `limit`).
    int Finish(seconds limit = seconds(30)) {
        ReadUntil([](const Transcript&) { return false; }, limit);
        if (!ended) kill(pid, SIGKILL);
        int raw = 0;
        waitpid(pid, &raw, 0);
        pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }

    const Transcript& Output() const { return transcript; }
    // The terminal side the demo has as its input (Input::TERMINAL).
    int Terminal() const { return child_input; }

private:
    bool OpenInput(Input input) {
        if (input == Input::DEV_NULL) return true;
        if (input == Input::TERMINAL) {
            key_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (key_end < 0 || grantpt(key_end) != 0 || unlockpt(key_end) != 0) return false;
            child_input = open(ptsname(key_end), O_RDWR | O_NOCTTY | O_CLOEXEC);
            return child_input >= 0;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        child_input = fds[0];
        key_end = fds[1];
        if (input == Input::KEY_WAITING) PressKey();
        return true;
    }

    static std::vector<std::string> Environment(const Launch& launch, const std::string& display) {
        std::vector<std::string> environment;
        const auto replaced = [&](const char* entry) {
            const auto named = [entry](const char* name) {
                const size_t n = std::strlen(name);
                return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
            };
            return std::strncmp(entry, "ZOLVO_WDAPI_", 12) == 0 || named("LD_PRELOAD") || named("ASAN_OPTIONS") ||
                   named("DISPLAY") || (launch.loader_path && named("LD_LIBRARY_PATH"));
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e)) environment.emplace_back(*e);
        for (const auto& [name, value] : launch.scenario) environment.push_back(name + "=" + value);
        if (!display.empty()) environment.push_back("DISPLAY=" + display);
        if (launch.loader_path) environment.push_back("LD_LIBRARY_PATH=" + *launch.loader_path);
        environment.push_back(std::string("LD_PRELOAD=") + DEMO_PASS_PROBE);
        // Sanitized builds: the probe comes before the sanitizer's run time in the load order.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0");
        return environment;
    }

    // One read with a time-out; false at the end of the output or when the time is up.
    bool ReadSome(int milliseconds) {
        if (ended) return false;
        pollfd p{output, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(output, chunk, sizeof chunk);
        if (n <= 0) {
            ended = true;
            if (!partial.empty()) transcript.Add(std::exchange(partial, {}));
            return false;
        }
        partial.append(chunk, static_cast<size_t>(n));
        for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
            transcript.Add(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        return true;
    }

    std::unique_ptr<display_test::PrivateXServer> server;
    pid_t pid = -1;
    int output = -1;
    int key_end = -1;      // the pipe's write end, or the terminal's master side
    int child_input = -1;  // the pipe's read end, or the terminal's slave side
    bool ended = false;
    std::string partial;
    Transcript transcript;
};

}  // namespace zolvo::demo_test
