// Hosts that call exit() while sessions are open (session_exit_host): from inside a callback,
// during a stop, while other threads call the exports, from the main thread, and while a
// session captures a stream. Each must end with the status it passed to exit(); the host's
// own alarm turns a hang into SIGALRM.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int kSkipped = 77;

// How the host process ended: its exit status, or the signal that ended it as a negative number.
int RunHost(const std::string& which, int status) {
    const std::string status_text = std::to_string(status);
    char* const arguments[] = {const_cast<char*>(SESSION_EXIT_HOST), const_cast<char*>(which.c_str()),
                               const_cast<char*>(status_text.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, SESSION_EXIT_HOST, nullptr, nullptr, arguments, environ) != 0) return -1000;
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0) {
    }
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return -WTERMSIG(raw);
}

std::string Describe(int ended) {
    if (ended >= 0) return "exit status " + std::to_string(ended);
    return std::string("signal ") + strsignal(-ended);
}

TEST(HostExit, ExitWhileSessionsAreOpenEndsTheProcessWithTheHostsStatus) {
    const struct Case {
        const char* which;
        int status;
    } cases[] = {
        {"in-daq-callback", 37},
        {"in-daq-callback", 0},
        {"in-callback-during-stop", 38},
        {"in-callback-with-busy-hosts", 39},
        {"main-with-open-sessions", 40},
    };
    for (const Case& c : cases) {
        const int ended = RunHost(c.which, c.status);
        EXPECT_EQ(ended, c.status) << c.which << " ended with " << Describe(ended);
    }
}

TEST(HostExit, ExitFromANewImageCallbackWhileCapturingEndsTheProcessWithTheHostsStatus) {
    const int ended = RunHost("in-new-image-callback-while-capturing", 41);
    if (ended == kSkipped) GTEST_SKIP() << "no DAQ test link (network namespaces)";
    EXPECT_EQ(ended, 41) << "ended with " << Describe(ended);
}

}  // namespace
