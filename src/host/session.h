#pragma once
#include <termios.h>

#include "host/keys.h"

// What Run shares with the presenters on the main thread: the self-pipe that wakes it, the
// requests that signals leave behind, and the terminal state to put back on a fatal signal.
namespace host::session {

bool ProgramEnded();

// Readable when a signal arrived or the program thread ended.
int WakeDescriptor();

// Acts on the signals caught since the last call (main thread only): SIGTERM and SIGHUP end the
// program, SIGINT is Ctrl-C.
void ServiceRequests();
// The terminal was resized since the last call (SIGWINCH).
bool TakeResize();

// Ctrl-C typed or SIGINT: while the Ctrl-Break check is on it ends the program (exit code 130);
// once the show has turned it off it is a key press (ASCII 3, the C key's scan code).
void PressBreak();
// A key from the window or the terminal: Ctrl-C as PressBreak, any other into the key buffer.
void PressKey(const BiosKey& key);
// Ends the program in order. Asked a third time while the program thread has not ended, the
// process leaves at once (the terminal put back first).
void RequestQuit(int code);

// The terminal mode to restore if the process dies on a fatal signal while the terminal is raw.
void ArmTerminalRestore(int fd, const termios& saved);
void DisarmTerminalRestore();
// Puts the terminal back now (async-signal-safe).
void RestoreTerminalNow();

}  // namespace host::session
