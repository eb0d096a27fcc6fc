#pragma once
// The console's key test for a polling loop: whether a key is waiting, without reading it.
//
// On a terminal, input is switched to non-canonical mode without echo for as long as the
// program runs, so that one key press is seen at once; the terminal's settings come back at
// exit, and the key pressed (still unread) is discarded then rather than handed to the shell.
// On anything else (a pipe, a file) readable data, end of file or a hang-up counts as a key,
// so `< /dev/null` quits before the first pass and a harness writes one byte to stop it.
// SIGINT and SIGTERM count as a key too, so that they end the program the normal way.

namespace zolvo::demo {

// Sets up the key test for the process's standard input; call once, before the first test.
void StartKeyTest();

// True when a key (or SIGINT or SIGTERM) is waiting. Never blocks and never reads.
bool KeyWaiting();

}  // namespace zolvo::demo
