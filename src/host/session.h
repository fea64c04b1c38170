#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// The run's session on the main thread, beside the program thread: the wake-up that a signal or
// the program's end sends, the requests that signals leave behind, the quit and its patience, and
// what puts the terminal back when the process dies of a fault. Presenters and Run share it. It
// is said once for each system (src/host/posix/, src/host/windows/): "signals" are the console's
// control events on Windows (Ctrl-C and Ctrl-Break as SIGINT, the console closed as SIGHUP, the
// session's end as SIGTERM).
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

// The system's object that a signal or the program thread's end makes ready, for a presenter that
// waits on its own input beside it: a descriptor that becomes readable (POSIX), an event that is
// set (Windows).
intptr_t WakeHandle();
// Waits until a signal arrives, the program thread ends or `timeout` passes.
void WaitForWake(std::chrono::milliseconds timeout);

// Acts on the signals caught since the last call (main thread only): SIGINT is Ctrl-C; SIGTSTP
// stops the process, SIGCONT follows it; every other signal whose default is to end the process
// (SIGTERM, SIGHUP, SIGUSR1, SIGALRM, ...) ends the program in order with status 128 + its number.
void ServiceRequests();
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

// What puts the terminal back if the process dies of a fault (SIGSEGV and the like, an unhandled
// exception on Windows) while a presenter holds it: called from the fault's handler, so it does
// only what a signal handler may (async-signal-safe), and never blocks.
void ArmRestore(void (*restore)());
void DisarmRestore();
// Puts the terminal back now through what was armed, once (async-signal-safe).
void RestoreNow();

// Called on the main thread before the process stops for SIGTSTP and after it continues (from
// that stop or any other): the terminal given back and taken again. Null: nothing to do. (Windows
// stops no process: they are never called there.)
void SetStopHooks(void (*suspend)(), void (*resume)());

}  // namespace host::session
