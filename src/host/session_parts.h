#pragma once
// The session's two halves: what every system does alike (src/host/session.cpp: the requests a
// signal or a console event leaves, the quit and its patience), and what each does its own way
// (src/host/posix/session.cpp, src/host/windows/session.cpp: the wake-up, the handlers, the way
// out at once).
namespace host::session {

// ---- the shared half, for the platform's ----

// A new session: nothing asked for yet.
void ResetRequests();
// From a signal handler or a console's control handler (async-signal-safe): Ctrl-C, or a
// request to end with `code`. The caller then wakes the main thread.
void NoteInterrupt();
void NoteEndRequest(int code);
// Acts on what was noted since the last call (the main thread).
void ActOnRequests();
// The fault handler's restore, once set (async-signal-safe).
void SetRestore(void (*restore)());

// ---- the platform's half, for the shared ----

// Wakes the main thread out of WaitForWake (any thread, async-signal-safe).
void Wake();
// The third quit asked for while the program does not hear them: the terminal put back, one
// line on standard error, the process gone with `code`.
[[noreturn]] void LeaveAtOnce(int code);

}  // namespace host::session
