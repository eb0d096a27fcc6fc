/*
 * Answers from two sources: a flag that the stop signals set, and a poll of standard input with no
 * timeout. Signal handlers go in before the terminal is touched. Its restoration is registered
 * only once a change has succeeded.
 */
#include "demo/ConsoleKeys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace zolvo::demo {

namespace {

volatile std::sig_atomic_t stop_requested = 0;
termios saved_terminal{};
bool terminal_changed = false;

void OnStopSignal(int) { stop_requested = 1; }

void RestoreTerminal() {
    if (!terminal_changed) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_changed = false;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A second signal ends the program at once, should the normal end not come.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SwitchTerminalToKeys() {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;  // not a terminal
    termios keys = saved_terminal;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With VMIN and VTIME both 0, a read would return at once even with nothing typed.
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return;
    terminal_changed = true;
    std::atexit(RestoreTerminal);
}

}  // namespace

void StartKeyTest() {
    CatchStopSignals();
    SwitchTerminalToKeys();
}

bool KeyWaiting() {
    if (stop_requested) return true;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // A signal that interrupts poll makes it return -1, which is not above 0, so the flag is
    // looked at again.
    return poll(&input, 1, 0) > 0 || stop_requested;
}

}  // namespace zolvo::demo
