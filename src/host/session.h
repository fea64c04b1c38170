#pragma once
#include <termios.h>

#include "host/keys.h"

// What Run shares with the presenters on the main thread: the self-pipe that wakes it, the
// requests that signals leave behind, and the terminal state to put back on a fatal signal.
namespace host::session {

bool ProgramEnded();

// Readable when a signal arrived or the program thread ended.
int WakeDescriptor();

// Acts on the signals caught since the last call (main thread only): SIGINT is Ctrl-C; SIGTSTP
// stops the process, SIGCONT follows it; every other signal whose default is to end the process
// (SIGTERM, SIGHUP, SIGUSR1, SIGALRM, ...) ends the program in order with status 128 + its number.
void ServiceRequests();
// A signal that asks the program to end (SIGINT among them) and that ServiceRequests has not
// acted on: the exit status it asks for, else -1. For the teardown, where no one serves them.
int QuitAsked();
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

// The terminal mode to restore (on `inputFd`) if the process dies on a fault (SIGSEGV and the like)
// while the terminal is raw, and where to write the sequence that gives its screen back (-1: the
// screen was not taken; the descriptor must not block).
void ArmTerminalRestore(int inputFd, const termios& saved, int outputFd);
void DisarmTerminalRestore();
// Puts the terminal back now (async-signal-safe).
void RestoreTerminalNow();

// Called on the main thread before the process stops for SIGTSTP and after it continues (from
// that stop or any other): the terminal given back and taken again. Null: nothing to do.
void SetStopHooks(void (*suspend)(), void (*resume)());

}  // namespace host::session
