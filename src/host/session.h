#pragma once
#include <termios.h>

#include <chrono>
#include <string>

// The run's session on the main thread, beside the program thread: the wake-up that a signal or
// the program's end sends, the requests that signals leave behind, the quit and its patience, and
// the terminal state to put back on a fatal signal. Presenters and Run share it.
namespace host::session {

// Begins a run's session: the wake-up made, the signals caught. False with the reason when it
// cannot start.
bool Begin(std::string& error);
// Gives the signals back as they were and closes the wake-up.
void End();

// The program thread has ended (called from it, last): wakes the main thread.
void MarkProgramEnded();
// Whether the main thread should stop presenting: the program has ended, or a quit was asked
// and the program has not ended within QuitPatience (it is stuck where no quit can reach it:
// the run then ends without it).
bool ProgramEnded();
// Whether the program thread has really ended (the run may join it).
bool ProgramThreadEnded();
inline constexpr std::chrono::milliseconds QuitPatience{1000};

// Readable when a signal arrived or the program thread ended.
int WakeDescriptor();
// Waits until a signal arrives, the program thread ends or `timeout` passes.
void WaitForWake(std::chrono::milliseconds timeout);

// Acts on the signals caught since the last call (main thread only): SIGINT is Ctrl-C; SIGTSTP
// stops the process, SIGCONT follows it; every other signal whose default is to end the process
// (SIGTERM, SIGHUP, SIGUSR1, SIGALRM, ...) ends the program in order with status 128 + its number.
void ServiceRequests();
// A signal that asks the program to end (SIGINT among them) and that ServiceRequests has not
// acted on: the exit status it asks for, else -1. For the teardown, where no one serves them.
int QuitAsked();
// A signal that asks the program to end (SIGINT among them) and that ServiceRequests has not
// acted on: the exit status it asks for, else -1. For the teardown, where no one serves them.
int QuitAsked();
// The terminal was resized since the last call (SIGWINCH).
bool TakeResize();

// Ends the program in order. Asked a third time while the program thread has not ended, the
// process leaves at once (the terminal put back first).
void RequestQuit(int code);
// The status of the first quit asked for (also once the program has ended: it ends what lingers
// after it), -1 when none was.
int QuitCode();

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
